// kelvara monitor: touch contacts as they come, one line per contact
// change, with arrivals and removals, and raw reports with --raw.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "event_lines.h"
#include "json_output.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

// Prints events from one controller or all of them as they arrive. The callback stores an action
// that passes the parsed options to MonitorTouches, which starts the session with events switched
// on and builds a filter. WatchEvents then hands each event to PrintEvent until a frame limit, a
// time limit or Ctrl-C ends it. An empty path in the filter stands for every controller.
int MonitorTouches(Session& session, const MonitorOptions& options)
{
    // Events and raw reports are chosen when the session starts, so the options must be complete
    // by then.
    session.Start({.events = true, .rawReports = options.raw});
    WatchFilter filter;
    if (!options.selector.empty()) {
        filter.devicePath = FieldText(session.Require(options.selector).devicePath);
    } else {
        // Only needed when no controller was named; a named one goes through Require instead.
        session.WarnOfUnopenedNodes();
    }
    if (!session.Options().json) {
        // Goes to the error stream, so that standard output holds nothing but event lines and can
        // be piped.
        std::cerr << "kelvara: watching " << (filter.devicePath.empty() ? "every controller" : "")
                  << Printable(filter.devicePath) << "; Ctrl-C stops\n";
    }
    const bool json = session.Options().json;
    WatchEvents(session, filter, {options.frames, options.seconds},
                [json](const Event& event) { PrintEvent(event, json); });
    return kExitOk;
}

void AddMonitorCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "monitor", "Stream touch contacts, arrivals and removals until Ctrl-C (all controllers "
                   "unless DEVICE is given)");
    // Filled during parsing and read when the action runs, both after this function has returned,
    // hence shared.
    auto options = std::make_shared<MonitorOptions>();
    command->add_option("DEVICE", options->selector, kEveryDeviceHelp);
    command->add_flag("--raw", options->raw, "Also print every input report in hex");
    AddStopOptions(*command, options->frames, options->seconds);
    command->footer(Examples({{"monitor", "every controller until Ctrl-C"},
                              {"monitor 1 --raw --frames 50", "controller 1, with its reports"},
                              {"--json monitor --seconds 10", "ten seconds as JSON Lines"}}) +
                    "\nEach touch frame's contact lines end with a frame line (a \"frame\" "
                    "object with --json).\n");
    command->callback([&invocation, options] {
        invocation.alone = true;
        invocation.action = OnChosenDevice(options, MonitorTouches);
    });
}

} // namespace kelvara::tool
