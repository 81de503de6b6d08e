// The tool's subcommands. Each Add…Command function declares one on the
// command line; once the line is parsed, its callback leaves the work to do
// in the Invocation, which runs it against a started Session.
#pragma once

#include "session.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace CLI {
class App;
}

namespace kelvara::tool {

// Runs one command; the result is the exit status.
using CommandAction = std::function<int(Session& session)>;

struct Invocation {
    GlobalOptions options;
    CommandAction action;
    // A command that runs without the library (no session): its exit status.
    std::function<int()> standalone;
    bool simulatedAlways = false; // the command runs against virtual controllers only
    // The run's one command, never a line of a batch: demo, batch, monitor
    // and trace (they take the library's events).
    bool alone = false;
};

void AddListCommand(CLI::App& app, Invocation& invocation);
void AddInfoCommand(CLI::App& app, Invocation& invocation);
void AddMonitorCommand(CLI::App& app, Invocation& invocation);
void AddSettingCommands(CLI::App& app, Invocation& invocation);
void AddSendCommand(CLI::App& app, Invocation& invocation);
void AddMaintenanceCommands(CLI::App& app, Invocation& invocation);
void AddTestCommands(CLI::App& app, Invocation& invocation);
void AddTraceCommand(CLI::App& app, Invocation& invocation);
void AddDemoCommand(CLI::App& app, Invocation& invocation);
void AddSimulateCommand(CLI::App& app, Invocation& invocation);
void AddRecordCommand(CLI::App& app, Invocation& invocation);
void AddReplayCommand(CLI::App& app, Invocation& invocation);
// Built where the tool has its HTTP server (KELVARA_TOOL_VIEW).
void AddViewCommand(CLI::App& app, Invocation& invocation);
void AddBatchCommand(CLI::App& app, Invocation& invocation);
void AddCompletionCommand(CLI::App& app, Invocation& invocation);

// The pieces that the demonstration session strings together.
int ListControllers(Session& session);
int ShowInfo(Session& session, const std::string& selector);
int GetSettings(Session& session, const std::string& selector, const std::string& name, int slot);
int SetSetting(Session& session, const std::string& selector, const std::string& name, int value,
               int slot);

struct MonitorOptions {
    std::string selector; // empty: every controller
    bool raw = false;
    std::optional<long> frames;
    std::optional<double> seconds;
};
int MonitorTouches(Session& session, const MonitorOptions& options);

} // namespace kelvara::tool

namespace kelvara::tool {

// The DEVICE a command works on: its own positional argument, else the
// global --device, else empty (the first controller). Both at once is bad
// usage: one of them would be ignored.
std::string ChosenDevice(const Session& session, const std::string& positional);

// The action that runs `run` on a copy of a command's arguments whose
// `selector` is the DEVICE that ChosenDevice chooses.
template <class Arguments, class Run>
CommandAction OnChosenDevice(std::shared_ptr<Arguments> args, Run run)
{
    return [args = std::move(args), run](Session& session) {
        Arguments chosen = *args;
        chosen.selector = ChosenDevice(session, args->selector);
        return run(session, chosen);
    };
}

// Help text for a DEVICE argument or option.
inline constexpr const char* kDeviceHelp =
    "index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: the first)";
// The same for a command that works on every controller without one.
inline constexpr const char* kEveryDeviceHelp =
    "index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: all)";

} // namespace kelvara::tool
