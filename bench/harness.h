// The benchmark harness: one case per process, each printing rows that
// scripts/bench.sh gathers into one table.
//
// A row is one tab-separated line on stdout:
//   ROW <area> <metric> <value> <baseline> <ratio> <target> <verdict>
//       <name> <number> <unit> <baseline number>
// Empty fields are "-". The last four are for scripts (bench.sh --json):
// a row's name, its value as a plain number in `unit`, and its baseline's.
// Everything else a case prints goes to stderr.
#pragma once

#include <kelvara/sim/controller.h>
#include <kelvara/sim/hid_system.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::bench {

using Clock = std::chrono::steady_clock;

struct Options {
    // Short runs that only show the case works (CI); numbers not judged.
    bool quick = false;
};

// Picks the full or the quick amount.
template <class T> T Amount(const Options& options, T full, T quick)
{
    return options.quick ? quick : full;
}

// One line of the table. A row without a name is named, for scripts,
// after its area and metric; without a number it has only its text.
struct Row {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    Row(std::string area, std::string metric, std::string value, std::string baseline = "-",
        std::string ratio = "-", std::string target = "-", std::string verdict = "-",
        std::string name = {}, double number = kNone, std::string unit = {},
        double baselineNumber = kNone)
        : area(std::move(area)), metric(std::move(metric)), value(std::move(value)),
          baseline(std::move(baseline)), ratio(std::move(ratio)), target(std::move(target)),
          verdict(std::move(verdict)), name(std::move(name)), number(number), unit(std::move(unit)),
          baselineNumber(baselineNumber)
    {
    }

    std::string area;
    std::string metric;
    std::string value;
    std::string baseline;
    std::string ratio;
    std::string target;
    std::string verdict;
    std::string name;
    double number;
    std::string unit;
    double baselineNumber;
};
void Print(const Row& row);

// Formatting of values in rows.
std::string Fixed(double value, int decimals);
std::string Micros(double us);       // "12.3 us"
std::string Count(double value);     // "1.23 M", "456 k", "78"
std::string Kib(std::int64_t bytes); // "1234 KiB"
std::string Percent(double percent); // "0.012 %"
std::string Ratio(double value);     // "1.85x"
std::string Verdict(bool met);       // "meets" / "MISSES"

// Latency samples in microseconds.
struct Summary {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
    std::size_t count = 0;
};
Summary Summarise(std::vector<double> samples);

double MicrosBetween(Clock::time_point from, Clock::time_point to);

// Median and p99 of `runs` calls of `pass`, in microseconds.
template <class Pass> Summary Time(int runs, Pass&& pass)
{
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        pass();
        samples.push_back(MicrosBetween(start, Clock::now()));
    }
    return Summarise(std::move(samples));
}

// CPU time in seconds: the whole process, and the calling thread.
double ProcessCpuSeconds();
double ThreadCpuSeconds();

// Resident memory (from /proc/self/statm) and threads of this process.
std::int64_t ResidentBytes();
int ThreadCount();

// The machine the numbers come from, for the table's header.
std::string MachineDescription();

// A simulated HID system with virtual controllers that answer every command
// at once, and devices that are not controllers.
class Rig {
public:
    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::shared_ptr<sim::SimulatedHidSystem>& Hid() const { return hid_; }

    // A touch controller with firmware; `instanceId` empty: a fresh one.
    sim::VirtualController& AddController(const std::string& instanceId = {});
    void RemoveController(std::size_t index); // destroys it: unplugged
    sim::VirtualController& Controller(std::size_t index) { return *controllers_.at(index); }
    std::size_t ControllerCount() const { return controllers_.size(); }

    // A device the enumeration passes over (keyboards, mice, other vendor
    // devices), in a few shapes in turn.
    void AddUnrelatedDevices(int count);

    // A device that is no controller but has a 64-byte vendor collection to
    // read touch-sized reports from: the bare read loops' device.
    std::shared_ptr<sim::VirtualDevice> AddPlainReportDevice();
    static constexpr std::size_t kPlainReportCollection = 0;

    // A controller-shaped device with firmware that the enumeration does not
    // take for a controller (its first collection is neither touch screen
    // nor mouse): the bare command round trip's device.
    sim::VirtualController& AddHiddenController();

private:
    std::shared_ptr<sim::SimulatedHidSystem> hid_;
    std::vector<std::unique_ptr<sim::VirtualController>> controllers_;
    std::vector<std::unique_ptr<sim::VirtualController>> hidden_;
    int unrelatedMade_ = 0;
};

// A device the enumeration passes over, in one of four shapes by `serial`:
// keyboard, mouse, headset, game pad.
sim::DeviceDescription UnrelatedDescription(int serial);

// The cases, each in a process of its own.
void RunTouchLatency(const Options& options);
void RunThroughput(const Options& options, int controllers);
void RunIdle(const Options& options);
void RunEnumeration(const Options& options);
void RunCommands(const Options& options);
void RunMemory(const Options& options);
void RunToolCommands(const Options& options);
void RunHidrawEnumeration(const Options& options);
void RunHidrawIdle(const Options& options);
void RunReplay(const Options& options);

// Ends the process once the rows are out. The library's stop sequence has
// fixed pauses (300 ms after each thread it stops, over five seconds with
// eight controllers) that no case measures, so the cases leave a running
// library behind rather than wait for them.
[[noreturn]] void Finish();

} // namespace kelvara::bench
