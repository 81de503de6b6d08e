#include "threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kelvara::bench {

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::vector<pid_t> ThreadIds()
{
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (const dirent* entry = ::readdir(dir)) {
        const int id = std::atoi(entry->d_name);
        if (id > 0)
            ids.push_back(static_cast<pid_t>(id));
    }
    ::closedir(dir);
    return ids;
}

std::uint64_t ThreadRunNanos(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    std::uint64_t nanos = 0;
    stat >> nanos;
    return nanos;
}

bool PinThread(pid_t thread, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(thread, sizeof set, &set) == 0;
}

pid_t BusiestThread(const std::vector<pid_t>& candidates, const std::vector<std::uint64_t>& before)
{
    pid_t busiest = 0;
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < candidates.size() && i < before.size(); ++i) {
        const std::uint64_t ran = ThreadRunNanos(candidates[i]) - before[i];
        if (ran > most) {
            most = ran;
            busiest = candidates[i];
        }
    }
    return busiest;
}

std::string Placement::Describe() const
{
    char text[160];
    std::snprintf(text, sizeof text, "%s: CPUs %d -> %d (injector %d), %.0f ns line round trip",
                  name.c_str(), producer, consumer, injector, roundTripNs);
    return text;
}

namespace {

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Nanoseconds for a cache line to go from `a` to `b` and back: the least of
// a few runs, so that a run the host interrupted counts for nothing.
} // namespace

double RoundTripNs(int a, int b)
{
    constexpr int kTrips = 1000;
    constexpr int kRuns = 3;
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        alignas(64) std::atomic<int> line{-1};
        std::thread echo([&] {
            PinThread(CurrentThreadId(), b);
            line.store(0, std::memory_order_release);
            for (int i = 0; i < kTrips; ++i) {
                while (line.load(std::memory_order_acquire) != 2 * i + 1)
                    Pause();
                line.store(2 * i + 2, std::memory_order_release);
            }
        });
        double nanos = 0;
        std::thread serve([&] {
            PinThread(CurrentThreadId(), a);
            while (line.load(std::memory_order_acquire) != 0)
                Pause();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kTrips; ++i) {
                line.store(2 * i + 1, std::memory_order_release);
                while (line.load(std::memory_order_acquire) != 2 * i + 2)
                    Pause();
            }
            nanos =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count();
        });
        serve.join();
        echo.join();
        best = std::min(best, nanos / kTrips);
    }
    return best;
}

std::vector<Placement> MeasurePlacements()
{
    // The CPUs the process was given, as the first call found them: by the
    // next call the calling thread may be pinned to one.
    static const std::vector<int> cpus = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        std::vector<int> found;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &allowed))
                    found.push_back(cpu);
            }
        }
        return found;
    }();
    if (cpus.size() < 3)
        return {};
    const std::size_t n = cpus.size();
    std::vector<std::vector<double>> trip(n, std::vector<double>(n, 0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j)
            trip[i][j] = trip[j][i] = RoundTripNs(cpus[i], cpus[j]);
    }
    const auto make = [&](const char* name, std::size_t i, std::size_t j) {
        Placement placement;
        placement.name = name;
        placement.producer = cpus[i];
        placement.consumer = cpus[j];
        placement.roundTripNs = trip[i][j];
        // The device side next to the reader, as a device's interrupt is
        // taken near the thread that reads it.
        double nearest = std::numeric_limits<double>::max();
        for (std::size_t k = 0; k < n; ++k) {
            if (k != i && k != j && trip[i][k] < nearest) {
                nearest = trip[i][k];
                placement.injector = cpus[k];
            }
        }
        return placement;
    };
    // Near: the closest pair. Far: the reader on a CPU that has a close
    // neighbour for the devices' thread (so that the devices' side is as
    // quick as in the near placement), the dispatcher as far from it as any.
    std::size_t nearI = 0, nearJ = 1;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (trip[i][j] < trip[nearI][nearJ]) {
                nearI = i;
                nearJ = j;
            }
        }
    }
    const double close = 1.5 * trip[nearI][nearJ];
    std::size_t farI = nearI, farJ = nearJ;
    for (std::size_t i = 0; i < n; ++i) {
        bool hasNeighbour = false;
        for (std::size_t k = 0; k < n; ++k)
            hasNeighbour = hasNeighbour || (k != i && trip[i][k] <= close);
        for (std::size_t j = 0; j < n && hasNeighbour; ++j) {
            if (j != i && trip[i][j] > trip[farI][farJ]) {
                farI = i;
                farJ = j;
            }
        }
    }
    std::vector<Placement> placements = {make("near", nearI, nearJ)};
    if (trip[farI][farJ] > 1.25 * trip[nearI][nearJ])
        placements.push_back(make("far", farI, farJ));
    return placements;
}

} // namespace kelvara::bench
