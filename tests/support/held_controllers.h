// Virtual controllers held by a test's own manager: plugged into a
// simulated HID system and brought in by the manager's arrival (transport,
// reader threads, handshake), without starting the library.
#pragma once

#include "manager/touch_manager.h"

#include <kelvara/sim/controller.h>
#include <kelvara/sim/hid_system.h>

#include <memory>
#include <vector>

namespace kelvara::testing {

// The record the enumeration builds for the device's collections.
_DeviceInfo EnumeratedRecord(platform::HidSystem& hid, sim::VirtualDevice& device);

class HeldControllers {
public:
    HeldControllers();
    ~HeldControllers();

    // Plugs a controller in; it is not held until Arrive.
    sim::VirtualController&
    Plug(const sim::DeviceDescription& layout = sim::TouchControllerLayout());
    // Runs the manager's arrival for it and returns its held record.
    _DeviceInfo Arrive(sim::VirtualController& controller);
    // The held record of a controller now (after a handshake, say).
    _DeviceInfo HeldRecord(sim::VirtualController& controller) const;

    TouchManager& Manager() { return *manager_; }
    sim::SimulatedHidSystem& Hid() { return *hid_; }

private:
    // Destroyed in reverse: the manager's threads end before the devices go.
    std::shared_ptr<sim::SimulatedHidSystem> hid_;
    std::vector<std::unique_ptr<sim::VirtualController>> controllers_;
    std::unique_ptr<TouchManager> manager_;
};

} // namespace kelvara::testing
