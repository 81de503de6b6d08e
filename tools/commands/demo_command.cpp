// kelvara demo: a short scripted session against virtual controllers that
// shows what the tool does, then ends by itself.
#include "commands.h"

#include "cli_options.h"
#include "errors.h"
#include "json_output.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

namespace {

// Each step begins with the command it runs: a heading, or with --json a
// "step" object.
void Heading(const Session& session, const std::string& command)
{
    if (session.Options().json) {
        Json line = JsonObject("step");
        line["command"] = "kelvara " + command + " --simulate";
        PrintJsonLine(line);
        return;
    }
    std::cout << "\n$ kelvara " << command << " --simulate\n" << std::flush;
}

int RunDemonstration(Session& session)
{
    // Events from the start on, so that the monitored part sees everything.
    session.Start({.events = true});
    int status = kExitOk;
    auto step = [&](const std::string& command, const std::function<int()>& run) {
        Heading(session, command);
        if (int result = run(); result != kExitOk) {
            status = result;
        }
    };
    step("list", [&] { return ListControllers(session); });
    step("info 0", [&] { return ShowInfo(session, "0"); });
    step("get wheel-sensitivity",
         [&] { return GetSettings(session, "", "wheel-sensitivity", kNoSlot); });
    step("set wheel-sensitivity 8",
         [&] { return SetSetting(session, "", "wheel-sensitivity", 8, kNoSlot); });
    step("set right-click off", [&] { return SetSetting(session, "", "right-click", 0, kNoSlot); });
    step("set mode multi", [&] { return SetSetting(session, "", "mode", 0x03, kNoSlot); });
    step("get", [&] { return GetSettings(session, "", "", kNoSlot); });
    step("monitor", [&] { return MonitorTouches(session, {}); });
    return status;
}

} // namespace

void AddDemoCommand(CLI::App& app, Invocation& invocation)
{
    auto* demo = app.add_subcommand(
        "demo", "A short session against a virtual controller: list, info, settings, a gesture "
                "(always simulated)");
    demo->footer(Examples({{"demo", "the session, as text"}, {"--json demo", "as JSON Lines"}}));
    demo->callback([&invocation] {
        invocation.simulatedAlways = true;
        invocation.alone = true;
        invocation.action = RunDemonstration;
    });
}

} // namespace kelvara::tool
