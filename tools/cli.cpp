/*
 * Turns a command line into one run of a command and an exit status. RunTool builds a CLI11 app
 * whose options and commands are tied to one Invocation, parses the words into it, and then runs
 * either its standalone function or its action on a Session. Failures travel as exceptions and
 * become a line on stderr and an exit status in ParseWords or RunReported. The app has to be
 * complete before parsing, and the --simulate text is checked only afterwards, for commands that
 * use a Session.
 */
#include "cli.h"

#include "cli_options.h"
#include "commands/commands.h"
#include "completion.h"
#include "device_text.h"
#include "errors.h"
#include "hex.h"
#include "stop_signal.h"

#include <kelvara/kelvara.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

namespace {

constexpr int kMostSimulatedControllers = KELVARA_MAX_DEVICES;
constexpr std::size_t kLongestMessage = 400;

std::string VersionText()
{
    unsigned version = GetKelvaraVersion();
    return "kelvara " + std::to_string(version >> 24) + "." + std::to_string(version >> 16 & 0xFF) +
           "." + std::to_string(version >> 8 & 0xFF) + "." + std::to_string(version & 0xFF);
}

// --simulate alone reads "true"; --simulate=N reads N.
std::optional<int> SimulatedControllers(const std::string& text)
{
    // The text stays empty when the option was not given, which means no virtual controller.
    if (text.empty()) {
        return 0;
    }
    if (text == "true") {
        return 1;
    }
    if (auto count = ParseNumber(text, kMostSimulatedControllers)) {
        return static_cast<int>(*count);
    }
    // Tells a bad count apart from 0, so that RunTool can report it as a usage error.
    return std::nullopt;
}

// Accepts one or two digits: "2" and "12" pass, "" and "123" do not. The lambda takes unsigned
// char because isdigit is undefined for negative values.
bool IsDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 2 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "--simulate 2" means two controllers, as "--simulate=2" does, and not
// --simulate and a device 2.
std::vector<std::string> JoinedSimulateCount(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    // Written as i + 1 < size, so words[i + 1] exists and an empty list does not wrap around as
    // size() - 1 would.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Words after "--" are plain arguments and stay as typed.
        if (words[i] == "--") {
            break;
        }
        if (words[i] == "--simulate" && IsDigits(words[i + 1])) {
            // {"monitor", "--simulate", "2"} becomes {"monitor", "--simulate=2"}. The number is
            // appended before its own word is erased.
            words[i] += "=" + words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return words;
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
    AddBatchCommand(app, invocation);
    AddDemoCommand(app, invocation);
    AddSimulateCommand(app, invocation);
    AddRecordCommand(app, invocation);
    AddReplayCommand(app, invocation);
#if defined(KELVARA_TOOL_VIEW)
    AddViewCommand(app, invocation);
#endif
    AddCompletionCommand(app, invocation);
}

void AddGlobalOptionsEverywhere(CLI::App& app, GlobalOptions& options, std::string& simulate)
{
    // With an empty filter, get_subcommands gives every command defined, while the call without
    // arguments gives those parsed. The recursion reaches nested commands, so a global option may
    // stand after any of them.
    for (CLI::App* command : app.get_subcommands({})) {
        AddGlobalOptions(*command, options, simulate);
        AddGlobalOptionsEverywhere(*command, options, simulate);
    }
}

// One string shared by SetMessagePrefix and Report, made on first use and kept until the process
// ends.
std::string& MessagePrefix()
{
    static std::string prefix;
    return prefix;
}

// Hands the status back, so that a caller can print and return in one statement.
int Report(const std::string& what, int status)
{
    std::cerr << "kelvara: " << MessagePrefix() << Echoed(what, kLongestMessage) << '\n';
    return status;
}

std::string CommandNames(const CLI::App& app)
{
    std::string names;
    for (const CLI::App* command : app.get_subcommands({})) {
        // CLI11 hides a command with an empty group from its help, so it is left out here too.
        if (!command->get_group().empty()) {
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
    }
    return names;
}

// The command that was given last, where a missing or unknown command of
// its own would go.
const CLI::App& DeepestCommand(const CLI::App& app)
{
    // The list holds only commands found on the command line. The loop returns at its first entry,
    // so the recursion follows one branch down to a command with none below it.
    for (const CLI::App* command : app.get_subcommands()) {
        return DeepestCommand(*command);
    }
    return app;
}

// The first word after `deepest`'s own name that is neither an option nor
// an option's value: where a command of `deepest` was expected.
std::optional<std::string> WordInPlaceOfCommand(const CLI::App& deepest,
                                                const std::vector<std::string>& words)
{
    // The commands from the outermost to `deepest`, without the app itself, which has no parent.
    // For "a b" with `deepest` at b this is {a, b}.
    std::vector<const CLI::App*> chain;
    for (const CLI::App* command = &deepest; command->get_parent() != nullptr;
         command = command->get_parent()) {
        chain.insert(chain.begin(), command);
    }
    std::size_t named = 0;
    bool takesValue = false;
    for (const std::string& word : words) {
        if (takesValue) {
            takesValue = false;
            continue;
        }
        // A lone "-" is a word, not an option.
        if (word.size() > 1 && word[0] == '-') {
            // Cuts "--name=value" down to "--name"; without "=", find gives npos and substr keeps
            // the whole word.
            const CLI::Option* option = deepest.get_option_no_throw(word.substr(0, word.find('=')));
            // The next word is skipped only if the option must have a value and none was attached
            // with "=".
            takesValue = option != nullptr && option->get_items_expected_min() > 0 &&
                         word.find('=') == std::string::npos;
            continue;
        }
        // Command names are matched in order. With chain {a} and words "a x", "a" raises named to
        // 1 and "x" is then returned.
        if (named < chain.size() && word == chain[named]->get_name()) {
            ++named;
            continue;
        }
        if (named == chain.size()) {
            return word;
        }
    }
    return std::nullopt;
}

// CLI11's own message, unless the trouble is the command itself: then the
// word it did not know and the commands there are.
int ReportParseError(const CLI::App& app, const CLI::ParseError& error,
                     const std::vector<std::string>& words)
{
    const CLI::App& deepest = DeepestCommand(app);
    // True when a command was required at the deepest level but none was recognized there, whether
    // it was missing or misspelled.
    if (deepest.get_require_subcommand_min() > 0 && deepest.get_subcommands().empty()) {
        const std::string where =
            deepest.get_parent() == nullptr ? "" : " of '" + deepest.get_name() + "'";
        const std::optional<std::string> word = WordInPlaceOfCommand(deepest, words);
        const std::string commands = "; the commands" + where + " are: " + CommandNames(deepest);
        if (word) {
            return Report("unknown command '" + Echoed(*word) + "'" + commands, kExitUsage);
        }
        return Report("a command is needed" + commands, kExitUsage);
    }
    Report(error.what(), kExitUsage);
    std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
}

// The library's stop pauses (2 + 2n) x 300 ms so that an application's
// threads see each flag in turn; a one-shot command has nothing left to
// hand over once its output is out, so the tool ends its process without
// them. --full-stop (and a sanitizer build, which checks for leaks at exit)
// stops the library as an application does.
[[noreturn]] void EndProcess(int status)
{
    // _Exit neither flushes streams nor runs destructors or exit handlers, so output still
    // buffered would be lost without these three calls.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers through these macros, Clang through __has_feature. That test has an #if
// of its own, because a preprocessor without __has_feature could not parse it as part of one
// condition.
constexpr bool kAlwaysFullStop = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAlwaysFullStop = true;
#else
constexpr bool kAlwaysFullStop = false;
#endif
#else
constexpr bool kAlwaysFullStop = false;
#endif

int RunInvocation(const Invocation& invocation)
{
    // Declared outside the lambda, so the session outlives the action and its end can be chosen
    // below. It stays null if its constructor throws.
    std::unique_ptr<Session> session;
    const int status = RunReported([&] {
        session = std::make_unique<Session>(invocation.options);
        return invocation.action(*session);
    });
    if (!invocation.options.fullStop && !kAlwaysFullStop) {
        // Does not return, so the session's destructor is not run on this path.
        EndProcess(status);
    }
    return RunReported([&] {
        // Ends the session before returning and passes on the action's status; with a null session
        // this does nothing.
        session.reset();
        return status;
    });
}

} // namespace

void SetMessagePrefix(std::string prefix) { MessagePrefix() = std::move(prefix); }

// The specific types are caught before std::exception, which would otherwise take those derived
// from it. Any other standard exception counts as a device failure.
int RunReported(const std::function<int()>& work)
{
    try {
        return work();
    } catch (const UsageError& error) {
        return Report(error.what(), kExitUsage);
    } catch (const FileError& error) {
        return Report(error.what(), kExitFileFailed);
    } catch (const DeviceError& error) {
        return Report(error.what(), kExitDeviceFailed);
    } catch (const std::exception& error) {
        return Report(error.what(), kExitDeviceFailed);
    }
}

// The app keeps references to `invocation` and `simulate`, so both have to outlive it.
std::unique_ptr<CLI::App> MakeCommandLine(Invocation& invocation, std::string& simulate)
{
    auto app = std::make_unique<CLI::App>(
        "Lists, inspects, configures, watches and tests USB touch-screen controllers.", "kelvara");
    app->set_version_flag("--version", VersionText());
    app->fallthrough();
    // CLI11 would read "/x" as an option on Windows; paths start so there.
    // Set before the subcommands exist, which inherit it.
    app->allow_windows_style_options(false);
    app->require_subcommand(1);
    AddGlobalOptions(*app, invocation.options, simulate);
    AddCommands(*app, invocation);
    // Has to follow AddCommands, since it walks the commands that exist by then. The app's own
    // options were added separately above, because the walk covers only what is below it.
    AddGlobalOptionsEverywhere(*app, invocation.options, simulate);
    app->footer(Examples({{"list", "the controllers found"},
                          {"info 0", "what controller 0 tells of itself"},
                          {"--json get", "every setting, as JSON"},
                          {"monitor --simulate", "touches of a virtual controller"},
                          {"COMMAND --help", "a command's options and examples"}}) +
                ExitStatusText() + "\nSee kelvara(1), and docs/json.md for --json.");
    return app;
}

// An empty result means that no error was reported; `helped` then tells whether help or version
// text was printed and nothing is left to run.
std::optional<int> ParseWords(CLI::App& app, std::vector<std::string> words, bool& helped)
{
    helped = false;
    // Kept in typed order for ReportParseError, since `words` is reversed for CLI11.
    const std::vector<std::string> given = words;
    try {
        std::reverse(words.begin(), words.end()); // CLI11 takes them last first
        app.parse(words);
    } catch (const CLI::Success& done) {
        // CLI::Success derives from CLI::ParseError, so its handler has to come first, or --help
        // would be reported as an error.
        helped = true;
        app.exit(done);
    } catch (const CLI::ParseError& error) {
        return ReportParseError(app, error, given);
    } catch (const UsageError& error) {
        return Report(error.what(), kExitUsage);
    } catch (const FileError& error) {
        return Report(error.what(), kExitFileFailed);
    }
    return std::nullopt;
}

int RunTool(int argc, char** argv)
{
    Invocation invocation;
    std::string simulate;
    auto app = MakeCommandLine(invocation, simulate);
    bool helped = false;
    // Tests whether there is a status, not its value, so even a status of 0 would end the run
    // here.
    if (auto status = ParseWords(*app, JoinedSimulateCount(argc, argv), helped)) {
        return *status;
    }
    if (helped) {
        return kExitOk;
    }
    // A standalone command runs without a Session, and its --simulate text is not checked.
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
    // A command that always simulates gets at least one controller: no option or --simulate=0
    // gives 1, --simulate=3 stays 3.
    invocation.options.simulate = std::max(*simulated, invocation.simulatedAlways ? 1 : 0);
    // Set up before the Session is made, so a stop signal during its start is already caught.
    CatchStopSignals();
    return RunInvocation(invocation);
}

} // namespace kelvara::tool
