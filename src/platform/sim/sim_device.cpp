/*
 * Turns a device description into one SimCollection per described collection, with a single
 * DeviceStrings object shared by all of them. The constructor takes each collection's own path or,
 * when that is empty, has CollectionPath make one from the ids, the instance and the collection's
 * index. Later string changes go through the shared strings object, and unplugging is passed on to
 * each collection in turn.
 */
#include "platform/sim/sim_device.h"

#include "platform/interface_path.h"

#include <cstdio>

namespace kelvara::sim {

std::string CollectionPath(const DeviceDescription& description, const std::string& instanceId,
                           std::size_t collection)
{
    char ids[64];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x&mi_%02x", description.attributes.vendorId,
                  description.attributes.productId,
                  static_cast<unsigned>(description.interfaceNumber));
    char colPart[24] = "";
    // A lone collection leaves colPart empty. The name counts from 1 in decimal and the instance
    // part below from 0 in hex, so of several collections index 10 gives "&col11" and "&000a".
    if (description.collections.size() > 1)
        std::snprintf(colPart, sizeof colPart, "&col%02zu", collection + 1);
    char index[24];
    std::snprintf(index, sizeof index, "&%04zx", collection);
    // Built here, not by interface_path::Build: the tests check the one
    // against the other's parser.
    return std::string("\\\\?\\hid#") + ids + colPart + "#" + instanceId + index + "#" +
           std::string(platform::interface_path::kHidInterfaceClass);
}

SimDevice::SimDevice(const DeviceDescription& description, const std::string& instanceId)
    : attributes_(description.attributes), strings_(std::make_shared<DeviceStrings>())
{
    strings_->Set(description.manufacturer, description.product, description.serialNumber);
    collections_.reserve(description.collections.size());
    for (std::size_t i = 0; i < description.collections.size(); ++i) {
        const CollectionDescription& collection = description.collections[i];
        std::string path =
            collection.path.empty() ? CollectionPath(description, instanceId, i) : collection.path;
        collections_.push_back(std::make_shared<SimCollection>(
            std::move(path), attributes_, collection.caps, strings_, description.reportDescriptor));
    }
}

void SimDevice::SetStrings(std::u16string manufacturer, std::u16string product,
                           std::u16string serialNumber)
{
    // Each collection holds this same object, so one call changes the strings of them all.
    strings_->Set(std::move(manufacturer), std::move(product), std::move(serialNumber));
}

void SimDevice::Unplug()
{
    for (const auto& collection : collections_)
        collection->Unplug();
}

} // namespace kelvara::sim
