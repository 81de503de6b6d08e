#include "held_controllers.h"

#include "util/text_field.h"

#include <gtest/gtest.h>

namespace kelvara::testing {

_DeviceInfo EnumeratedRecord(sim::VirtualDevice& device)
{
    _DeviceInfo record{};
    record.deviceType = 1;
    const platform::HidAttributes attributes = device.Attributes();
    record.vendorId = attributes.vendorId;
    record.productId = attributes.productId;
    record.version = attributes.versionNumber;
    const std::string& reply = device.Collection(sim::kReplyCollection).Path();
    CopyTextField(record.devicePath, reply);
    CopyTextField(record.replyPath, reply);
    CopyTextField(record.inputPath, device.Collection(sim::kInputCollection).Path());
    CopyTextField(record.featurePath, device.Collection(1).Path());
    CopyTextField(record.touchScreenPath, device.Collection(0).Path());
    return record;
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
    controllers_.push_back(std::make_unique<sim::VirtualController>(hid_, layout));
    return *controllers_.back();
}

_DeviceInfo HeldControllers::Arrive(sim::VirtualController& controller)
{
    manager_->AddDevice(EnumeratedRecord(*controller.Device()));
    return HeldRecord(controller);
}

_DeviceInfo HeldControllers::HeldRecord(sim::VirtualController& controller) const
{
    const std::string path = controller.Device()->Collection(sim::kReplyCollection).Path();
    _DeviceInfo held[KELVARA_MAX_DEVICES];
    const int count = manager_->CopyDeviceInfos(held, KELVARA_MAX_DEVICES);
    for (int i = 0; i < count; ++i)
        if (FieldText(held[i].devicePath) == path)
            return held[i];
    ADD_FAILURE() << "controller not held: " << path;
    return {};
}

} // namespace kelvara::testing
