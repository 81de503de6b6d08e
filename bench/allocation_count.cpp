// Counts the allocations of the benchmark process: every operator new goes
// through here. Kept apart from code that allocates, so that the compiler
// pairs no inlined allocation with these functions.
#include "threads.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace kelvara::bench {

namespace {

std::array<std::atomic<pid_t>, 4> watched{};
std::atomic<std::uint64_t> watchedCount{0};
std::atomic<std::uint64_t> processCount{0};
thread_local pid_t ownId = 0;
thread_local bool excluded = false;

} // namespace

void CountAllocation()
{
    if (excluded)
        return;
    processCount.fetch_add(1, std::memory_order_relaxed);
    if (ownId == 0)
        ownId = CurrentThreadId();
    for (const auto& id : watched) {
        if (id.load(std::memory_order_relaxed) == ownId) {
            watchedCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

void WatchAllocations(const std::vector<pid_t>& threads)
{
    for (std::size_t i = 0; i < watched.size(); ++i)
        watched[i].store(i < threads.size() ? threads[i] : 0, std::memory_order_relaxed);
}

std::uint64_t WatchedAllocations() { return watchedCount.load(std::memory_order_relaxed); }

std::uint64_t ProcessAllocations() { return processCount.load(std::memory_order_relaxed); }

void ExcludeFromAllocationCount() { excluded = true; }

} // namespace kelvara::bench

// Every allocation of the benchmark process goes through here, so that the
// cases can count the allocations of the threads they watch.
void* operator new(std::size_t size)
{
    kelvara::bench::CountAllocation();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    kelvara::bench::CountAllocation();
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* memory = nullptr;
    if (::posix_memalign(&memory, align, size == 0 ? 1 : size) == 0)
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
