// kelvara batch FILE|-: one command a line against one started library, so
// that a setting changed on one line reads back on the next.
#include "commands.h"

#include "cli.h"
#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "json_output.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

namespace kelvara::tool {

namespace {

constexpr std::size_t kLongestBatch = 1 << 20;
constexpr std::size_t kMostLines = 10000;
constexpr std::size_t kLongestLine = 4096;

struct BatchArguments {
    std::string file;
    bool keepGoing = false;
};

// A line whose command was refused, and said why.
struct LineRefused {
    // The exit status that ParseWords gave. The message is already out, so nothing else has to
    // travel with it.
    int status;
};

struct BatchLine {
    // Counted from 1 over blank and comment lines too, so it matches the line number in an editor.
    std::size_t number = 0;
    std::string text;
    Invocation invocation;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    // The same "-" test serves --out; for a batch the dash means standard input.
    if (!IsStandardOutput(path)) {
        file.open(path, std::ios::binary);
        if (!file) {
            throw FileError("cannot read the batch file " + Echoed(path, 256));
        }
        in = &file;
    }
    std::string text;
    char chunk[4096];
    // The last read usually comes up short and fails, yet still delivers bytes, so gcount is asked
    // as well. 5000 bytes arrive as 4096, then 904 with a failed read, then 0, which ends the
    // loop.
    while (in->read(chunk, sizeof chunk) || in->gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in->gcount()));
        // Checked per chunk, so input without end is given up at most 4096 bytes past the limit.
        if (text.size() > kLongestBatch) {
            throw UsageError("a batch holds at most 1 MiB");
        }
    }
    // Reaching the end sets eof and fail but not bad, so this tells a real read error from a
    // normal finish.
    if (in->bad()) {
        throw FileError("cannot read the batch file " + Echoed(path, 256));
    }
    return text;
}

// Writes the line number into the message itself, as ParseLine calls this while no message prefix
// is set.
[[noreturn]] void FailLine(std::size_t number, const std::string& what)
{
    throw UsageError("batch line " + std::to_string(number) + ": " + what);
}

// Each line's command, parsed before any runs: a mistake on the last line
// stops the batch before the first has changed the controller.
std::optional<BatchLine> ParseLine(std::size_t number, const std::string& text,
                                   const GlobalOptions& options)
{
    if (text.size() > kLongestLine) {
        FailLine(number, "longer than " + std::to_string(kLongestLine) + " characters");
    }
    std::vector<std::string> words;
    try {
        words = CLI::detail::split_up(text);
    } catch (const std::exception&) {
        FailLine(number, "cannot split '" + Echoed(text) + "' into words");
    }
    // A # counts as a comment only at the start of the first word; further along the line it goes
    // to the parser like other text.
    if (words.empty() || words.front().front() == '#') {
        return std::nullopt;
    }
    // ParseWords expects the arguments after the program name, so a line copied with it works as
    // well.
    if (words.front() == "kelvara") {
        words.erase(words.begin());
    }
    BatchLine line{number, text, {}};
    // A line starts from batch's own global options and may override them for itself: with "batch
    // -d 1", a line "info" works on controller 1.
    line.invocation.options = options;
    std::string simulate;
    // The app writes into line.invocation and `simulate` by reference, so `line` must not be moved
    // before the parse is done.
    auto app = MakeCommandLine(line.invocation, simulate);
    bool helped = false;
    // Set just for the parse, so that what ParseWords says names the line, and cleared right after
    // so that later messages do not.
    SetMessagePrefix("batch line " + std::to_string(number) + ": ");
    const std::optional<int> status = ParseWords(*app, words, helped);
    SetMessagePrefix({});
    if (status) {
        // ParseWords has said why, so FailLine here would report the mistake twice.
        throw LineRefused{*status};
    }
    if (helped) {
        FailLine(number, "help is no command");
    }
    // The session is shared by the whole batch, so one line cannot choose other controllers to run
    // against.
    if (!simulate.empty()) {
        FailLine(number, "--simulate is given to batch itself, for every line");
    }
    // Refuses commands that must be the run's one command, those that use no session, and a line
    // that left nothing to run.
    if (line.invocation.alone || line.invocation.standalone || !line.invocation.action) {
        FailLine(number, "'" + Echoed(words.front()) + "' does not run in a batch");
    }
    return line;
}

std::vector<BatchLine> ParseBatch(const std::string& text, const GlobalOptions& options)
{
    std::vector<BatchLine> lines;
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Blank and comment lines count towards this limit too.
        if (number > kMostLines) {
            throw UsageError("a batch holds at most " + std::to_string(kMostLines) + " lines");
        }
        // The file is opened as binary and getline removes just the \n, so a \r\n ending would
        // leave the \r in the text that is checked and echoed.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (auto parsed = ParseLine(number, line, options)) {
            lines.push_back(std::move(*parsed));
        }
    }
    return lines;
}

int RunBatch(Session& session, const BatchArguments& args)
{
    // A copy, because UseCommandOptions puts each line's options into the session while the loop
    // runs.
    const GlobalOptions batchOptions = session.Options();
    std::vector<BatchLine> lines;
    try {
        lines = ParseBatch(ReadAll(args.file), batchOptions);
    } catch (const LineRefused& refused) {
        return refused.status;
    }
    int status = kExitOk;
    std::size_t failed = 0;
    std::size_t ran = 0;
    for (const BatchLine& line : lines) {
        session.UseCommandOptions(line.invocation.options);
        if (batchOptions.json) {
            Json step = JsonObject("step");
            step["line"] = line.number;
            step["command"] = line.text;
            PrintJsonLine(step);
        }
        ++ran;
        // RunReported turns a thrown failure into a status, so one failing line cannot leave the
        // loop by exception and --keep-going can go on.
        const int result = RunReported([&] { return line.invocation.action(session); });
        // Flushed before the failure note goes to standard error, so that the line's output comes
        // first where both streams share a terminal.
        std::cout.flush();
        if (result != kExitOk) {
            std::cerr << "kelvara: batch line " << line.number << " failed: " << Echoed(line.text)
                      << '\n';
            ++failed;
            // Keeps the first failure: results 0, 1, 3 under --keep-going end as 1.
            status = status == kExitOk ? result : status;
            if (!args.keepGoing) {
                break;
            }
        }
    }
    session.UseCommandOptions(batchOptions);
    if (batchOptions.json) {
        Json summary = JsonObject("batch");
        summary["lines"] = lines.size();
        summary["ran"] = ran;
        summary["failed"] = failed;
        summary["status"] = status;
        PrintJsonLine(summary);
    }
    return status;
}

} // namespace

void AddBatchCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "batch", "Run one command a line from FILE (- for standard input) against one start of "
                 "the library");
    // Shared because the parse fills it after this function has returned and the action reads it
    // later still.
    auto args = std::make_shared<BatchArguments>();
    command->add_option("FILE", args->file, "The commands, one a line; # starts a comment")
        ->required()
        ->option_text("FILE");
    command->add_flag("--keep-going", args->keepGoing,
                      "Run the lines after a failed one too (the exit status stays the first "
                      "failure's)");
    command->footer(
        Examples({{"--simulate batch steps.txt", "the lines of steps.txt in one run"},
                  {"--json batch - <<<$'set wheel-sensitivity 8\\nget wheel-sensitivity'",
                   "set, then read back"}}) +
        "\nEvery line is a command as on the command line, without --simulate (given to batch "
        "itself);\nmonitor, trace, demo, simulate and batch do not run in a batch. Lines are "
        "checked before\nthe first runs. The run stops at the first failed line unless "
        "--keep-going; its status\nis the batch's.\n");
    command->callback([&invocation, args] {
        // This flag is also what makes ParseLine refuse a batch inside a batch.
        invocation.alone = true;
        invocation.action = [args](Session& s) { return RunBatch(s, *args); };
    });
}

} // namespace kelvara::tool
