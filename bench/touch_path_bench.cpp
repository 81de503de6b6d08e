// The input path as an application sees it: latency from a report handed to
// the HID system to the touch callback, throughput and CPU per report, and
// what a running library costs while nothing is touched. Each is measured
// beside a bare read loop on the same simulated HID system: one thread per
// device reading its channel directly, the least any reader can do.
#include "harness.h"
#include "threads.h"

#include "util/text_field.h"
#include "manager/touch_manager.h"

#include <kelvara/sim/touch_frames.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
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
    std::atomic<pid_t> thread{0}; // the thread that stamps

    void Stamp()
    {
        if (thread.load(std::memory_order_relaxed) == 0)
            thread.store(CurrentThreadId(), std::memory_order_relaxed);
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
    std::atomic<pid_t> dispatcher{0};
};

void StampTouch(_DeviceInfo, const _TouchPointData*, int, int contactCount, const void* user)
{
    if (contactCount == 1)
        static_cast<Arrival*>(const_cast<void*>(user))->Stamp();
}

void CountTouch(_DeviceInfo device, const _TouchPointData*, int, int, const void* user)
{
    auto& deliveries = *static_cast<Deliveries*>(const_cast<void*>(user));
    if (deliveries.dispatcher.load(std::memory_order_relaxed) == 0)
        deliveries.dispatcher.store(CurrentThreadId(), std::memory_order_relaxed);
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
              thread.store(CurrentThreadId());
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

    std::atomic<pid_t> thread{0};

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

    std::atomic<pid_t> reader{0}; // the first device's
    std::atomic<pid_t> consumer{0};

private:
    using Packets = std::list<_TouchData>;

    void Read(std::size_t index)
    {
        if (index == 0)
            reader.store(CurrentThreadId());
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
        consumer.store(CurrentThreadId());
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

void Spin()
{
    for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// The library thread that ran longest while `work` ran, other than those
// in `known`: the input reader, while reports stream in.
template <class Work> pid_t BusiestOtherThread(const std::vector<pid_t>& known, Work&& work)
{
    std::vector<pid_t> candidates;
    for (const pid_t thread : ThreadIds()) {
        if (std::find(known.begin(), known.end(), thread) == known.end())
            candidates.push_back(thread);
    }
    std::vector<std::uint64_t> before;
    for (const pid_t thread : candidates)
        before.push_back(ThreadRunNanos(thread));
    work();
    return BusiestThread(candidates, before);
}

// The placements to measure: the nearest and the farthest CPU pair, or
// none (threads where the system puts them) when the process may not use 3.
std::vector<Placement> PlacementsOrUnpinned()
{
    std::vector<Placement> placements = MeasurePlacements();
    for (const Placement& placement : placements)
        std::fprintf(stderr, "placement %s\n", placement.Describe().c_str());
    if (placements.empty()) {
        Placement unpinned;
        unpinned.name = "unpinned";
        placements.push_back(unpinned);
    }
    return placements;
}

void PinPair(pid_t producer, pid_t consumer, const Placement& placement)
{
    if (placement.producer < 0)
        return;
    if (producer != 0)
        PinThread(producer, placement.producer);
    if (consumer != 0)
        PinThread(consumer, placement.consumer);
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
    std::uint64_t sent = 0;
    const auto measure = [&](std::uint64_t count, std::vector<double>* librarySamples,
                             std::vector<double>* bareSamples) {
        for (std::uint64_t k = 0; k < count; ++k) {
            ++sent;
            Clock::time_point at = Clock::now();
            libraryInput.InjectInput(report);
            const double libraryUs = MicrosBetween(at, library.Await(sent));
            at = Clock::now();
            bareInput.InjectInput(report);
            const double bareUs = MicrosBetween(at, bare.Await(sent));
            if (librarySamples != nullptr) {
                librarySamples->push_back(libraryUs);
                bareSamples->push_back(bareUs);
            }
        }
    };
    const pid_t injector = CurrentThreadId();
    const pid_t reader = BusiestOtherThread({injector, loop.thread.load()},
                                            [&] { measure(warmup, nullptr, nullptr); });
    const pid_t dispatcher = library.thread.load();

    for (const Placement& placement : PlacementsOrUnpinned()) {
        PinPair(reader, dispatcher, placement);
        PinPair(loop.thread.load(), 0, placement);
        if (placement.injector >= 0)
            PinThread(injector, placement.injector);
        measure(warmup, nullptr, nullptr);
        std::vector<double> librarySamples;
        std::vector<double> bareSamples;
        librarySamples.reserve(reports);
        bareSamples.reserve(reports);
        measure(reports, &librarySamples, &bareSamples);

        const Summary lib = Summarise(librarySamples);
        const Summary floor = Summarise(bareSamples);
        const std::string area = "touch latency, " + placement.name + " cores (" +
                                 std::to_string(lib.count) + " reports)";
        const std::string key = "touch_latency_" + placement.name + "_";
        Print({area, "inject to touch callback, p50", Micros(lib.p50), Micros(floor.p50),
               Ratio(lib.p50 / floor.p50), "-", "-", key + "p50", lib.p50, "us", floor.p50});
        Print({area, "inject to touch callback, p99", Micros(lib.p99), Micros(floor.p99),
               Ratio(lib.p99 / floor.p99), "<= 100 us, <= 3x bare",
               Verdict(lib.p99 <= 100.0 && lib.p99 <= 3.0 * floor.p99), key + "p99", lib.p99, "us",
               floor.p99});
        Print({area, "inject to touch callback, max", Micros(lib.max), Micros(floor.max),
               Ratio(lib.max / floor.max), "-", "-", key + "max", lib.max, "us", floor.max});
    }
    Finish();
}

void RunThroughput(const Options& options, int controllers)
{
    // Trials alternate between the paths; each row shows the median trial,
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
    // The injecting thread (this one) plays the controllers' side: its CPU
    // time and its allocations are the devices', not the library's.
    ExcludeFromAllocationCount();
    const pid_t injector = CurrentThreadId();

    struct Stream {
        sim::VirtualCollection* input;
        std::atomic<std::uint64_t>* delivered;
    };
    struct Trial {
        double seconds = 0;
        double processCpu = 0;
        double injectorCpu = 0;
        std::uint64_t watchedAllocations = 0;
        std::uint64_t processAllocations = 0;
    };

    // Feeds every device up to its window, spinning briefly while all are
    // full (a sleep would last far longer than it asks and cap the rate),
    // until each has had `perController` reports delivered.
    const auto run = [&](const std::vector<Stream>& streams) {
        std::vector<std::uint64_t> base;
        for (const Stream& stream : streams)
            base.push_back(stream.delivered->load());
        std::vector<std::uint64_t> injected(streams.size(), 0);
        Trial trial;
        const std::uint64_t watchedStart = WatchedAllocations();
        const std::uint64_t processAllocStart = ProcessAllocations();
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
                Spin();
        }
        trial.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        trial.injectorCpu = ThreadCpuSeconds() - threadStart;
        trial.processCpu = ProcessCpuSeconds() - processStart;
        trial.watchedAllocations = WatchedAllocations() - watchedStart;
        trial.processAllocations = ProcessAllocations() - processAllocStart;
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

    const bool one = controllers == 1;
    // One controller: the hand-off's two sides pinned to each placement in
    // turn. Eight: their readers and the dispatcher where the system puts
    // them, as eight readers cannot all sit beside the dispatcher.
    // The host may move virtual CPUs at any time, so the placements are
    // measured afresh before each round of trials, and each pair again after
    // its trials; the rows show the range seen.
    pid_t reader = 0;
    if (one) {
        std::vector<pid_t> known = {injector, loops[0]->thread.load(), handoff.reader.load(),
                                    handoff.consumer.load()};
        run(handoffStreams);
        reader = BusiestOtherThread(known, [&] { run(libraryStreams); });
    } else {
        run(libraryStreams);
    }
    const pid_t dispatcher = library.dispatcher.load();
    WatchAllocations({reader, dispatcher});

    struct Trials {
        std::vector<Trial> bare;
        std::vector<Trial> handoff;
        std::vector<Trial> library;
        std::uint64_t dropped = 0;
        double leastTrip = std::numeric_limits<double>::max();
        double mostTrip = 0;
    };
    std::vector<std::pair<std::string, Trials>> byPlacement;
    const auto trialsOf = [&](const std::string& name) -> Trials& {
        for (auto& [known, trials] : byPlacement) {
            if (known == name)
                return trials;
        }
        byPlacement.emplace_back(name, Trials{});
        return byPlacement.back().second;
    };
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<Placement> placements;
        if (one) {
            placements = PlacementsOrUnpinned();
        } else {
            placements.emplace_back();
            placements.back().name = "unpinned";
        }
        for (const Placement& placement : placements) {
            PinPair(reader, dispatcher, placement);
            PinPair(loops[0]->thread.load(), 0, placement);
            PinPair(handoff.reader.load(), handoff.consumer.load(), placement);
            if (placement.injector >= 0)
                PinThread(injector, placement.injector);
            Trials& into = trialsOf(placement.name);
            // The first time in a placement, the queue may reach a depth it
            // never had, and its stock of nodes grows once: not measured.
            if (trial == 0)
                run(libraryStreams);
            const std::uint64_t droppedBefore = manager.InputQueue().DroppedCount();
            into.bare.push_back(run(bareStreams));
            into.handoff.push_back(run(handoffStreams));
            into.library.push_back(run(libraryStreams));
            into.dropped += manager.InputQueue().DroppedCount() - droppedBefore;
            if (placement.producer >= 0) {
                const double after = RoundTripNs(placement.producer, placement.consumer);
                into.leastTrip = std::min({into.leastTrip, placement.roundTripNs, after});
                into.mostTrip = std::max({into.mostTrip, placement.roundTripNs, after});
                std::fprintf(stderr, "placement %s after its trial: %.0f ns line round trip\n",
                             placement.name.c_str(), after);
            }
        }
    }

    const double total = static_cast<double>(perController) * controllers;
    const std::string what = one ? "1_controller" : std::to_string(controllers) + "_controllers";
    double worstRate = std::numeric_limits<double>::max();
    double worstOwnUs = 0;
    double worstAllocations = 0;
    double worstFloorRate = std::numeric_limits<double>::max();
    double worstFloorOwnUs = 0;
    for (const auto& [name, measured] : byPlacement) {
        const std::vector<Trial>& bareTrials = measured.bare;
        const std::vector<Trial>& handoffTrials = measured.handoff;
        const std::vector<Trial>& libraryTrials = measured.library;
        const std::uint64_t dropped = measured.dropped;
        const int count = static_cast<int>(libraryTrials.size());
        const auto median = [&](const std::vector<Trial>& all, auto value) {
            std::vector<double> values;
            for (const Trial& trial : all)
                values.push_back(value(trial));
            return Summarise(values).p50;
        };
        const auto rate = [&](const Trial& t) { return total / t.seconds; };
        const auto cpu = [&](const Trial& t) { return t.processCpu / total * 1e6; };
        const auto own = [&](const Trial& t) {
            return (t.processCpu - t.injectorCpu) / total * 1e6;
        };
        const auto allocations = [&](const Trial& t) {
            return static_cast<double>(t.watchedAllocations) / total;
        };
        const auto processAllocations = [&](const Trial& t) {
            return static_cast<double>(t.processAllocations) / total;
        };
        const double libRate = median(libraryTrials, rate);
        const double floorRate = median(bareTrials, rate);
        const double handoffRate = median(handoffTrials, rate);
        const double libOwnUs = median(libraryTrials, own);
        const double floorOwnUs = median(bareTrials, own);
        const double handoffOwnUs = median(handoffTrials, own);
        const double libCpuUs = median(libraryTrials, cpu);
        const double floorCpuUs = median(bareTrials, cpu);
        const double libAllocations = median(libraryTrials, allocations);
        const double libProcessAllocations = median(libraryTrials, processAllocations);
        for (int i = 0; i < count; ++i)
            std::fprintf(stderr,
                         "%s trial %d: library %.0f/s %.3f us, bare %.0f/s %.3f us, "
                         "floor %.0f/s %.3f us (CPU per report without the injector), "
                         "%.4f allocations per report\n",
                         name.c_str(), i, rate(libraryTrials[i]), own(libraryTrials[i]),
                         rate(bareTrials[i]), own(bareTrials[i]), rate(handoffTrials[i]),
                         own(handoffTrials[i]), allocations(libraryTrials[i]));
        worstRate = std::min(worstRate, libRate);
        worstOwnUs = std::max(worstOwnUs, libOwnUs);
        worstAllocations = std::max(worstAllocations, libAllocations);
        worstFloorRate = std::min(worstFloorRate, floorRate);
        worstFloorOwnUs = std::max(worstFloorOwnUs, floorOwnUs);

        const std::string trips = measured.mostTrip > 0
                                      ? ", line round trip " + Fixed(measured.leastTrip, 0) + "-" +
                                            Fixed(measured.mostTrip, 0) + " ns"
                                      : "";
        const std::string area = "throughput, " + std::to_string(controllers) +
                                 (one ? " controller, " : " controllers, ") + name + " cores (" +
                                 std::to_string(count) + " x " + Count(total) + " reports" + trips +
                                 ")";
        const std::string key = "throughput_" + what + "_" + name + "_";
        Print({area, "reports per second", Count(libRate) + "/s", Count(floorRate) + "/s",
               Ratio(libRate / floorRate), one ? ">= 2 M/s" : ">= 4 M/s",
               Verdict(libRate >= (one ? 2e6 : 4e6)), key + "reports_per_second", libRate,
               "reports/s", floorRate});
        Print({area, "library CPU per report (devices' thread apart)", Micros(libOwnUs),
               Micros(floorOwnUs), Ratio(libOwnUs / floorOwnUs), one ? "<= 0.5 us" : "-",
               one ? Verdict(libOwnUs <= 0.5) : "-", key + "library_cpu_per_report", libOwnUs, "us",
               floorOwnUs});
        Print({area, "process CPU per report (devices' thread included)", Micros(libCpuUs),
               Micros(floorCpuUs), Ratio(libCpuUs / floorCpuUs), "-", "-",
               key + "process_cpu_per_report", libCpuUs, "us", floorCpuUs});
        Print({area, "reports per second, beside the design floor", Count(libRate) + "/s",
               Count(handoffRate) + "/s", Ratio(libRate / handoffRate), "-", "-",
               key + "reports_per_second_beside_floor", libRate, "reports/s", handoffRate});
        Print({area, "library CPU per report, beside the design floor", Micros(libOwnUs),
               Micros(handoffOwnUs), Ratio(libOwnUs / handoffOwnUs), "-", "-",
               key + "library_cpu_per_report_beside_floor", libOwnUs, "us", handoffOwnUs});
        Print({area, "allocations per report, reader and dispatcher", Fixed(libAllocations, 4), "-",
               "-", "0", Verdict(libAllocations == 0), key + "allocations_per_report",
               libAllocations, "allocations"});
        Print({area, "allocations per report, whole library", Fixed(libProcessAllocations, 4), "-",
               "-", "-", "-", key + "process_allocations_per_report", libProcessAllocations,
               "allocations"});
        Print({area, "reports dropped", std::to_string(dropped), "-", "-", "0",
               Verdict(dropped == 0), key + "reports_dropped", static_cast<double>(dropped),
               "reports"});
    }

    // The figures the targets are read from: the worse placement's.
    const std::string area = "throughput, " + std::to_string(controllers) +
                             (one ? " controller" : " controllers") + ", worse placement";
    Print({area, "reports per second", Count(worstRate) + "/s", Count(worstFloorRate) + "/s",
           Ratio(worstRate / worstFloorRate), one ? ">= 2 M/s" : ">= 4 M/s",
           Verdict(worstRate >= (one ? 2e6 : 4e6)), "throughput_" + what, worstRate, "reports/s",
           worstFloorRate});
    Print({area, "library CPU per report", Micros(worstOwnUs), Micros(worstFloorOwnUs),
           Ratio(worstOwnUs / worstFloorOwnUs), one ? "<= 0.5 us" : "-",
           one ? Verdict(worstOwnUs <= 0.5) : "-", "library_cpu_per_report_" + what, worstOwnUs,
           "us", worstFloorOwnUs});
    Print({area, "allocations per report", Fixed(worstAllocations, 4), "-", "-", "0",
           Verdict(worstAllocations == 0),
           one ? std::string("allocations_per_report") : "allocations_per_report_" + what,
           worstAllocations, "allocations"});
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
