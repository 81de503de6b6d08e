/*
 * Keeps one flag under a mutex, not a count of holders, so that each successful raise of the
 * system timer is lowered once.
 */
#include "platform/fine_timer.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <timeapi.h>
#endif

namespace kelvara::platform {

namespace {

#if defined(_WIN32)
constexpr UINT kPeriodMs = 1;
bool Raise() { return ::timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR; }
void Lower() { ::timeEndPeriod(kPeriodMs); }
#else
bool Raise() { return true; }
void Lower() {}
#endif

} // namespace

void FineTimer::Hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused raise leaves held_ false: Release then lowers nothing, and a later Hold tries
    // again.
    if (!held_)
        held_ = Raise();
}

void FineTimer::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_)
        Lower();
    held_ = false;
}

bool FineTimer::Held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

} // namespace kelvara::platform
