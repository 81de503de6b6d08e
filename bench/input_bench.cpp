// The input path: decoding throughput, and the latency from a report
// injected on a simulated controller to the touch callback, measured beside
// a bare read loop on the same simulated HID system.
#include "discovery/device_record.h"
#include "input/dispatcher.h"
#include "input/reader_threads.h"
#include "input/touch_decoder.h"
#include "manager/touch_manager.h"

#include <kelvara/sim/hid_system.h>
#include <kelvara/sim/touch_frames.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleWindow = std::chrono::milliseconds(300);

_DeviceInfo BenchRecord(std::uint8_t widthData)
{
    _DeviceInfo device{};
    device.deviceType = 1;
    device.widthData = widthData;
    device.maxPoints = 10;
    return device;
}

// Frames of 1 and of 10 contacts (one and two reports), with and without
// width data.
void BM_DecodeTouchFrame(benchmark::State& state)
{
    const std::uint8_t widthData = static_cast<std::uint8_t>(state.range(0));
    const std::size_t contacts = static_cast<std::size_t>(state.range(1));
    const _DeviceInfo device = BenchRecord(widthData);
    const std::vector<sim::Report> reports = sim::BuildTouchFrame(
        sim::ContactRow(contacts, sim::kStatusMove, {100, 100}, 10), widthData == 1);

    TouchDecoder decoder;
    _TouchPointData slots[KELVARA_MAX_CONTACTS];
    for (auto _ : state) {
        for (const sim::Report& report : reports)
            benchmark::DoNotOptimize(decoder.DecodeTouchFrame(device, report.data(), 64, slots));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()) * 64);
    state.SetLabel("items = reports");
}
BENCHMARK(BM_DecodeTouchFrame)->Args({0, 1})->Args({0, 10})->Args({1, 1})->Args({1, 10});

// Stamps of the last delivery, written on the receiving thread.
struct Arrival {
    std::atomic<std::uint64_t> count{0};
    std::atomic<Clock::rep> at{0};

    void Stamp()
    {
        at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }

    // Waits for delivery `n`; returns its time.
    Clock::time_point Await(std::uint64_t n) const
    {
        while (count.load(std::memory_order_acquire) < n)
            std::this_thread::yield();
        return Clock::time_point(Clock::duration(at.load(std::memory_order_relaxed)));
    }
};

void OnTouchPoints(_DeviceInfo, const _TouchPointData*, int, int, const void* user)
{
    static_cast<Arrival*>(const_cast<void*>(user))->Stamp();
}

// The library's input path for one simulated controller, run as the library
// runs it: transport, both readers, the dispatcher.
class LibraryPath {
public:
    LibraryPath(std::shared_ptr<sim::SimulatedHidSystem> hid, sim::VirtualDevice& device,
                Arrival& arrival)
        : manager_(hid)
    {
        _DeviceInfo record = BenchRecord(0);
        const std::string& replyPath = device.Collection(sim::kReplyCollection).Path();
        CopyTextField(record.devicePath, replyPath.c_str());
        CopyTextField(record.replyPath, replyPath.c_str());
        CopyTextField(record.inputPath, device.Collection(sim::kInputCollection).Path().c_str());
        context_->transport = std::make_shared<HidDevice>(hid);
        context_->transport->Open(&record, true);
        context_->transport->SetRecord(record);

        manager_.userData = &arrival;
        manager_.touchPointDataFn = OnTouchPoints;
        context_->inputReaderRunning = 1;
        context_->replyReaderRunning = 1;
        manager_.AppendDevice(context_);
        context_->inputReaderThread =
            std::thread(InputReaderThread, std::ref(manager_), context_->transport);
        context_->replyReaderThread =
            std::thread(ReplyReaderThread, std::ref(manager_), context_->transport);
        manager_.dispatcherRunning = 1;
        manager_.dispatcherThread = std::thread(DispatcherThread, std::ref(manager_));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // readers' start pause
    }

private:
    DeviceContextPtr context_ = std::make_shared<DeviceContext>();
    TouchManager manager_; // stops and joins its threads when destroyed
};

// The least any reader of the simulated system can do: one thread blocked in
// a channel read, stamping each report as it arrives.
class BareReadLoop {
public:
    BareReadLoop(sim::SimulatedHidSystem& hid, sim::VirtualDevice& device, Arrival& arrival)
        : channel_(hid.OpenChannel(device.Collection(sim::kInputCollection).Path(), true)),
          thread_([this, &arrival] {
              std::uint8_t buffer[64];
              while (channel_->Read(buffer, 64, platform::kWaitForever) > 0)
                  arrival.Stamp();
          })
    {
    }
    ~BareReadLoop()
    {
        channel_->Close();
        thread_.join();
    }
    BareReadLoop(const BareReadLoop&) = delete;
    BareReadLoop& operator=(const BareReadLoop&) = delete;

private:
    std::shared_ptr<platform::HidChannel> channel_;
    std::thread thread_;
};

double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

double Microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Each iteration injects one single-report frame on each device in turn and
// waits for its arrival: on one through the library to the touch callback,
// on the other to the bare read loop.
void BM_InjectToTouchCallback(benchmark::State& state)
{
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    auto libraryDevice = hid->AddDevice(sim::TouchControllerSpec());
    auto bareDevice = hid->AddDevice(sim::TouchControllerSpec());
    Arrival libraryArrival;
    Arrival bareArrival;
    std::vector<double> library;
    std::vector<double> bare;
    {
        LibraryPath path(hid, *libraryDevice, libraryArrival);
        BareReadLoop loop(*hid, *bareDevice, bareArrival);
        const sim::Report report =
            sim::BuildTouchFrame({{0, sim::kStatusMove, 500, 500, 0, 0}}).front();
        sim::VirtualCollection& libraryInput = libraryDevice->Collection(sim::kInputCollection);
        sim::VirtualCollection& bareInput = bareDevice->Collection(sim::kInputCollection);

        std::uint64_t n = 0;
        for (auto _ : state) {
            ++n;
            Clock::time_point sent = Clock::now();
            libraryInput.InjectInput(report);
            library.push_back(Microseconds(libraryArrival.Await(n) - sent));
            sent = Clock::now();
            bareInput.InjectInput(report);
            bare.push_back(Microseconds(bareArrival.Await(n) - sent));
        }
        // Waiting for input must cost nothing: every thread of both paths
        // is blocked now.
        const std::clock_t idleStart = std::clock();
        std::this_thread::sleep_for(kIdleWindow);
        state.counters["idle_cpu_pct"] = 100.0 * static_cast<double>(std::clock() - idleStart) /
                                         CLOCKS_PER_SEC /
                                         std::chrono::duration<double>(kIdleWindow).count();
    }
    const double p50 = Percentile(library, 0.50);
    const double p99 = Percentile(library, 0.99);
    const double bareP50 = Percentile(bare, 0.50);
    const double bareP99 = Percentile(bare, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = bareP99;
    state.counters["ratio_p50"] = bareP50 > 0 ? p50 / bareP50 : 0;
    state.counters["ratio_p99"] = bareP99 > 0 ? p99 / bareP99 : 0;
}
BENCHMARK(BM_InjectToTouchCallback)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kelvara

BENCHMARK_MAIN();
