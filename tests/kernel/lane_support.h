// The kernel lane's helpers: virtual controllers on /dev/uhid, their hidraw
// nodes, and what the library reports about them.
#pragma once

#include <kelvara/kelvara.h>
#include <kelvara/sim/uhid.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::lane {

inline constexpr int kTimeout = 500; // command passes of 1 ms

// A controller layout with its own serial number, so that its node can be
// told from the others.
sim::UhidOptions ControllerOptions(const std::string& serial);

// The hidraw node ("hidraw0") of the device with this serial number, once it
// is there (waits up to timeoutMs); empty when it did not come.
std::string WaitForNode(const std::string& serial, int timeoutMs = 5000);
// Waits until no node has this serial number.
bool WaitForNodeGone(const std::string& serial, int timeoutMs = 5000);
// Files of hidraw nodes this process has open.
int OpenNodeFiles();
// Waits until this process has no hidraw node open (the library let go of a
// removed device's files).
bool WaitForNoOpenNode(int timeoutMs = 5000);
// The kernel's copy of a node's report descriptor, and its driver's name.
std::vector<std::uint8_t> KernelDescriptor(const std::string& node);
std::string DriverOf(const std::string& node);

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
    bool WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs = 5000);

    // Read under the lock only (WaitFor's predicate, or Snapshot).
    std::vector<_DeviceInfo> arrivals;
    std::vector<_DeviceInfo> removals;
    std::vector<Frame> frames;

    std::vector<Frame> Frames();
    // When the touch callback of frame `index` began.
    std::chrono::steady_clock::time_point Stamp(std::size_t index);
    // Every touch callback first waits while this holds.
    void HoldTouches(bool hold);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdTouches_ = false;
    std::vector<std::chrono::steady_clock::time_point> stamps_;
};

// Starts the library with the lane's callbacks; returns the held records.
std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs = 10000);

// Threads of this process now.
int ThreadCount();

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

} // namespace kelvara::lane
