// Virtual controllers inside the Windows HID stack: each collection of the
// firmware's layout is one HID device on the virtual controller bus
// (vc_bus.c), so that the system's own HID class driver, SetupAPI and
// hid.dll serve them to the Windows backend as they serve a real
// controller's collections. The firmware is the simulator's
// (<kelvara/sim/controller.h>): what the system writes to a collection
// goes to the firmware's collection, what the firmware sends on a
// collection goes to the system as that collection's input report.
#pragma once

#include <kelvara/sim/controller.h>
#include <kelvara/sim/touch_frames.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvara::wine {

struct DriverOptions {
    /// The firmware's collections, as VirtualController needs them.
    sim::DeviceDescription layout = sim::TouchControllerLayout();
    /// Which of the bus's controllers this is (0..7); two at once need two.
    unsigned slot = 0;
};

/// The bus is not installed or refused the controller.
class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DriverController {
public:
    /// Plugs the controller. Throws DriverError.
    explicit DriverController(DriverOptions options = {});
    /// Unplugs it and stops its threads.
    ~DriverController();
    DriverController(const DriverController&) = delete;
    DriverController& operator=(const DriverController&) = delete;

    sim::VirtualController& Firmware();

    /// Takes every collection off the bus (idempotent); Plug shows them
    /// again with the same identity. Both may be called from any thread,
    /// also from a reply script.
    void Unplug();
    void Plug();

    /// Waits until the system lists all of the controller's collections,
    /// or none of them.
    bool WaitShown(int timeoutMs = 10000) const;
    bool WaitGone(int timeoutMs = 10000) const;

    /// Sends one input report on the collection that owns its report
    /// identifier, padded with zeros to that collection's input length.
    bool SendInput(const sim::Report& report);
    void Play(const sim::Gesture& gesture,
              std::chrono::milliseconds interval = std::chrono::milliseconds(0));

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

/// The interface paths of HID collections whose path holds `text` (compared
/// without case).
int ShownCollections(const std::string& text);

} // namespace kelvara::wine
