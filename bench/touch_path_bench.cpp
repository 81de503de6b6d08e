// The input path as an application sees it: latency from a report handed to
// the HID system to the touch callback, throughput and CPU per report, and
// what a running library costs while nothing is touched. Each is measured
// beside a bare read loop on the same simulated HID system: one thread per
// device reading its channel directly, the least any reader can do.
#include "harness.h"

#include "util/text_field.h"
#include "manager/touch_manager.h"

#include <kelvara/sim/touch_frames.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace kelvara::bench {

namespace {

// Stamps of the last delivery, written on the receiving thread.
struct Arrival {
    std::atomic<std::uint64_t> count{0};
    std::atomic<Clock::rep> at{0};

    void Stamp()
    {
        at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }

    Clock::time_point Await(std::uint64_t n) const
    {
        while (count.load(std::memory_order_acquire) < n)
            std::this_thread::yield();
        return Clock::time_point(Clock::duration(at.load(std::memory_order_relaxed)));
    }
};

// Touch frames completed per device index.
struct Deliveries {
    std::array<std::atomic<std::uint64_t>, KELVARA_MAX_DEVICES> frames{};
};

void StampTouch(_DeviceInfo, const _TouchPointData*, int, int contactCount, const void* user)
{
    if (contactCount == 1)
        static_cast<Arrival*>(const_cast<void*>(user))->Stamp();
}

void CountTouch(_DeviceInfo device, const _TouchPointData*, int, int, const void* user)
{
    auto& deliveries = *static_cast<Deliveries*>(const_cast<void*>(user));
    if (device.deviceIndex < KELVARA_MAX_DEVICES)
        deliveries.frames[device.deviceIndex].fetch_add(1, std::memory_order_relaxed);
}

// The library started as the first InitTouch starts it, on the rig's HID
// system. Never stopped: see Finish().
TouchManager& StartLibrary(Rig& rig, TouchPointDataCallback callback, void* userData)
{
    auto* manager = new TouchManager(rig.Hid());
    manager->Start(callback, nullptr, userData);
    return *manager;
}

// The device index the library gave to `controller`.
int IndexOf(const TouchManager& manager, sim::VirtualController& controller)
{
    _DeviceInfo records[KELVARA_MAX_DEVICES];
    const int count = manager.CopyDeviceInfos(records, KELVARA_MAX_DEVICES);
    for (int i = 0; i < count; ++i) {
        if (FieldText(records[i].inputPath) == controller.InputCollection().Path())
            return records[i].deviceIndex;
    }
    return -1;
}

// One thread blocked in a channel read, counting or stamping each report.
class BareReadLoop {
public:
    BareReadLoop(sim::SimulatedHidSystem& hid, sim::VirtualDevice& device,
                 std::atomic<std::uint64_t>* counter, Arrival* arrival)
        : channel_(hid.OpenChannel(device.Collection(Rig::kPlainReportCollection).Path(), true)),
          thread_([this, counter, arrival] {
              std::uint8_t buffer[KELVARA_REPORT_SIZE];
              while (channel_->Read(buffer, KELVARA_REPORT_SIZE, platform::kWaitForever) > 0) {
                  if (arrival != nullptr)
                      arrival->Stamp();
                  if (counter != nullptr)
                      counter->fetch_add(1, std::memory_order_relaxed);
              }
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

// What the design's data flow costs by itself: per device a thread reading
// its channel and wrapping each report with a 2356-byte device record into a
// 2424-byte packet, handed through one locked queue to one thread that gives
// the record by value to a callback. Done as lean as we know how (packets in
// list nodes filled outside the lock and reused, the lock tried before
// sleeping on it), with nothing else of the library's work: the floor for a
// pipeline of this shape.
class HandoffFloor {
public:
    HandoffFloor(sim::SimulatedHidSystem& hid,
                 const std::vector<std::shared_ptr<sim::VirtualDevice>>& devices,
                 std::vector<std::atomic<std::uint64_t>>& counters)
        : counters_(counters)
    {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            channels_.push_back(
                hid.OpenChannel(devices[i]->Collection(Rig::kPlainReportCollection).Path(), true));
        }
        for (std::size_t i = 0; i < devices.size(); ++i)
            readers_.emplace_back([this, i] { Read(i); });
        consumer_ = std::thread([this] { Consume(); });
    }
    ~HandoffFloor()
    {
        for (const auto& channel : channels_)
            channel->Close();
        for (std::thread& reader : readers_)
            reader.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        nonEmpty_.notify_all();
        consumer_.join();
    }
    HandoffFloor(const HandoffFloor&) = delete;
    HandoffFloor& operator=(const HandoffFloor&) = delete;

private:
    using Packets = std::list<_TouchData>;

    void Read(std::size_t index)
    {
        _DeviceInfo record{};
        record.deviceIndex = static_cast<std::uint16_t>(index);
        std::uint8_t buffer[KELVARA_REPORT_SIZE];
        Packets node;
        while (channels_[index]->Read(buffer, KELVARA_REPORT_SIZE, platform::kWaitForever) > 0) {
            if (node.empty())
                node.emplace_back();
            _TouchData& packet = node.front();
            packet.device = record;
            packet.length = KELVARA_REPORT_SIZE;
            std::memcpy(packet.data, buffer, KELVARA_REPORT_SIZE);
            {
                const std::unique_lock<std::mutex> lock = LockSoon();
                queue_.splice(queue_.end(), node);
                if (!spare_.empty())
                    node.splice(node.end(), spare_, spare_.begin());
            }
            nonEmpty_.notify_one();
        }
    }

    void Consume()
    {
        Packets taken;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock = LockSoon();
                if (!taken.empty() && spare_.size() < 32)
                    spare_.splice(spare_.end(), taken);
                taken.clear();
                nonEmpty_.wait(lock, [this] { return !queue_.empty() || stop_; });
                if (queue_.empty())
                    return;
                taken.splice(taken.end(), queue_, queue_.begin());
            }
            Deliver(taken.front().device);
        }
    }

    std::unique_lock<std::mutex> LockSoon()
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (mutex_.try_lock())
                return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return std::unique_lock<std::mutex>(mutex_);
    }

    // The application's callback, given the record by value.
    [[gnu::noinline]] void Deliver(_DeviceInfo device)
    {
        counters_[device.deviceIndex].fetch_add(1, std::memory_order_relaxed);
    }

    std::vector<std::atomic<std::uint64_t>>& counters_;
    std::vector<std::shared_ptr<platform::HidChannel>> channels_;
    std::mutex mutex_;
    std::condition_variable nonEmpty_;
    Packets queue_;
    Packets spare_;
    bool stop_ = false;
    std::vector<std::thread> readers_;
    std::thread consumer_;
};

sim::Report MoveReport(bool widthData)
{
    return sim::BuildTouchFrame({{0, sim::kStatusMove, 500, 500, 0, 0}}, widthData).front();
}

} // namespace

void RunTouchLatency(const Options& options)
{
    const std::uint64_t warmup = Amount<std::uint64_t>(options, 2000, 200);
    const std::uint64_t reports = Amount<std::uint64_t>(options, 100000, 2000);

    Rig rig;
    sim::VirtualController& controller = rig.AddController();
    auto plain = rig.AddPlainReportDevice();
    Arrival library;
    Arrival bare;
    StartLibrary(rig, StampTouch, &library);
    BareReadLoop loop(*rig.Hid(), *plain, nullptr, &bare);

    const sim::Report report = MoveReport(controller.WidthData());
    sim::VirtualCollection& libraryInput = controller.InputCollection();
    sim::VirtualCollection& bareInput = plain->Collection(Rig::kPlainReportCollection);

    // One report at a time on each path in turn, each waited for before the
    // next, so that both see the same machine.
    std::vector<double> librarySamples;
    std::vector<double> bareSamples;
    librarySamples.reserve(reports);
    bareSamples.reserve(reports);
    for (std::uint64_t n = 1; n <= warmup + reports; ++n) {
        Clock::time_point sent = Clock::now();
        libraryInput.InjectInput(report);
        const double libraryUs = MicrosBetween(sent, library.Await(n));
        sent = Clock::now();
        bareInput.InjectInput(report);
        const double bareUs = MicrosBetween(sent, bare.Await(n));
        if (n > warmup) {
            librarySamples.push_back(libraryUs);
            bareSamples.push_back(bareUs);
        }
    }

    const Summary lib = Summarise(librarySamples);
    const Summary floor = Summarise(bareSamples);
    const std::string area = "touch latency (" + std::to_string(lib.count) + " reports)";
    Print({area, "inject to touch callback, p50", Micros(lib.p50), Micros(floor.p50),
           Ratio(lib.p50 / floor.p50), "-", "-"});
    Print({area, "inject to touch callback, p99", Micros(lib.p99), Micros(floor.p99),
           Ratio(lib.p99 / floor.p99), "<= 100 us, <= 3x bare",
           Verdict(lib.p99 <= 100.0 && lib.p99 <= 3.0 * floor.p99)});
    Print({area, "inject to touch callback, max", Micros(lib.max), Micros(floor.max),
           Ratio(lib.max / floor.max), "-", "-"});
    Finish();
}

void RunThroughput(const Options& options, int controllers)
{
    // Trials alternate between the two paths; each reports the median trial,
    // so that a neighbour's burst on a shared machine moves no row alone.
    const int trials = Amount(options, 5, 1);
    const std::uint64_t perController =
        Amount<std::uint64_t>(options, 400000, 20000) / static_cast<std::uint64_t>(controllers);
    // Reports in flight per device: below the 256 that a HID channel keeps
    // unread, so that nothing is dropped on either path and every report
    // injected is a report delivered.
    constexpr std::uint64_t kWindow = 240;

    // Controllers first: the enumeration considers the first 8 device groups
    // in the system's order, and the plain devices are groups too.
    Rig rig;
    for (int i = 0; i < controllers; ++i)
        rig.AddController();
    std::vector<std::shared_ptr<sim::VirtualDevice>> plain;
    std::vector<std::shared_ptr<sim::VirtualDevice>> handoffPlain;
    for (int i = 0; i < controllers; ++i) {
        plain.push_back(rig.AddPlainReportDevice());
        handoffPlain.push_back(rig.AddPlainReportDevice());
    }
    Deliveries library;
    TouchManager& manager = StartLibrary(rig, CountTouch, &library);
    const sim::Report report = MoveReport(rig.Controller(0).WidthData());

    struct Stream {
        sim::VirtualCollection* input;
        std::atomic<std::uint64_t>* delivered;
    };
    struct Trial {
        double seconds = 0;
        double processCpu = 0;
        double injectorCpu = 0;
    };

    // Feeds every device up to its window, sleeping briefly while all are
    // full, until each has had `perController` reports delivered. The
    // injecting thread (this one) plays the controllers' side.
    const auto run = [&](const std::vector<Stream>& streams) {
        std::vector<std::uint64_t> base;
        for (const Stream& stream : streams)
            base.push_back(stream.delivered->load());
        std::vector<std::uint64_t> injected(streams.size(), 0);
        Trial trial;
        const double processStart = ProcessCpuSeconds();
        const double threadStart = ThreadCpuSeconds();
        const Clock::time_point start = Clock::now();
        std::size_t done = 0;
        while (done < streams.size()) {
            bool fed = false;
            done = 0;
            for (std::size_t i = 0; i < streams.size(); ++i) {
                const std::uint64_t delivered =
                    streams[i].delivered->load(std::memory_order_relaxed) - base[i];
                if (delivered >= perController) {
                    ++done;
                    continue;
                }
                while (injected[i] < perController && injected[i] - delivered < kWindow) {
                    streams[i].input->InjectInput(report);
                    ++injected[i];
                    fed = true;
                }
            }
            if (!fed && done < streams.size())
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        trial.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        trial.injectorCpu = ThreadCpuSeconds() - threadStart;
        trial.processCpu = ProcessCpuSeconds() - processStart;
        return trial;
    };

    // The floor: bare read loops on the plain devices.
    std::vector<std::atomic<std::uint64_t>> counters(plain.size());
    std::vector<std::unique_ptr<BareReadLoop>> loops;
    std::vector<Stream> bareStreams;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        loops.push_back(
            std::make_unique<BareReadLoop>(*rig.Hid(), *plain[i], &counters[i], nullptr));
        bareStreams.push_back({&plain[i]->Collection(Rig::kPlainReportCollection), &counters[i]});
    }

    std::vector<std::atomic<std::uint64_t>> handoffCounters(handoffPlain.size());
    HandoffFloor handoff(*rig.Hid(), handoffPlain, handoffCounters);
    std::vector<Stream> handoffStreams;
    for (std::size_t i = 0; i < handoffPlain.size(); ++i) {
        handoffStreams.push_back(
            {&handoffPlain[i]->Collection(Rig::kPlainReportCollection), &handoffCounters[i]});
    }

    std::vector<Stream> libraryStreams;
    for (int i = 0; i < controllers; ++i) {
        sim::VirtualController& controller = rig.Controller(static_cast<std::size_t>(i));
        const int index = IndexOf(manager, controller);
        if (index < 0) {
            std::fprintf(stderr, "controller %d was not found by the library\n", i);
            std::exit(1);
        }
        libraryStreams.push_back(
            {&controller.InputCollection(), &library.frames[static_cast<std::size_t>(index)]});
    }

    const std::uint64_t droppedBefore = manager.InputQueue().DroppedCount();
    std::vector<Trial> bareTrials;
    std::vector<Trial> handoffTrials;
    std::vector<Trial> libraryTrials;
    for (int trial = 0; trial < trials; ++trial) {
        bareTrials.push_back(run(bareStreams));
        handoffTrials.push_back(run(handoffStreams));
        libraryTrials.push_back(run(libraryStreams));
    }
    const std::uint64_t dropped = manager.InputQueue().DroppedCount() - droppedBefore;

    const double total = static_cast<double>(perController) * controllers;
    const auto median = [&](const std::vector<Trial>& all, auto value) {
        std::vector<double> values;
        for (const Trial& trial : all)
            values.push_back(value(trial));
        return Summarise(values).p50;
    };
    const auto rate = [&](const Trial& t) { return total / t.seconds; };
    const auto cpu = [&](const Trial& t) { return t.processCpu / total * 1e6; };
    const auto own = [&](const Trial& t) { return (t.processCpu - t.injectorCpu) / total * 1e6; };
    const double libRate = median(libraryTrials, rate);
    const double floorRate = median(bareTrials, rate);
    const double libCpuUs = median(libraryTrials, cpu);
    const double floorCpuUs = median(bareTrials, cpu);
    const double libOwnUs = median(libraryTrials, own);
    const double floorOwnUs = median(bareTrials, own);
    const double handoffRate = median(handoffTrials, rate);
    const double handoffCpuUs = median(handoffTrials, cpu);
    for (int i = 0; i < trials; ++i)
        std::fprintf(
            stderr, "trial %d: library %.0f/s %.2f us, bare %.0f/s %.2f us, floor %.0f/s %.2f us\n",
            i, rate(libraryTrials[i]), cpu(libraryTrials[i]), rate(bareTrials[i]),
            cpu(bareTrials[i]), rate(handoffTrials[i]), cpu(handoffTrials[i]));

    const bool one = controllers == 1;
    const std::string area = "throughput, " + std::to_string(controllers) +
                             (one ? " controller" : " controllers") + " (" +
                             std::to_string(trials) + " x " + Count(total) + " reports)";
    Print({area, "reports per second", Count(libRate) + "/s", Count(floorRate) + "/s",
           Ratio(libRate / floorRate), one ? ">= 1 M/s" : "-",
           one ? Verdict(libRate >= 1e6) : "-"});
    Print({area, "process CPU per report", Micros(libCpuUs), Micros(floorCpuUs),
           Ratio(libCpuUs / floorCpuUs), one ? "<= 2 us" : "-",
           one ? Verdict(libCpuUs <= 2.0) : "-"});
    Print({area, "  without the injecting thread", Micros(libOwnUs), Micros(floorOwnUs),
           Ratio(libOwnUs / floorOwnUs), "-", "-"});
    Print({area, "reports per second, beside the design floor", Count(libRate) + "/s",
           Count(handoffRate) + "/s", Ratio(libRate / handoffRate), "-", "-"});
    Print({area, "process CPU per report, beside the design floor", Micros(libCpuUs),
           Micros(handoffCpuUs), Ratio(libCpuUs / handoffCpuUs), "-", "-"});
    Print({area, "reports dropped", std::to_string(dropped), "-", "-", "0", Verdict(dropped == 0)});
    Finish();
}

void RunIdle(const Options& options)
{
    const auto window =
        Amount(options, std::chrono::milliseconds(10000), std::chrono::milliseconds(1000));
    Rig rig;
    for (int i = 0; i < KELVARA_MAX_DEVICES; ++i)
        rig.AddController();
    Deliveries deliveries;
    TouchManager& manager = StartLibrary(rig, CountTouch, &deliveries);
    // The arrivals and their handshakes are over when Start returns; let
    // the reply readers' pauses run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const double cpuStart = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(window);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double percent = 100.0 * cpu / seconds;

    const std::string area = "idle, " + std::to_string(manager.DeviceCount()) + " controllers (" +
                             Fixed(seconds, 1) + " s)";
    Print({area, "process CPU, % of one core", Percent(percent), "-", "-", "<= 0.1 %",
           Verdict(percent <= 0.1)});
    Print({area, "process CPU per second", Micros(cpu / seconds * 1e6), "-", "-", "-", "-"});
    Print({area, "threads", std::to_string(ThreadCount()), "-", "-", "-", "-"});
    Finish();
}

} // namespace kelvara::bench
