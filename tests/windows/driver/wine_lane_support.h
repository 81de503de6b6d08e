// What the library reports about the virtual controllers inside Wine.
#pragma once

#include <kelvara/kelvara.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvara::wine {

inline constexpr int kTimeout = 1000; // command passes of 1 ms

// Hot-plug and touch events from the library's callbacks.
class Events {
public:
    struct Frame {
        int contactCount = 0;
        std::vector<_TouchPointData> slots;
        std::uint16_t deviceIndex = 0;
    };

    static Events& Instance();

    static void OnHotplug(_DeviceInfo device, bool arrived, const void* userData);
    static void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                        int contactCount, const void* userData);

    // Waits until `ready` holds over the events (checked under the lock).
    bool WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs = 10000);
    std::vector<Frame> Frames();

    // While held, each removal's callback waits (after it was counted): the
    // hot-plug thread makes no pass meanwhile. Wine starts a controller's
    // collections one after another, and a pass that sees only some of them
    // fixes the group's classification until it is gone again; a replug
    // made while the removal is held is seen whole by the next pass.
    void HoldRemovals(bool hold);

    // Read under the lock only (WaitFor's predicate).
    std::vector<_DeviceInfo> arrivals;
    std::vector<_DeviceInfo> removals;
    std::vector<Frame> frames;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdRemovals_ = false;
};

// Starts the library with these callbacks; returns the held records.
std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs = 10000);

// Threads of this process now.
int ThreadCount();

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

} // namespace kelvara::wine
