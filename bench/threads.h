// Where the benchmark's threads run, what they cost, and what they allocate.
//
// The figures of a reader thread handing reports to a dispatcher thread
// depend on whether the two run on cores that share a cache: on a virtual
// machine that shows one cache for all its CPUs, two vCPUs may still sit on
// different dies of the host. The cases therefore measure the round trip of
// a cache line between CPU pairs, pick the nearest and the farthest pair,
// and pin the threads to each in turn.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::bench {

// The kernel's id of the calling thread.
pid_t CurrentThreadId();
// The threads of this process.
std::vector<pid_t> ThreadIds();
// Time the thread has run on a CPU, in nanoseconds (0 when it is gone).
std::uint64_t ThreadRunNanos(pid_t thread);
// Pins a thread of this process to one CPU; false when refused.
bool PinThread(pid_t thread, int cpu);
// The thread of `candidates` that ran longest since `before` was taken
// (ThreadRunNanos of each, same order), or 0.
pid_t BusiestThread(const std::vector<pid_t>& candidates, const std::vector<std::uint64_t>& before);

// Two CPUs for the two sides of a hand-off and one for the thread that
// plays the devices, with the measured round trip of a cache line between
// the first two.
struct Placement {
    std::string name; // "near", "far"
    int producer = -1;
    int consumer = -1;
    int injector = -1;
    double roundTripNs = 0;
    std::string Describe() const; // "near: CPUs 3 -> 5 (injector 4), 96 ns line round trip"
};

// Nanoseconds for a cache line to go from CPU `a` to `b` and back.
double RoundTripNs(int a, int b);

// The nearest and the farthest pair among the CPUs this process may use;
// one placement when fewer than 3 CPUs are allowed or every pair is alike
// (within 25 %): then both would measure the same.
std::vector<Placement> MeasurePlacements();

// Allocations (operator new) by the threads being watched, counted from the
// start of the process. Watch up to 4 threads; a 0 id stops watching.
void WatchAllocations(const std::vector<pid_t>& threads);
// Called by operator new.
void CountAllocation();
std::uint64_t WatchedAllocations();
// Allocations by every thread except the one that called ExcludeFromAllocationCount.
std::uint64_t ProcessAllocations();
void ExcludeFromAllocationCount();

} // namespace kelvara::bench
