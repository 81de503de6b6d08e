// The virtual controller's firmware: one handler per (command, sub-command).
// Adding a command is one handler and one table row.
#pragma once

#include "firmware_packets.h"

#include <kelvara/sim/controller.h>

#include <optional>
#include <span>

namespace kelvara::sim::firmware {

// The answer to one request, or nothing when the firmware stays silent.
using Handler = std::optional<Report> (*)(ControllerState& state, const Request& request);

struct CommandEntry {
    std::uint8_t command;
    std::uint8_t subCommand;
    Handler handler;
};

// Device, settings and identity commands; test and diagnostics commands.
std::span<const CommandEntry> GeneralCommands();
std::span<const CommandEntry> TestCommands();

// Runs the handler of the request's command on `state`.
std::optional<Report> Answer(ControllerState& state, const Report& request);

} // namespace kelvara::sim::firmware
