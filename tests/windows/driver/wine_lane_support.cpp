/*
 * Records the library's hot-plug and touch callbacks in one process-wide store on which a test
 * thread can wait. The callbacks append under one mutex and then wake the waiters, whose
 * predicates read the vectors under that same mutex. StartLibrary hands these callbacks to the
 * library and polls until enough controllers are held. A hold has to be set before the removal it
 * is meant to catch.
 */
#include "wine_lane_support.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kelvara::wine {

Events& Events::Instance()
{
    static Events events;
    return events;
}

void Events::OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    Events& self = Instance();
    std::unique_lock<std::mutex> lock(self.mutex_);
    (arrived ? self.arrivals : self.removals).push_back(device);
    self.changed_.notify_all();
    // The wait gives up the mutex, so WaitFor can see the removal just recorded while this thread
    // is parked. It has no time-out: only HoldRemovals(false) lets the callback return.
    if (!arrived)
        self.changed_.wait(lock, [&] { return !self.holdRemovals_; });
}

void Events::OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                     int contactCount, const void*)
{
    Events& self = Instance();
    Frame frame;
    frame.contactCount = contactCount;
    frame.deviceIndex = device.deviceIndex;
    // Without points the frame is still recorded, with empty slots.
    if (points != nullptr && slotCount > 0)
        frame.slots.assign(points, points + slotCount);
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.frames.push_back(std::move(frame));
    }
    self.changed_.notify_all();
}

bool Events::WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return ready(*this); });
}

std::vector<Events::Frame> Events::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames;
}

void Events::HoldRemovals(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdRemovals_ = hold;
    }
    changed_.notify_all();
}

std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs)
{
    std::vector<_DeviceInfo> devices(8);
    InitTouch(devices.data(), static_cast<int>(devices.size()), &Events::OnTouch,
              &Events::OnHotplug, nullptr);
    // A time-out is not reported: the caller gets the records held by then and must check how
    // many.
    WaitUntil([&] { return GetTouchDeviceCount() >= expected; }, timeoutMs);
    const int count = GetTouchDeviceInfos(devices.data(), static_cast<int>(devices.size()));
    devices.resize(static_cast<std::size_t>(std::max(count, 0)));
    return devices;
}

int ThreadCount()
{
    // A thread snapshot covers the whole system whatever process id is given, hence the owner test
    // below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self;
    CloseHandle(snapshot);
    return count;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the clock, so even a zero time-out tries the condition once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kelvara::wine
