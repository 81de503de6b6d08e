// The Linux backend's own rows: the hot-plug pass and a running library's
// idle on the hidraw system, over a sysfs and a /dev laid out in a folder
// the way Linux shows hidraw nodes (the Linux backend tests' tree). The
// controllers' nodes in that /dev are FIFOs: they open, poll and read like
// a device that sends nothing.
#include "harness.h"
#include "threads.h"

#include "unit/linux_sysfs_tree.h"

#include "discovery/enumeration.h"
#include "manager/touch_manager.h"
#include "platform/linux/hidraw_system.h"

#include <kelvara/sim/uhid.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kelvara::bench {

namespace {

constexpr int kControllers = KELVARA_MAX_DEVICES;
// The 8 controllers are part of the 32, which leaves 24 other nodes.
constexpr int kNodes = 32;

// Numbers the collections from 1, since report id 0 is reserved in HID: a keyboard with three
// collections gets the ids 1, 2 and 3.
std::vector<std::uint8_t> DescriptorOf(const sim::DeviceDescription& layout)
{
    std::vector<std::uint8_t> ids;
    for (std::size_t i = 0; i < layout.collections.size(); ++i)
        ids.push_back(static_cast<std::uint8_t>(i + 1));
    return sim::BuildUhidDescriptor(layout, ids).bytes;
}

// 8 controllers on nodes 0 to 7, then other devices up to `nodes`.
void LayOut(testing::FakeSysfs& sysfs, int nodes, bool fifoControllers)
{
    // The controllers share one layout, so their descriptor is built once and copied into each
    // node.
    const sim::DeviceDescription controller = sim::TouchControllerLayout();
    const std::vector<std::uint8_t> controllerDescriptor =
        sim::BuildUhidDescriptor(controller, sim::ControllerReportIds()).bytes;
    for (int i = 0; i < nodes; ++i) {
        testing::FakeHidrawNode node;
        // Number and sequence both follow i, so no two nodes share either: node 0 has sequence
        // 0x40 and node 31 has 0x5F.
        node.number = static_cast<unsigned>(i);
        node.sequence = static_cast<std::uint32_t>(0x40 + i);
        if (i < kControllers) {
            node.vendorId = controller.attributes.vendorId;
            node.productId = controller.attributes.productId;
            node.manufacturer = "Kelvara";
            node.product = "Touch Controller";
            // The serials KV-0 to KV-7 tell apart controllers that are otherwise alike.
            node.serial = "KV-" + std::to_string(i);
            node.descriptor = controllerDescriptor;
        } else {
            // The index is also the shape's serial, so with 32 nodes the indexes 8 to 31 give six
            // devices of each of the four shapes.
            const sim::DeviceDescription other = UnrelatedDescription(i);
            node.vendorId = other.attributes.vendorId;
            node.productId = other.attributes.productId;
            node.descriptor = DescriptorOf(other);
        }
        sysfs.Add(node);
        // mkfifo fails if the name exists, so whatever stands there is removed first. A failure
        // ends the process, because the idle numbers would otherwise be taken with controllers
        // missing.
        if (fifoControllers && i < kControllers) {
            const std::string dev = sysfs.DevRoot() + "/" + testing::FakeSysfs::Name(node.number);
            std::filesystem::remove(dev);
            if (::mkfifo(dev.c_str(), 0600) != 0) {
                std::perror("mkfifo");
                std::exit(1);
            }
        }
    }
}

// Voluntary context switches of every thread of the process: each is a
// thread that went to sleep, and so woke before.
std::uint64_t Sleeps()
{
    // Adds up counters that run since each thread began, so a caller needs the difference of two
    // calls. A thread that ends before its file is opened adds nothing.
    std::uint64_t total = 0;
    for (const pid_t thread : ThreadIds()) {
        std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // The match must begin at position 0, which keeps out the
            // "nonvoluntary_ctxt_switches:" line. The label is 24 characters long, and stoull
            // skips the blanks after it.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stoull(line.substr(24));
        }
    }
    return total;
}

} // namespace

void RunHidrawEnumeration(const Options& options)
{
    // The nodes are not replaced by FIFOs here, as this case runs no library that would hold the
    // controllers open.
    testing::FakeSysfs sysfs;
    LayOut(sysfs, kNodes, false);
    const auto system =
        std::make_shared<platform::hidraw::HidrawSystem>(sysfs.SysRoot(), sysfs.DevRoot());
    // The walk a listing did before the kernel's word was heeded: a system
    // that has every listing walk the class folder and stat each node.
    platform::hidraw::ListingTimes always;
    // This is the only setting in which the two systems differ, and both read the same folders, so
    // the gap between them is the cost of the walk.
    always.walkAtLeastEvery = std::chrono::milliseconds(0);
    const auto walking =
        std::make_shared<platform::hidraw::HidrawSystem>(sysfs.SysRoot(), sysfs.DevRoot(), always);

    // Used for both listings and both cached passes, so each pair is compared over equally many
    // samples.
    const int runs = Amount(options, 20000, 200);
    std::vector<std::string> paths;
    // One listing outside the timing, here and for the other system below, keeps the work of a
    // first call out of the samples.
    walking->ListPaths(paths);
    const Summary walk = Time(runs, [&] { walking->ListPaths(paths); });
    system->ListPaths(paths);
    const Summary listing = Time(runs, [&] { system->ListPaths(paths); });

    _DeviceInfo found[KELVARA_MAX_DEVICES];
    int foundCount = 0;
    // A first pass: a system that has read no node yet.
    const Summary first = Time(Amount(options, 200, 10), [&] {
        // The system and the enumerator are made inside the timed call, so nothing is remembered
        // from the run before. Their construction is therefore part of the first-pass figure.
        ControllerEnumerator fresh(
            std::make_shared<platform::hidraw::HidrawSystem>(sysfs.SysRoot(), sysfs.DevRoot()));
        foundCount = fresh.FindControllers(found);
    });
    ControllerEnumerator enumerator(system);
    // Fills the enumerator's cache before the timing, and before the walk counter is read, so that
    // `walks` covers the timed passes alone.
    enumerator.FindControllers(found);
    const std::uint64_t walksBefore = system->Walks();
    const Summary cached = Time(runs, [&] { enumerator.FindControllers(found); });
    const std::uint64_t walks = system->Walks() - walksBefore;
    // The same enumerator code over the walking system gives the baseline for the cached rows.
    ControllerEnumerator walkingEnumerator(walking);
    walkingEnumerator.FindControllers(found);
    const Summary cachedWalking = Time(runs, [&] { walkingEnumerator.FindControllers(found); });

    const std::string area = "hot-plug pass on hidraw, 8 controllers + " +
                             std::to_string(kNodes - kControllers) + " other nodes";
    // The rows of these two cases carry explicit names, so rewording an area or a metric does not
    // change what scripts look up.
    Print({area, "controllers found", std::to_string(foundCount), "-", "-", "8",
           Verdict(foundCount == kControllers), "hidraw_controllers_found",
           static_cast<double>(foundCount), "controllers"});
    // The baseline is a bare listing that walks, not another first pass, so the ratio shows what
    // opening and classifying add to it.
    Print({area, "first pass (p50), beside a listing that walks", Micros(first.p50),
           Micros(walk.p50), Ratio(first.p50 / walk.p50), "-", "-", "hidraw_first_pass", first.p50,
           "us", walk.p50});
    Print({area, "cached pass (p50), beside one that walks the folder", Micros(cached.p50),
           Micros(cachedWalking.p50), Ratio(cached.p50 / cachedWalking.p50), "<= 10 us",
           Verdict(cached.p50 <= 10.0), "hidraw_cached_pass", cached.p50, "us", cachedWalking.p50});
    Print({area, "cached pass (p99), beside one that walks the folder", Micros(cached.p99),
           Micros(cachedWalking.p99), Ratio(cached.p99 / cachedWalking.p99), "-", "-",
           "hidraw_cached_pass_p99", cached.p99, "us", cachedWalking.p99});
    Print({area, "listing (p50), beside one that walks the folder", Micros(listing.p50),
           Micros(walk.p50), Ratio(listing.p50 / walk.p50), "-", "-", "hidraw_listing", listing.p50,
           "us", walk.p50});
    // Counts walks over timed passes: 0/20000 means that no timed pass needed one.
    Print({area, "cached passes that walked the folder",
           std::to_string(walks) + "/" + std::to_string(runs), "-", "-", "-", "-",
           "hidraw_cached_pass_walks", static_cast<double>(walks), "passes"});
    Finish();
}

void RunHidrawIdle(const Options& options)
{
    // A longer window evens out rare wake-ups; the quick run only shows that the case works.
    const auto window =
        Amount(options, std::chrono::milliseconds(10000), std::chrono::milliseconds(1000));
    testing::FakeSysfs* sysfs = new testing::FakeSysfs; // outlives the running library
    LayOut(*sysfs, kNodes, true);
    const auto system =
        std::make_shared<platform::hidraw::HidrawSystem>(sysfs->SysRoot(), sysfs->DevRoot());
    // Never deleted, as Finish ends the process with the manager's threads still running.
    auto* manager = new TouchManager(system);
    manager->Start(nullptr, nullptr, nullptr);
    // The arrivals are over when Start returns; their handshakes get no
    // answer from a FIFO and give up. Wait until that is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(Amount(options, 3000, 1000)));

    // Listed after the wait, so threads that ended during the start are not in it. `ranBefore`
    // follows the same order, and the loop after the window pairs the two by index.
    const std::vector<pid_t> threads = ThreadIds();
    std::vector<std::uint64_t> ranBefore;
    for (const pid_t thread : threads)
        ranBefore.push_back(ThreadRunNanos(thread));
    // The counters that need many /proc reads are taken before the CPU clock starts, so that
    // reading them is not charged to the library.
    const std::uint64_t sleepsStart = Sleeps();
    const std::uint64_t walksStart = system->Walks();
    const double cpuStart = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(window);
    // CPU time is read first after the window, for the same reason: the reads for Sleeps and the
    // thread times come after it.
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t sleeps = Sleeps() - sleepsStart;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // Nanoseconds become microseconds per second of the window: 5,000,000 ns over 10 s are 500
        // us a second. Threads that did not run are left out, and these lines go to stderr, away
        // from the rows.
        const std::uint64_t ran = ThreadRunNanos(threads[i]) - ranBefore[i];
        if (ran > 0)
            std::fprintf(stderr, "thread %d ran %.0f us a second\n", static_cast<int>(threads[i]),
                         static_cast<double>(ran) / 1e3 / seconds);
    }
    const std::uint64_t walks = system->Walks() - walksStart;
    // Relative to one core, so several busy threads could exceed 100. For example, 0.004 s of CPU
    // over 10 s are 0.04 %, which is within the target.
    const double percent = 100.0 * cpu / seconds;

    const std::string area = "idle on hidraw, " + std::to_string(manager->DeviceCount()) +
                             " controllers held, " + std::to_string(kNodes) + " nodes (" +
                             Fixed(seconds, 1) + " s)";
    // The verdict also needs all 8 controllers held, because a library that holds fewer has less
    // to do and could meet the limit for that reason alone.
    Print({area, "process CPU, % of one core", Percent(percent), "-", "-", "<= 0.05 %",
           Verdict(percent <= 0.05 && manager->DeviceCount() == kControllers),
           "hidraw_idle_cpu_percent", percent, "%"});
    // The same measurement in time: 0.004 s over 10 s are 400 us a second.
    Print({area, "process CPU per second", Micros(cpu / seconds * 1e6), "-", "-", "-", "-",
           "hidraw_idle_cpu_per_second", cpu / seconds * 1e6, "us"});
    // Covers the whole process, so this thread's own sleep through the window is counted too.
    Print({area, "thread wake-ups per second", Fixed(static_cast<double>(sleeps) / seconds, 1), "-",
           "-", "-", "-", "hidraw_idle_wakeups_per_second", static_cast<double>(sleeps) / seconds,
           "wakeups/s"});
    Print({area, "hot-plug passes that walked the folder, per second",
           Fixed(static_cast<double>(walks) / seconds, 1), "-", "-", "-", "-",
           "hidraw_idle_walks_per_second", static_cast<double>(walks) / seconds, "walks/s"});
    // Includes the main thread, which belongs to the benchmark and not to the library.
    Print({area, "threads", std::to_string(ThreadCount()), "-", "-", "-", "-",
           "hidraw_idle_threads", static_cast<double>(ThreadCount()), "threads"});
    Finish();
}

} // namespace kelvara::bench
