/*
 * Declares the options that the tool and its commands share, and supplies the value checks and
 * help text that go with them. The options write into variables the caller owns, so those must
 * live until the parse is over. The checks run while CLI11 parses: an empty string accepts a
 * value, any other text is the complaint, so a bad count or duration is refused before the
 * command's work begins.
 */
#include "cli_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelvara::tool {

namespace {

// This is 31536000 seconds, which fits a 32-bit long, so the cast to long in the message of
// Seconds keeps the value.
constexpr double kLongestSeconds = 365.0 * 24 * 3600;
constexpr int kLongestTimeout = 60000;

} // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& options, std::string& simulate)
{
    // An app without a parent is the tool itself. A command has one, and there the heading sets
    // these options apart from the command's own.
    const std::string group = app.get_parent() == nullptr ? "Options" : "Global options";
    app.add_flag("--json", options.json,
                 "Print JSON Lines only: one object per line (docs/json.md)")
        ->group(group);
    // Bound to a string, not a bool, so the N after = is kept as text. ParseLine in the batch
    // command takes a string still empty after the parse as "not given".
    app.add_flag("--simulate", simulate,
                 "Run against N built-in virtual controllers, 0 to 8 (default 1)")
        ->option_text("[=N]")
        ->group(group);
    app.add_option("--timeout", options.timeout,
                   "Command time-out in 1 ms waiting passes, 1 to 60000 (default 200)")
        ->check(CLI::Range(1, kLongestTimeout))
        ->option_text("N")
        ->group(group);
    app.add_option("-d,--device", options.device,
                   "The controller: index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: "
                   "the first)")
        ->option_text("DEVICE")
        ->group(group);
    // Not in the help: the tests lay out their own sysfs and /dev.
    app.add_option("--hidraw-root", options.hidrawRoot, "Folder with sys/ and dev/")->group("");
    // The empty group name keeps this one out of the help too.
    app.add_flag("--full-stop", options.fullStop, "Stop the library as ExitTouch does")->group("");
}

CLI::Validator WholeNumber(long long most)
{
    return CLI::Validator(
        [most](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            auto [stop, error] = std::from_chars(text.data(), end, value);
            // The number must use up the whole text, so "10x" is refused although from_chars reads
            // 10 from it. A number too big for long long comes back as an error, not a wrapped
            // value.
            if (error != std::errc() || stop != end || value < 1 || value > most) {
                return "a whole number from 1 to " + std::to_string(most);
            }
            return {};
        },
        "1.." + std::to_string(most));
}

CLI::Validator Seconds()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod also reads "inf" and "nan", and a NaN would pass both comparisons, so
            // isfinite is needed. "0.5" is accepted; "5s" is refused because reading stops at the
            // s.
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
                value <= 0 || value > kLongestSeconds) {
                return "seconds above 0 and at most " + std::to_string(long(kLongestSeconds)) +
                       " (a year)";
            }
            return {};
        },
        "SECONDS");
}

void AddStopOptions(CLI::App& command, std::optional<long>& frames, std::optional<double>& seconds)
{
    // The bound of kMostFrames also keeps the count within a 32-bit long, the smallest that
    // `frames` may hold.
    command.add_option("--frames", frames, "Stop after N touch frames")
        ->check(WholeNumber(kMostFrames))
        ->option_text("N");
    command.add_option("--seconds", seconds, "Stop after S seconds (up to a year)")
        ->check(Seconds())
        ->option_text("S");
}

std::string Examples(const std::vector<std::pair<std::string, std::string>>& examples)
{
    std::string text = "\nExamples:\n";
    for (const auto& [command, what] : examples) {
        std::string line = "  kelvara " + command;
        // Pads to column 46 so the # signs line up: "  kelvara demo" has 14 characters and gets 32
        // spaces. A line of 46 or more gets one space, which also keeps the subtraction from
        // wrapping below zero.
        line += std::string(line.size() < 46 ? 46 - line.size() : 1, ' ');
        text += line + "# " + what + "\n";
    }
    return text;
}

std::string ExitStatusText()
{
    return "\nExit status:\n"
           "  0  done (a test: every value within its limits)\n"
           "  1  a controller is missing or its node cannot be opened, it did not answer or\n"
           "     acknowledge a command, or a test found a value outside its limits\n"
           "  2  bad usage: the command line is wrong\n"
           "  3  a file could not be read or written (batch, limits, reports, --out, --svg)\n";
}

} // namespace kelvara::tool
