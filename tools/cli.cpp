#include "cli.h"

#include "commands/commands.h"
#include "errors.h"
#include "hex.h"
#include "stop_signal.h"

#include <kelvara/kelvara.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>

namespace kelvara::tool {

namespace {

constexpr int kMostSimulatedControllers = KELVARA_MAX_DEVICES;

std::string VersionText()
{
    unsigned version = GetKelvaraVersion();
    return "kelvara " + std::to_string(version >> 24) + "." + std::to_string(version >> 16 & 0xFF) +
           "." + std::to_string(version >> 8 & 0xFF) + "." + std::to_string(version & 0xFF);
}

// --simulate alone reads "true"; --simulate=N reads N.
std::optional<int> SimulatedControllers(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    if (text == "true") {
        return 1;
    }
    if (auto count = ParseNumber(text, kMostSimulatedControllers)) {
        return static_cast<int>(*count);
    }
    return std::nullopt;
}

void AddGlobalOptions(CLI::App& app, GlobalOptions& options, std::string& simulate)
{
    app.add_flag("--json", options.json, "Print JSON: one object per line");
    app.add_flag("--simulate", simulate, "Run against N built-in virtual controllers (default 1)")
        ->option_text("[=N]");
    app.add_option("--timeout", options.timeout,
                   "Command time-out in 1 ms waiting passes (default 200)")
        ->check(CLI::Range(0, 60000));
    app.add_option("-d,--device", options.device,
                   "The controller: index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: "
                   "the first)");
    // Not in the help: the tests lay out their own sysfs and /dev.
    app.add_option("--hidraw-root", options.hidrawRoot, "Folder with sys/ and dev/")->group("");
}

void AddCommands(CLI::App& app, Invocation& invocation)
{
    AddListCommand(app, invocation);
    AddInfoCommand(app, invocation);
    AddMonitorCommand(app, invocation);
    AddSettingCommands(app, invocation);
    AddSendCommand(app, invocation);
    AddMaintenanceCommands(app, invocation);
    AddTestCommands(app, invocation);
    AddTraceCommand(app, invocation);
    AddDemoCommand(app, invocation);
    AddSimulateCommand(app, invocation);
    AddRecordCommand(app, invocation);
    AddReplayCommand(app, invocation);
#if defined(KELVARA_TOOL_VIEW)
    AddViewCommand(app, invocation);
#endif
}

int Report(const std::string& what, int status)
{
    std::cerr << "kelvara: " << what << '\n';
    return status;
}

int RunInvocation(const Invocation& invocation)
{
    try {
        Session session(invocation.options);
        return invocation.action(session);
    } catch (const UsageError& error) {
        return Report(error.what(), kExitUsage);
    } catch (const DeviceError& error) {
        return Report(error.what(), kExitDeviceFailed);
    } catch (const std::exception& error) {
        return Report(error.what(), kExitDeviceFailed);
    }
}

} // namespace

int RunTool(int argc, char** argv)
{
    CLI::App app{"Lists, inspects, configures, watches and tests USB touch-screen controllers.",
                 "kelvara"};
    app.set_version_flag("--version", VersionText());
    app.fallthrough();
    // CLI11 would read "/x" as an option on Windows; paths start so there.
    // Set before the subcommands exist, which inherit it.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    Invocation invocation;
    std::string simulate;
    AddGlobalOptions(app, invocation.options, simulate);
    AddCommands(app, invocation);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kExitUsage;
    } catch (const UsageError& error) {
        return Report(error.what(), kExitUsage);
    }
    if (invocation.standalone) {
        CatchStopSignals();
        return invocation.standalone();
    }
    if (!invocation.action) {
        return Report("nothing to do", kExitUsage);
    }
    auto simulated = SimulatedControllers(simulate);
    if (!simulated) {
        return Report("--simulate=N takes N from 0 to " + std::to_string(kMostSimulatedControllers),
                      kExitUsage);
    }
    invocation.options.simulate = std::max(*simulated, invocation.simulatedAlways ? 1 : 0);
    CatchStopSignals();
    return RunInvocation(invocation);
}

} // namespace kelvara::tool
