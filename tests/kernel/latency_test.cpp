// Latency from the UHID_INPUT2 write to four readers of the same node, one
// report in flight at a time: a bare blocking read of the hidraw node, a
// poll and a read handed to a second thread (the least a library can cost
// that reads on one thread and calls back on another, its own work left
// out), Kelvara's touch callback, and hid_read of hidapi's hidraw backend.
// Printed as a table; times under emulation are not absolute, the ratios to
// the bare read are what compares.
#include "lane_support.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using kelvara::lane::ControllerOptions;
using kelvara::lane::Events;
using kelvara::lane::kTimeout;
namespace sim = kelvara::sim;

constexpr int kReports = 3000;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Summarise(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return {};
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    return {at(0.50), at(0.99)};
}

// The report of sample `n`: one contact whose x tells the sample.
sim::Report Sample(int n)
{
    sim::Frame frame{{0, sim::kStatusMove, static_cast<std::uint16_t>(n % 30000 + 1), 100, 0, 0}};
    return sim::BuildTouchFrame(frame).front();
}

// Sends kReports reports, each once the previous one arrived (`arrived`
// returns the time the reader had it, for sample n); the latencies in us.
std::vector<double> Measure(sim::UhidController& controller,
                            const std::function<bool(int, Clock::time_point&)>& arrived)
{
    std::vector<double> micros;
    micros.reserve(kReports);
    for (int n = 0; n < kReports; ++n) {
        const sim::Report report = Sample(n);
        const Clock::time_point sent = Clock::now();
        if (!controller.SendInput(report))
            break;
        Clock::time_point got;
        if (!arrived(n, got))
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(got - sent).count());
    }
    return micros;
}

// A reader thread that stamps each report it gets; the sender waits for it.
class StampingReader {
public:
    explicit StampingReader(std::function<bool()> readOne)
        : thread_([this, readOne = std::move(readOne)] {
              while (readOne()) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  stamps_.push_back(Clock::now());
                  changed_.notify_all();
              }
          })
    {
    }
    ~StampingReader() { thread_.join(); }

    bool Arrived(int n, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(2),
                               [&] { return static_cast<int>(stamps_.size()) > n; }))
            return false;
        at = stamps_[static_cast<std::size_t>(n)];
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> stamps_;
    std::thread thread_;
};

// read(2) calls of this process so far (/proc/self/io, syscr).
long long ReadCalls()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr)
        return 0;
    char line[128];
    long long calls = 0;
    while (std::fgets(line, sizeof line, io) != nullptr)
        if (std::sscanf(line, "syscr: %lld", &calls) == 1)
            break;
    std::fclose(io);
    return calls;
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(KernelLatency, UhidWriteToBareReadCallbackAndHidapi)
{
    sim::UhidController controller(ControllerOptions("KV-LANE-LAT"));
    const std::string node = kelvara::lane::WaitForNode("KV-LANE-LAT");
    ASSERT_FALSE(node.empty());
    const std::string path = "/dev/" + node;

    // Bare: a blocking read of the node, nothing else reading.
    std::vector<double> bare;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::atomic<int> left{kReports};
        {
            StampingReader reader([&] {
                unsigned char buffer[64];
                return left.fetch_sub(1) > 0 && ::read(fd, buffer, sizeof buffer) > 0;
            });
            bare = Measure(controller,
                           [&](int n, Clock::time_point& at) { return reader.Arrived(n, at); });
            left.store(0);
            controller.SendInput(Sample(0)); // ends a reader still waiting
        }
        ::close(fd);
    }
    // The hand-off floor: one thread waits in poll and reads, as Kelvara's
    // reader does, and hands each report to a second thread that stamps it.
    std::vector<double> handoff;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::mutex mutex;
        std::condition_variable handed;
        int readCount = 0;
        int takenCount = 0;
        std::thread polling([&] {
            unsigned char buffer[64];
            for (int n = 0; n < kReports;) {
                pollfd wait{fd, POLLIN, 0};
                if (::poll(&wait, 1, 2000) <= 0)
                    break;
                if (::read(fd, buffer, sizeof buffer) <= 0)
                    continue;
                ++n;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++readCount;
                }
                handed.notify_one();
            }
        });
        {
            StampingReader reader([&] {
                std::unique_lock<std::mutex> lock(mutex);
                if (takenCount == kReports)
                    return false;
                if (!handed.wait_for(lock, std::chrono::seconds(2),
                                     [&] { return readCount > takenCount; }))
                    return false;
                ++takenCount;
                return true;
            });
            handoff = Measure(controller,
                              [&](int n, Clock::time_point& at) { return reader.Arrived(n, at); });
        }
        polling.join();
        ::close(fd);
    }
    // hidapi's hidraw backend, a peer reading the same node.
    std::vector<double> hidapi;
    {
        ASSERT_EQ(hid_init(), 0);
        hid_device* device = hid_open_path(path.c_str());
        ASSERT_NE(device, nullptr);
        std::atomic<int> left{kReports};
        {
            StampingReader reader([&] {
                unsigned char buffer[64];
                return left.fetch_sub(1) > 0 && hid_read(device, buffer, sizeof buffer) > 0;
            });
            hidapi = Measure(controller,
                             [&](int n, Clock::time_point& at) { return reader.Arrived(n, at); });
            left.store(0);
            controller.SendInput(Sample(0));
        }
        hid_close(device);
        hid_exit();
    }
    // Kelvara: the touch callback, on the library's dispatcher thread.
    const auto devices = kelvara::lane::StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(DisableTouchWidthData(devices[0], kTimeout));
    Events& events = Events::Instance();
    const double cpuBefore = CpuSeconds();
    const long long readsBefore = ReadCalls();
    std::vector<Clock::time_point> callbackStamps;
    const std::vector<double> callback = Measure(controller, [&](int n, Clock::time_point& at) {
        const bool got = events.WaitFor(
            [n](const Events& e) { return static_cast<int>(e.frames.size()) > n; }, 2000);
        if (got)
            at = events.Stamp(static_cast<std::size_t>(n));
        return got;
    });
    const double cpuPerReport = (CpuSeconds() - cpuBefore) / kReports * 1e6;
    const double readsPerReport = static_cast<double>(ReadCalls() - readsBefore) / kReports;
    ExitTouch();

    ASSERT_EQ(bare.size(), static_cast<std::size_t>(kReports));
    ASSERT_EQ(handoff.size(), static_cast<std::size_t>(kReports));
    ASSERT_EQ(hidapi.size(), static_cast<std::size_t>(kReports));
    ASSERT_EQ(callback.size(), static_cast<std::size_t>(kReports));
    const Percentiles b = Summarise(bare);
    const Percentiles k = Summarise(callback);
    const Percentiles h = Summarise(hidapi);
    const Percentiles f = Summarise(handoff);
    std::printf("latency: %d reports each, UHID_INPUT2 write to the reader (us)\n", kReports);
    std::printf("latency: %-26s %9s %9s %10s %10s\n", "reader", "p50", "p99", "p50 ratio",
                "p99 ratio");
    const auto row = [&](const char* name, const Percentiles& p) {
        std::printf("latency: %-26s %9.1f %9.1f %9.2fx %9.2fx\n", name, p.p50, p.p99, p.p50 / b.p50,
                    p.p99 / b.p99);
    };
    row("bare hidraw read", b);
    row("poll+read, 2nd thread", f);
    row("Kelvara touch callback", k);
    row("hidapi hid_read (hidraw)", h);
    std::printf("latency: Kelvara process CPU per report: %.1f us\n", cpuPerReport);
    // Every report read once, by one reader: one read that gets it and one
    // that finds the node empty.
    std::printf("latency: Kelvara read calls per report: %.2f\n", readsPerReport);
    EXPECT_LT(readsPerReport, 2.5);
}

} // namespace
