// A library started against one virtual controller, for tests that run
// commands end to end. One per process: the library starts once.
#pragma once

#include <kelvara/kelvara.h>
#include <kelvara/sim/controller.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace kelvara::testing {

class ControllerSession {
public:
    // Installs a simulated HID system and plugs a controller; the library is
    // not started yet, so the firmware can still be set up.
    ControllerSession();
    // Stops the library (if this session started it) and unplugs.
    ~ControllerSession();
    ControllerSession(const ControllerSession&) = delete;
    ControllerSession& operator=(const ControllerSession&) = delete;

    // Starts the library through a Kelvara object and returns the
    // controller's held record; fails the test when it is not found.
    _DeviceInfo Start();

    Kelvara& Facade() { return *facade_; }
    KelvaraTest& Tests() { return *tests_; }
    sim::VirtualController& Controller() { return *controller_; }
    sim::SimulatedHidSystem& Hid() { return *hid_; }

    // Requests written to the controller since the last call.
    std::vector<sim::Report> TakeRequests();
    // The held record as the library has it now.
    _DeviceInfo HeldRecord();

private:
    std::shared_ptr<sim::SimulatedHidSystem> hid_;
    std::unique_ptr<sim::VirtualController> controller_;
    std::unique_ptr<Kelvara> facade_;
    std::unique_ptr<KelvaraTest> tests_;
};

// A 64-byte packet: `prefix`, then `fill` to the end.
sim::Report Packet(std::initializer_list<std::uint8_t> prefix, std::uint8_t fill = 0x00);

// A scripted reply to every request with this command and sub-command;
// every other request is left to the firmware.
sim::ReplyScript AnswerWith(std::uint8_t command, std::uint8_t subCommand, sim::Report reply);

} // namespace kelvara::testing
