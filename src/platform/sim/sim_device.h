// A simulated HID device: its collections and their default paths.
#pragma once

#include "platform/sim/sim_collection.h"

#include <kelvara/sim/hid_system.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

// The Windows-form path of one collection, e.g.
//   \\?\hid#vid_f0c0&pid_7a01&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2-...}
// Collections are numbered from 0 (the last '&' part of the instance) and
// named col01, col02, ...; a device with one collection has no "&colNN",
// as Windows lists it.
std::string CollectionPath(const DeviceDescription& description, const std::string& instanceId,
                           std::size_t collection);

class SimDevice final : public VirtualDevice {
public:
    SimDevice(const DeviceDescription& description, const std::string& instanceId);

    platform::HidAttributes Attributes() const override { return attributes_; }
    std::size_t CollectionCount() const override { return collections_.size(); }
    VirtualCollection& Collection(std::size_t index) override { return *collections_.at(index); }
    void SetStrings(std::u16string manufacturer, std::u16string product,
                    std::u16string serialNumber) override;

    const std::vector<std::shared_ptr<SimCollection>>& Collections() const { return collections_; }
    void Unplug();

private:
    const platform::HidAttributes attributes_;
    const std::shared_ptr<DeviceStrings> strings_;
    std::vector<std::shared_ptr<SimCollection>> collections_;
};

} // namespace kelvara::sim
