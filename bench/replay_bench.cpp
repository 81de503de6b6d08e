// A recording played into the library as fast as it reads (speed 0): touch
// reports per second from the recorded controller's player to the touch
// callback, none dropped.
#include "harness.h"

#include "manager/touch_manager.h"

#include <kelvara/sim/replay.h>
#include <kelvara/sim/touch_frames.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace kelvara::bench {

namespace {

// Runs on across trials and is not reset, so each trial measures the difference from its own
// starting value.
std::atomic<std::uint64_t> framesDelivered{0};

void CountFrame(_DeviceInfo, const _TouchPointData*, int, int, const void*)
{
    // Relaxed is enough: the count carries no other data from the calling thread to the one that
    // polls it.
    framesDelivered.fetch_add(1, std::memory_order_relaxed);
}

// One finger down, then `moves` one-report frames, as a long drag records.
sim::Recording LongDrag(std::uint64_t moves)
{
    // Event 0 puts the finger down and the rest move it, so `moves` of 1,000,000 gives 1,000,001
    // events.
    sim::Recording recording;
    const sim::DeviceDescription layout = sim::TouchControllerLayout();
    recording.attributes = layout.attributes;
    for (const sim::CollectionDescription& collection : layout.collections)
        recording.collections.push_back({collection.caps, ""});
    recording.events.reserve(moves + 1);
    for (std::uint64_t i = 0; i <= moves; ++i) {
        // x stays within 100 to 30099 and so fits 16 bits: i = 29999 gives 30099, i = 30000 starts
        // again at 100. Neighbouring frames always differ in position.
        const auto x = static_cast<std::uint16_t>(100 + i % 30000);
        recording.events.push_back(
            {i * 1000, sim::kInputCollection, sim::RecordedDirection::Input,
             sim::BuildTouchFrame({{0, i == 0 ? sim::kStatusToggle : sim::kStatusMove, x, 500}})
                 .front()});
    }
    return recording;
}

} // namespace

void RunReplay(const Options& options)
{
    const int trials = Amount(options, 5, 1);
    const std::uint64_t reports = Amount<std::uint64_t>(options, 1'000'000, 20'000);
    Rig rig;
    // Each trial's controller is plugged in before the library starts or
    // found by its hot-plug thread; the first one is there at the start.
    auto first = std::make_unique<sim::RecordedController>(
        rig.Hid(), LongDrag(reports), sim::ReplayOptions{.speed = 0, .recordedPaths = false});
    auto* manager = new TouchManager(rig.Hid());
    manager->Start(CountFrame, nullptr, nullptr);

    std::vector<double> rates;
    std::unique_ptr<sim::RecordedController> replay = std::move(first);
    for (int trial = 0; trial < trials; ++trial) {
        // Empty from the second trial on, since each trial ends by destroying its controller.
        if (!replay)
            replay = std::make_unique<sim::RecordedController>(
                rig.Hid(), LongDrag(reports),
                sim::ReplayOptions{.speed = 0, .recordedPaths = false});
        // A controller that does not arrive ends the run; the median is then taken over the trials
        // already finished.
        if (!replay->Controller().WaitForArrival(std::chrono::seconds(10))) {
            std::fprintf(stderr, "replay: the controller did not arrive\n");
            break;
        }
        // Read before Play(), so that no frame of this trial falls into the starting value.
        const std::uint64_t before = framesDelivered.load();
        const Clock::time_point start = Clock::now();
        replay->Play();
        const bool played = replay->WaitUntilPlayed(std::chrono::seconds(60));
        // The player finishing does not mean the callback has seen the last frame, so wait for the
        // count too. The 60 s run from `start`, shared with the wait above. A lost frame keeps the
        // loop going to that limit: about 1,000,000 frames over 60 s is some 16,700/s, far below
        // the target.
        while (framesDelivered.load() - before < replay->ReportsToPlay() &&
               Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::uint64_t delivered = framesDelivered.load() - before;
        std::fprintf(stderr, "replay trial %d: %llu of %zu frames in %.3f s%s\n", trial,
                     static_cast<unsigned long long>(delivered), replay->ReportsToPlay(), seconds,
                     played ? "" : " (not played to its end)");
        rates.push_back(static_cast<double>(delivered) / seconds);
        replay->Controller().Unplug();
        // Removal is awaited before the next trial plugs in a controller of the same layout.
        replay->Controller().WaitForRemoval(std::chrono::seconds(10));
        replay.reset();
    }
    std::sort(rates.begin(), rates.end());
    // Five rates give index 2, the middle one; an even number gives the upper of the two middle
    // ones. With no rates the median is 0, which misses the target.
    const double median = rates.empty() ? 0 : rates[rates.size() / 2];
    const std::string area = "replay, speed 0 (" + Count(static_cast<double>(reports)) +
                             " one-report frames, median of " + std::to_string(rates.size()) + ")";
    Print({area, "reports per second, player to touch callback", Count(median) + "/s", "-", "-",
           ">= 1 M/s", Verdict(median >= 1e6), "replay_reports_per_second", median, "reports/s"});
    Finish();
}

} // namespace kelvara::bench
