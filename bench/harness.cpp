/*
 * Turns timings and counters into the rows that the cases print, and builds the simulated devices
 * they run against. A case gathers samples in microseconds, Summarise reduces them to percentiles,
 * the formatting functions make text with a unit, and Print writes each row as one tab-separated
 * line. CPU time comes from the system's clocks, memory and thread count from /proc. A Rig owns
 * one simulated HID system that all its devices join, so a library given the same system sees
 * them. Finish comes last in a case, since nothing after it runs.
 */
#include "harness.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string_view>
#include <thread>

#include <sys/utsname.h>
#include <unistd.h>

namespace kelvara::bench {

namespace {

// "throughput, 1 controller (5 x 400 k reports)" and "reports per second"
// give "throughput_1_controller_reports_per_second": the parenthesised
// parts left out, words joined by '_'.
std::string NameOf(const Row& row)
{
    std::string name;
    // Counts open parentheses, so nested ones are left out whole. It never drops below 0, so a
    // stray ')' does not hide the text after it.
    int depth = 0;
    for (const char c : row.area + " " + row.metric) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(depth - 1, 0);
        else if (depth == 0 && std::isalnum(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (depth == 0 && !name.empty() && name.back() != '_')
            name += '_';
    }
    // A parenthesised ending leaves a separator behind: "first pass (p50)" gives "first_pass_" and
    // here becomes "first_pass".
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name;
}

// NaN stands for "no number" (Row::kNone) and prints as an empty field. Other values keep six
// significant digits, so 1234567 becomes 1.23457e+06.
std::string Number(double value)
{
    if (std::isnan(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

void Print(const Row& row)
{
    // Returns a pointer into the string it is given, which is valid here because the row and
    // `name` outlive the printf call. The temporaries from Number also live until that statement
    // ends.
    const auto field = [](const std::string& text) { return text.empty() ? "-" : text.c_str(); };
    const std::string name = row.name.empty() ? NameOf(row) : row.name;
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", field(row.area),
                field(row.metric), field(row.value), field(row.baseline), field(row.ratio),
                field(row.target), field(row.verdict), field(name), Number(row.number).c_str(),
                field(row.unit), Number(row.baselineNumber).c_str());
    // Stdout is fully buffered when it goes to a pipe, so without the flush a case that dies later
    // would take its earlier rows with it.
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Micros(double us)
{
    // The steps keep about three digits: 12345 gives "12.3 ms", 1234 "1.23 ms", 0.25 "250 ns". A
    // negative value, which a slope can be, passes every test and is shown in nanoseconds.
    if (us >= 10000)
        return Fixed(us / 1000.0, 1) + " ms";
    if (us >= 1000)
        return Fixed(us / 1000.0, 2) + " ms";
    if (us >= 100)
        return Fixed(us, 0) + " us";
    if (us >= 10)
        return Fixed(us, 1) + " us";
    if (us >= 1)
        return Fixed(us, 2) + " us";
    return Fixed(us * 1000.0, 0) + " ns";
}

std::string Count(double value)
{
    // 1234567 gives "1.23 M" and 456000 "456 k", while 9999 is still written out.
    if (value >= 1e6)
        return Fixed(value / 1e6, 2) + " M";
    if (value >= 1e4)
        return Fixed(value / 1e3, 0) + " k";
    return Fixed(value, 0);
}

// Whole KiB, rounded toward zero: 2047 bytes give "1 KiB".
std::string Kib(std::int64_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// Small shares get three decimals, so that 0.0123 shows as "0.012 %" and not as "0.0 %".
std::string Percent(double percent) { return Fixed(percent, percent < 1 ? 3 : 1) + " %"; }

std::string Ratio(double value) { return Fixed(value, 2) + "x"; }

std::string Verdict(bool met) { return met ? "meets" : "MISSES"; }

// Takes the samples by value, because sorting reorders them; the caller's vector keeps its order
// unless it was moved in.
Summary Summarise(std::vector<double> samples)
{
    Summary summary;
    summary.count = samples.size();
    // Without samples all figures stay 0. The code below needs at least one, for back() and for
    // the division.
    if (samples.empty())
        return summary;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, without interpolation: of 200 samples, p50 is index 99 and p99 index 197. Of
    // 50 samples, p99 is ceil(49.5) - 1 = 49, the largest, as it is for any count below 100.
    const auto at = [&](double fraction) {
        const auto index =
            static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())) - 1);
        return samples[std::min(index, samples.size() - 1)];
    };
    summary.p50 = at(0.50);
    summary.p99 = at(0.99);
    summary.max = samples.back();
    summary.mean =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    return summary;
}

double MicrosBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

namespace {

// Only the difference between two readings of the same clock is meaningful as a cost.
double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

std::int64_t ResidentBytes()
{
    // The first two fields are total and resident size, counted in pages: 2560 resident pages of
    // 4096 bytes are 10 MiB. If the file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 tests for a prefix. The label is 8 characters long,
        // and atoi skips the blanks after it.
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    }
    return 0;
}

std::string MachineDescription()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The line repeats for each logical CPU, so the first is enough. Where there is none,
        // "unknown CPU" stays.
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                model = line.substr(line.find_first_not_of(' ', colon + 1));
            break;
        }
    }
    utsname name{};
    uname(&name);
    std::ostringstream out;
    out << model << ", " << std::thread::hardware_concurrency() << " logical CPUs, " << name.sysname
        << " " << name.release;
    return out.str();
}

namespace {

// Lengths left at 0 mean that the collection has no report of that kind.
platform::HidCaps Caps(std::uint16_t page, std::uint16_t usage, std::uint16_t input,
                       std::uint16_t output = 0, std::uint16_t feature = 0)
{
    platform::HidCaps caps;
    caps.usagePage = page;
    caps.usage = usage;
    caps.inputReportLength = input;
    caps.outputReportLength = output;
    caps.featureReportLength = feature;
    return caps;
}

} // namespace

sim::DeviceDescription UnrelatedDescription(int serial)
{
    sim::DeviceDescription description;
    description.manufacturer = u"Other";
    description.product = u"Peripheral";
    // The serial picks the shape and is also added to the product id, so devices of one shape
    // differ: serials 0 and 4 are both keyboards, with ids 0xC300 and 0xC304.
    switch (serial % 4) {
    case 0: // keyboard: keys, consumer keys, system control
        description.attributes = {0xF0C6, static_cast<std::uint16_t>(0xC300 + serial), 0x0111};
        description.collections = {
            {Caps(0x01, 0x06, 9, 2), {}}, {Caps(0x0C, 0x01, 3), {}}, {Caps(0x01, 0x80, 2), {}}};
        break;
    case 1: // mouse
        description.attributes = {0x1BCF, static_cast<std::uint16_t>(0x0005 + serial), 0x0014};
        description.collections = {{Caps(0x01, 0x02, 8), {}}};
        break;
    case 2: // headset: consumer keys and a vendor collection of other lengths
        description.attributes = {0x0B0E, static_cast<std::uint16_t>(0x2400 + serial), 0x0200};
        description.interfaceNumber = 3;
        description.collections = {{Caps(0x0C, 0x01, 2), {}}, {Caps(0xFF00, 0x01, 32, 32), {}}};
        break;
    default: // game pad
        description.attributes = {0xF0C7, static_cast<std::uint16_t>(0x0B00 + serial), 0x0408};
        description.collections = {{Caps(0x01, 0x05, 17, 9), {}}};
        break;
    }
    return description;
}

Rig::Rig() : hid_(std::make_shared<sim::SimulatedHidSystem>()) {}

Rig::~Rig() = default;

sim::VirtualController& Rig::AddController(const std::string& instanceId)
{
    sim::DeviceDescription description = sim::TouchControllerLayout();
    description.instanceId = instanceId;
    // The vector holds pointers, so a reference returned earlier stays valid when more controllers
    // are added, until RemoveController destroys its object.
    controllers_.push_back(std::make_unique<sim::VirtualController>(hid_, description));
    return *controllers_.back();
}

void Rig::RemoveController(std::size_t index)
{
    // Later controllers move down one place, so indexes above the removed one change.
    controllers_.erase(controllers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Rig::AddUnrelatedDevices(int count)
{
    // The serial runs on across calls, so a second call adds new devices rather than repeating the
    // first ones. A count of 0 adds nothing.
    for (int i = 0; i < count; ++i)
        hid_->AddDevice(UnrelatedDescription(unrelatedMade_++));
}

std::shared_ptr<sim::VirtualDevice> Rig::AddPlainReportDevice()
{
    sim::DeviceDescription description;
    description.attributes = {0xF0C0, 0x7A02, 0x0100};
    description.collections = {{Caps(0xFF00, 0x00, 64, 64), {}}};
    return hid_->AddDevice(description);
}

sim::VirtualController& Rig::AddHiddenController()
{
    sim::DeviceDescription description = sim::TouchControllerLayout();
    // Only the first collection's usage page changes, so the rest of the layout, the reply
    // collection included, stays that of a controller. It is stored apart and does not count in
    // ControllerCount.
    description.collections.front().caps.usagePage = 0xFF01;
    hidden_.push_back(std::make_unique<sim::VirtualController>(hid_, description));
    return *hidden_.back();
}

void Finish()
{
    // _Exit runs no destructors or exit handlers and need not flush streams, so this is done by
    // hand. The exit code is 0 even if a row says MISSES; the verdict is in the row alone.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace kelvara::bench
