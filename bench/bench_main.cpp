// kelvara_bench: the library's benchmarks on the simulated HID system.
//
//   kelvara_bench <case> [--quick]
//   kelvara_bench --list
//
// One case per process, so that CPU time and resident memory belong to that
// case alone. scripts/bench.sh runs them all and prints the table.
#include "harness.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelvara::bench::Options;

// A case as the command line knows it: `name` must match the first argument exactly, and `what` is
// only printed by --list.
struct Case {
    const char* name;
    const char* what;
    std::function<void(const Options&)> run;
};

// The table is built on the first call and kept in a static, so the reference stays valid until
// the process ends. The two throughput entries share one function and differ only in the
// controller count their lambdas pass.
const std::vector<Case>& Cases()
{
    using namespace kelvara::bench;
    static const std::vector<Case> cases = {
        {"latency", "inject to touch callback, beside a bare read loop", RunTouchLatency},
        {"throughput1", "reports/s and CPU per report, 1 controller",
         [](const Options& o) { RunThroughput(o, 1); }},
        {"throughput8", "reports/s and CPU per report, 8 controllers",
         [](const Options& o) { RunThroughput(o, 8); }},
        {"idle", "CPU of a running library with 8 controllers and no touches", RunIdle},
        {"enumeration", "hot-plug pass: first, cached, 8 to 64 devices", RunEnumeration},
        {"enumeration_hidraw", "hot-plug pass on the hidraw system over a sysfs in a folder",
         RunHidrawEnumeration},
        {"idle_hidraw", "CPU of a running library holding 8 controllers on the hidraw system",
         RunHidrawIdle},
        {"commands", "SendCommand round trip, alone and 4 threads x 8 controllers", RunCommands},
        {"memory", "resident memory across plug cycles", RunMemory},
        {"replay", "a recording played at speed 0: reports/s to the touch callback", RunReplay},
        {"tool", "kelvara list/get wall time, 1 and 8 controllers; Ctrl-C on monitor",
         RunToolCommands},
    };
    return cases;
}

// Writes to stderr, so stdout carries nothing but rows and listings, and returns 2 as the exit
// code, which tells a wrong command line from the 0 of a case that ran.
int Usage()
{
    std::fprintf(stderr, "usage: kelvara_bench <case> [--quick] | --list | --machine\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string name = argv[1];
    if (name == "--list") {
        for (const Case& c : Cases())
            std::printf("%s\t%s\n", c.name, c.what);
        return 0;
    }
    if (name == "--machine") {
        std::printf("%s\n", kelvara::bench::MachineDescription().c_str());
        return 0;
    }
    Options options;
    // Flags are checked before the case is looked up, so an unknown flag ends in the usage text
    // before any measuring starts.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            options.quick = true;
        else
            return Usage();
    }
    for (const Case& c : Cases()) {
        if (name == c.name) {
            c.run(options);
            return 0;
        }
    }
    // Reached when no entry has the given name.
    return Usage();
}
