// kelvara test signal: reads a whole signal in chunks, with a progress bar
// on a terminal, and prints it or writes it as CSV.
#include "factory_test_commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "hex.h"
#include "json_output.h"
#include "progress_bar.h"
#include "signal_reader.h"
#include "stop_signal.h"
#include "test_report.h"
#include "test_verdicts.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace kelvara::tool {

namespace {

// 65536 positions, numbered 0 to 65535. This is a count, so the highest valid start is one less.
constexpr unsigned kSignalPositions = 0x10000; // start and count are 16-bit
constexpr int kXSelector = 0;
constexpr int kYSelector = 1;
constexpr std::size_t kBytesPerDumpLine = 16;

// count stays empty unless given, which tells "ask the controller for the length" apart from a
// chosen number. The verdict options are held here as well, so that one object carries everything
// the action needs.
struct SignalArguments {
    int selector = kXSelector;
    unsigned start = 0;
    std::optional<unsigned> count;
    std::string out;
    VerdictArguments verdicts;
};

// Bounds the length of the verdict line; failures beyond it are still counted.
constexpr std::size_t kPositionsNamed = 10;

// "3 of 96 readings outside 1..254, at positions 5, 17, 40".
std::string FailureText(const std::vector<std::uint8_t>& data, unsigned start, const Limit& limit)
{
    std::string positions;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!limit.Holds(data[i])) {
            // The increment sits in the condition so that every failure is counted while the first
            // ten are named. Positions are absolute: with start 100, a failure at index 5 is
            // listed as 105.
            if (++failed <= kPositionsNamed) {
                positions += (failed > 1 ? ", " : "") + std::to_string(start + i);
            }
        }
    }
    const std::string range = std::to_string(limit.min) + ".." + std::to_string(limit.max);
    // Empty data also ends here, giving "all 0 readings within 1..254" for the default limit.
    if (failed == 0) {
        return "all " + std::to_string(data.size()) + " readings within " + range;
    }
    // With 12 failures the text says "12 of ...", lists ten positions and closes with ", ...".
    // With one failure it uses the singular and no comma.
    return std::to_string(failed) + " of " + std::to_string(data.size()) + " readings outside " +
           range + ", at position" + (failed > 1 ? "s " : " ") + positions +
           (failed > kPositionsNamed ? ", ..." : "");
}

// Selector 0 is the X axis and 1 the Y axis, one reading per LED; other
// selectors need --count.
std::size_t SignalLength(Session& session, const _DeviceInfo& device, const SignalArguments& args)
{
    // A given count wins for every selector and saves the query to the controller.
    if (args.count) {
        return *args.count;
    }
    if (args.selector != kXSelector && args.selector != kYSelector) {
        throw UsageError("give --count for selector " + std::to_string(args.selector));
    }
    int x = 0;
    int y = 0;
    // One query brings both totals, and the selector picks between them below. Other selectors
    // have been turned away by now, so anything that is not X is Y.
    if (!session.Library().GetLedTotal(device, x, y, session.Timeout())) {
        throw DeviceError("controller " + std::to_string(device.deviceIndex) +
                          " did not tell its LED totals");
    }
    return static_cast<std::size_t>(args.selector == kXSelector ? x : y);
}

void WriteCsvTo(std::ostream& out, unsigned start, const std::vector<std::uint8_t>& data)
{
    out << "position,value\n";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast makes the reading print as a number; a std::uint8_t would go out as a
        // character. The position is start + i, so a partial read keeps its true positions.
        out << start + i << ',' << static_cast<unsigned>(data[i]) << '\n';
    }
}

void WriteCsv(const std::string& path, unsigned start, const std::vector<std::uint8_t>& data)
{
    if (IsStandardOutput(path)) {
        WriteCsvTo(std::cout, start, data);
        // Flushed before the test, because a write error may not show until the buffered text
        // really goes out.
        std::cout.flush();
        if (!std::cout) {
            throw FileError("cannot write the signal to standard output");
        }
        return;
    }
    // A failed open needs no test of its own: it sets the stream's fail state, the writes then do
    // nothing, and the test after close() reports it. close() comes first since it writes out what
    // is still buffered.
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    WriteCsvTo(file, start, data);
    file.close();
    if (!file) {
        throw FileError("cannot write " + Echoed(path, 256));
    }
}

void PrintDump(unsigned start, const std::vector<std::uint8_t>& data)
{
    // 40 readings from position 0 give three lines, labelled 0000, 0010 and 0020 in hex, with 16,
    // 16 and 8 bytes. The minimum keeps the last subspan inside the data.
    for (std::size_t i = 0; i < data.size(); i += kBytesPerDumpLine) {
        std::size_t n = std::min(kBytesPerDumpLine, data.size() - i);
        std::printf("%04zx: %s\n", start + i, FormatHex(std::span(data).subspan(i, n)).c_str());
    }
}

int ReadWholeSignal(Session& session, const SignalArguments& args)
{
    session.Start();
    const _DeviceInfo device = session.Require(session.Options().device);
    const std::size_t count = SignalLength(session, device, args);
    // Checked here and not by the parser, since it involves start and count together and the count
    // may come from the controller. Start 65530 with count 6 just fits; count 7 is refused.
    if (args.start + count > kSignalPositions) {
        throw UsageError("the signal ends at position " + std::to_string(kSignalPositions - 1));
    }
    // Binds the device, selector and timeout, which leaves ReadSignal to choose the position and
    // size of each chunk.
    ChunkReader read = [&](std::uint8_t* buffer, unsigned start, int wanted) {
        return session.Tests().GetTestSignalData(device, buffer, args.selector, start, wanted,
                                                 session.Timeout());
    };
    SignalRead signal;
    {
        // The inner braces end the bar's life before anything else is printed, while signal is
        // declared outside them to survive.
        ProgressBar bar("signal", count);
        // The return value tells the reader whether to go on: false once a stop is requested, so
        // an interrupted run still comes back with what it has.
        signal = ReadSignal(read, args.start, count, [&bar](std::size_t done) {
            bar.Update(done);
            return !StopRequested();
        });
    }
    // What was read is kept, also when the reading stopped early.
    const std::size_t stoppedAt = args.start + signal.data.size();
    // Written before the verdict is worked out, so a failing or partial signal reaches the file
    // too.
    if (!args.out.empty()) {
        WriteCsv(args.out, args.start, signal.data);
    }
    // Some selectors may have no limit. The empty optional is passed on to the judgement and to
    // the report's readings, and picks the wording of the verdict line.
    const std::optional<Limit> limit = args.verdicts.limits.Find("signal", args.selector);
    Judged judged =
        JudgeSignal(device.deviceIndex, args.selector, args.start, count, signal, limit);
    // A reference, not a copy: the changes made further down for --json alter judged.json itself.
    Json& result = judged.json;
    const bool pass = judged.pass;
    // Reports are written before the JSON result is trimmed for --out, so they get the values and
    // verdicts in full.
    if (!args.verdicts.reports.empty()) {
        TestReport report{"signal",
                          device.deviceIndex,
                          "kelvara test signal: controller " + std::to_string(device.deviceIndex) +
                              ", selector " + std::to_string(args.selector) + ", " +
                              (pass ? "pass" : "FAIL"),
                          {},
                          result};
        for (std::size_t i = 0; i < signal.data.size(); ++i) {
            report.readings.push_back(
                {"signal", static_cast<long long>(args.start + i), signal.data[i], limit});
        }
        WriteReports(args.verdicts.reports, report);
    }
    if (session.Options().json) {
        // With --out the readings are in the CSV already, so the JSON line drops the per-reading
        // lists and names the file instead.
        if (!args.out.empty()) {
            result.erase("values");
            result.erase("verdicts");
            result["out"] = args.out;
        }
        PrintJsonLine(result);
    } else if (args.out.empty()) {
        // Without --out the readings are dumped here. With a named file a short confirmation takes
        // their place, and with --out - neither is printed, as either would end up inside the CSV.
        PrintDump(args.start, signal.data);
    } else if (!IsStandardOutput(args.out)) {
        std::cout << "wrote " << signal.data.size() << " readings to " << Echoed(args.out, 256)
                  << '\n';
    }
    if (!session.Options().json) {
        // Incompleteness is tested first, because a partial signal may have nothing out of range
        // and would otherwise be described as "all ... within".
        const std::string detail = !signal.complete ? "the reading stopped early"
                                   : limit          ? FailureText(signal.data, args.start, *limit)
                                                    : "no limit for this selector";
        // With --out - the CSV is standard output: the verdict goes beside it.
        (IsStandardOutput(args.out) ? std::cerr : std::cout) << VerdictLine(pass, detail) << '\n';
    }
    // Pushes out buffered results before the message on standard error, so the two appear in order
    // on a shared terminal.
    std::cout.flush();
    // A partial read ends with the failure code whatever the judgement of its readings.
    // StopRequested() distinguishes the user's interruption from a controller that ceased to
    // answer.
    if (!signal.complete) {
        std::cerr << "kelvara: controller " << device.deviceIndex
                  << (StopRequested() ? " was interrupted" : " stopped sending signal data")
                  << " at position " << stoppedAt << ": " << signal.data.size() << " of " << count
                  << " readings kept\n";
        return kExitDeviceFailed;
    }
    return pass ? kExitOk : kExitDeviceFailed;
}

} // namespace

void AddSignalCommand(CLI::App& test, Invocation& invocation)
{
    auto* signal = test.add_subcommand("signal", "Read a whole signal in chunks");
    auto args = std::make_shared<SignalArguments>();
    signal->add_option("--selector", args->selector, "Which signal: 0 X axis, 1 Y axis, ...")
        ->check(CLI::Range(0, 255));
    signal->add_option("--start", args->start, "First position (default 0)")
        ->check(CLI::Range(0u, kSignalPositions - 1));
    // The upper bound is one higher than that of --start: 65536 readings from position 0 cover the
    // whole range. The sum of the two is checked later.
    signal->add_option("--count", args->count, "Bytes to read (default: the axis' LED total)")
        ->check(CLI::Range(1u, kSignalPositions));
    signal
        ->add_option("--out", args->out, "Write the signal as CSV to FILE (- for standard output)")
        ->option_text("FILE");
    AddVerdictOptions(*signal, args->verdicts);
    signal->footer(Examples({{"test signal", "the X axis, one reading per LED, with a verdict"},
                             {"test signal --selector 1 --out y.csv", "the Y axis as CSV"},
                             {"test signal --limits l.txt --report x.svg", "a plot with limits"},
                             {"test signal --selector 7 --count 200", "another signal"}}) +
                   "\nEach reading is checked against the limit \"signal\" (or \"signal.N\" for "
                   "selector N;\ndefault 1..254): the verdict is pass when every reading is "
                   "within it (exit 0),\nfail otherwise (exit 1). A reading that stops early "
                   "keeps what was read (written\nas asked), fails and exits 1.\n");
    signal->callback([&invocation, args] {
        PrepareVerdicts(args->verdicts, true);
        if (IsStandardOutput(args->out) && invocation.options.json) {
            throw UsageError("--out - writes CSV to standard output, which --json keeps for JSON");
        }
        // The shared arguments are captured by value, so limits and reports prepared above are
        // still there when the action runs.
        invocation.action = [args](Session& s) { return ReadWholeSignal(s, *args); };
    });
}

} // namespace kelvara::tool
