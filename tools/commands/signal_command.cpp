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

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace kelvara::tool {

namespace {

constexpr unsigned kSignalPositions = 0x10000; // start and count are 16-bit
constexpr int kXSelector = 0;
constexpr int kYSelector = 1;
constexpr std::size_t kBytesPerDumpLine = 16;

struct SignalArguments {
    int selector = kXSelector;
    unsigned start = 0;
    std::optional<unsigned> count;
    std::string out;
};

// Selector 0 is the X axis and 1 the Y axis, one reading per LED; other
// selectors need --count.
std::size_t SignalLength(Session& session, const _DeviceInfo& device, const SignalArguments& args)
{
    if (args.count) {
        return *args.count;
    }
    if (args.selector != kXSelector && args.selector != kYSelector) {
        throw UsageError("give --count for selector " + std::to_string(args.selector));
    }
    int x = 0;
    int y = 0;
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
        out << start + i << ',' << static_cast<unsigned>(data[i]) << '\n';
    }
}

void WriteCsv(const std::string& path, unsigned start, const std::vector<std::uint8_t>& data)
{
    if (IsStandardOutput(path)) {
        WriteCsvTo(std::cout, start, data);
        std::cout.flush();
        if (!std::cout) {
            throw FileError("cannot write the signal to standard output");
        }
        return;
    }
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    WriteCsvTo(file, start, data);
    file.close();
    if (!file) {
        throw FileError("cannot write " + Echoed(path, 256));
    }
}

void PrintDump(unsigned start, const std::vector<std::uint8_t>& data)
{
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
    if (args.start + count > kSignalPositions) {
        throw UsageError("the signal ends at position " + std::to_string(kSignalPositions - 1));
    }
    ChunkReader read = [&](std::uint8_t* buffer, unsigned start, int wanted) {
        return session.Tests().GetTestSignalData(device, buffer, args.selector, start, wanted,
                                                 session.Timeout());
    };
    SignalRead signal;
    {
        ProgressBar bar("signal", count);
        signal = ReadSignal(read, args.start, count, [&bar](std::size_t done) {
            bar.Update(done);
            return !StopRequested();
        });
    }
    // What was read is kept, also when the reading stopped early.
    const std::size_t stoppedAt = args.start + signal.data.size();
    if (!args.out.empty()) {
        WriteCsv(args.out, args.start, signal.data);
    }
    if (session.Options().json) {
        Json result = JsonObject("test_signal");
        result["device"] = device.deviceIndex;
        result["selector"] = args.selector;
        result["start"] = args.start;
        result["count"] = signal.data.size();
        result["asked"] = count;
        result["complete"] = signal.complete;
        if (args.out.empty()) {
            result["values"] = signal.data;
        } else {
            result["out"] = args.out;
        }
        PrintJsonLine(result);
    } else if (args.out.empty()) {
        PrintDump(args.start, signal.data);
    } else if (!IsStandardOutput(args.out)) {
        std::cout << "wrote " << signal.data.size() << " readings to " << Echoed(args.out, 256)
                  << '\n';
    }
    std::cout.flush();
    if (!signal.complete) {
        std::cerr << "kelvara: controller " << device.deviceIndex
                  << (StopRequested() ? " was interrupted" : " stopped sending signal data")
                  << " at position " << stoppedAt << ": " << signal.data.size() << " of " << count
                  << " readings kept\n";
        return kExitDeviceFailed;
    }
    return kExitOk;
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
    signal->add_option("--count", args->count, "Bytes to read (default: the axis' LED total)")
        ->check(CLI::Range(1u, kSignalPositions));
    signal
        ->add_option("--out", args->out, "Write the signal as CSV to FILE (- for standard output)")
        ->option_text("FILE");
    signal->footer(Examples({{"test signal", "the X axis, one reading per LED"},
                             {"test signal --selector 1 --out y.csv", "the Y axis as CSV"},
                             {"test signal --selector 7 --count 200", "another signal"}}) +
                   "\nA reading that stops early keeps what was read (written as asked) and "
                   "exits 1.\n");
    signal->callback([&invocation, args] {
        if (IsStandardOutput(args->out) && invocation.options.json) {
            throw UsageError("--out - writes CSV to standard output, which --json keeps for JSON");
        }
        invocation.action = [args](Session& s) { return ReadWholeSignal(s, *args); };
    });
}

} // namespace kelvara::tool
