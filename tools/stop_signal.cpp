#include "stop_signal.h"

#include <atomic>
#include <csignal>

namespace kelvara::tool {

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void RequestStop(int) { stopRequested.store(true, std::memory_order_relaxed); }

void Catch(int signalNumber)
{
#if defined(_WIN32)
    std::signal(signalNumber, RequestStop); // reset to the default on delivery
#else
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // the second signal takes its default course
    sigaction(signalNumber, &action, nullptr);
#endif
}

} // namespace

void CatchStopSignals()
{
    Catch(SIGINT);
    Catch(SIGTERM);
}

bool StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

} // namespace kelvara::tool
