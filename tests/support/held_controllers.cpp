/*
 * Plugs simulated controllers in and has a TouchManager hold them. Plug creates the controller,
 * Arrive hands its enumerated record to the manager, and HeldRecord finds that record again by
 * path in a copy of the manager's list.
 */
#include "held_controllers.h"

#include "discovery/enumeration.h"

#include "util/text_field.h"

#include <gtest/gtest.h>

namespace kelvara::testing {

_DeviceInfo EnumeratedRecord(platform::HidSystem& hid, sim::VirtualDevice& device)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < device.CollectionCount(); ++i)
        paths.push_back(device.Collection(i).Path());
    return ClassifyGroup(hid, paths).record;
}

HeldControllers::HeldControllers()
    : hid_(std::make_shared<sim::SimulatedHidSystem>()),
      manager_(std::make_unique<TouchManager>(hid_))
{
}

HeldControllers::~HeldControllers()
{
    manager_.reset();
    controllers_.clear();
}

sim::VirtualController& HeldControllers::Plug(const sim::DeviceDescription& layout)
{
    // The vector owns pointers, so references returned by earlier calls stay valid when it grows.
    controllers_.push_back(std::make_unique<sim::VirtualController>(hid_, layout));
    return *controllers_.back();
}

_DeviceInfo HeldControllers::Arrive(sim::VirtualController& controller)
{
    manager_->AddDevice(EnumeratedRecord(*hid_, *controller.Device()));
    return HeldRecord(controller);
}

_DeviceInfo HeldControllers::HeldRecord(sim::VirtualController& controller) const
{
    // A held record is recognised by its devicePath, which has to equal the path of the reply
    // collection.
    const std::string path = controller.Device()->Collection(sim::kReplyCollection).Path();
    _DeviceInfo held[KELVARA_MAX_DEVICES];
    const int count = manager_->CopyDeviceInfos(held, KELVARA_MAX_DEVICES);
    for (int i = 0; i < count; ++i)
        if (FieldText(held[i].devicePath) == path)
            return held[i];
    // ADD_FAILURE does not end the test, so the caller carries on with a zeroed record.
    ADD_FAILURE() << "controller not held: " << path;
    return {};
}

} // namespace kelvara::testing
