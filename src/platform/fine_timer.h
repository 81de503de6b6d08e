// The system timer at 1 ms while the library runs. On Windows a 1 ms sleep
// or wait otherwise lasts up to a whole default tick (15.6 ms), which would
// stretch every polling pass and time-out of the library; timeBeginPeriod(1)
// is held from start to stop. Elsewhere the timer is fine already.
#pragma once

#include <mutex>

namespace kelvara::platform {

class FineTimer {
public:
    FineTimer() = default;
    ~FineTimer() { Release(); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;

    // Both may be called any number of times; only the first Hold after a
    // Release (or the start) and the first Release after a Hold act.
    void Hold();
    void Release();
    bool Held() const;

private:
    mutable std::mutex mutex_;
    bool held_ = false;
};

} // namespace kelvara::platform
