// Memory across plug cycles: 8 controllers held, one of them unplugged and
// plugged in again per cycle (the same device, same paths, a fresh firmware
// that answers at once), each change seen by a hot-plug pass. Resident
// memory after the last cycle is set against that after the first.
//
// The passes run back to back on this thread, as the hot-plug thread runs
// them but without its 100 ms period; each arrival still takes its fixed
// pauses (20 ms before the readers start, their own 20 ms start pause, the
// handshake's two 20 ms pauses).
#include "harness.h"

#include "discovery/enumeration.h"
#include "manager/touch_manager.h"

#include <array>
#include <cstdio>

namespace kelvara::bench {

void RunMemory(const Options& options)
{
    const int cycles = Amount(options, 1000, 20);
    constexpr int kControllers = KELVARA_MAX_DEVICES;

    Rig rig;
    std::array<sim::DeviceDescription, kControllers> descriptions;
    std::array<std::unique_ptr<sim::VirtualController>, kControllers> controllers;
    for (int i = 0; i < kControllers; ++i) {
        char instance[32];
        std::snprintf(instance, sizeof instance, "7&%x&0", 0x3b00a10u + 0x1111u * i);
        descriptions[i] = sim::TouchControllerLayout();
        descriptions[i].instanceId = instance;
        controllers[i] = std::make_unique<sim::VirtualController>(rig.Hid(), descriptions[i]);
    }

    auto* manager = new TouchManager(rig.Hid());
    ControllerEnumerator enumerator(rig.Hid());
    _DeviceInfo found[KELVARA_MAX_DEVICES];
    const auto pass = [&] { manager->SyncDeviceList(found, enumerator.FindControllers(found)); };
    pass();

    struct Sample {
        int cycle;
        std::int64_t resident;
        int threads;
        int held;
    };
    std::vector<Sample> samples;
    const Clock::time_point start = Clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const int i = (cycle - 1) % kControllers;
        controllers[i].reset(); // unplugged
        pass();                 // removal
        controllers[i] = std::make_unique<sim::VirtualController>(rig.Hid(), descriptions[i]);
        pass(); // arrival
        if (cycle == 1 || cycle == 10 || cycle == cycles / 10 || cycle == cycles / 2 ||
            cycle == cycles)
            samples.push_back({cycle, ResidentBytes(), ThreadCount(), manager->DeviceCount()});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const std::int64_t growth = last.resident - first.resident;
    const double perCycle = static_cast<double>(growth) / std::max(1, last.cycle - first.cycle);
    for (const Sample& sample : samples)
        std::fprintf(stderr, "cycle %5d: resident %lld KiB, %d threads, %d held\n", sample.cycle,
                     static_cast<long long>(sample.resident / 1024), sample.threads, sample.held);

    const std::string area = "memory, 8 controllers, " + std::to_string(cycles) + " plug cycles";
    Print({area, "resident after the last cycle", Kib(last.resident), Kib(first.resident),
           Ratio(static_cast<double>(last.resident) / static_cast<double>(first.resident)), "-",
           "-"});
    // Flat: less than a quarter of one 2356-byte device record kept per
    // cycle, so that leaking any per-arrival object would show.
    const Sample& warm = samples[std::min<std::size_t>(1, samples.size() - 1)];
    Print({area, "resident, cycle " + std::to_string(warm.cycle) + " to the last",
           Kib(last.resident - warm.resident), "-", "-", "-", "-"});
    Print({area, "growth per cycle", Fixed(perCycle, 0) + " B", "-", "-", "<= 512 B",
           Verdict(perCycle <= 512)});
    Print({area, "threads after the last cycle", std::to_string(last.threads),
           std::to_string(first.threads), "-", "same", Verdict(last.threads == first.threads)});
    Print({area, "controllers held", std::to_string(last.held), "-", "-", "8",
           Verdict(last.held == kControllers)});
    Print({area, "wall time per plug cycle", Micros(seconds / cycles * 1e6), "-", "-", "-", "-"});
    Finish();
}

} // namespace kelvara::bench
