// The library's events on their way to Python. The library's threads call
// the callbacks here; they copy what they receive into a bounded queue and
// count what was delivered, without the interpreter's lock. Python takes the
// events out on its own threads.
#pragma once

#include <kelvara/kelvara.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::python {

enum class EventKind { Arrival, Removal, Frame, Raw };

struct Event {
    EventKind kind = EventKind::Arrival;
    _DeviceInfo device{};
    // Frame: the slots of the contacts in the frame (state not NONE), in
    // contact id order, and the counts the library gave.
    std::vector<_TouchPointData> contacts;
    int contactCount = 0;
    int slotCount = 0;
    // Raw: the report.
    std::array<std::uint8_t, KELVARA_REPORT_SIZE> data{};
    std::size_t length = 0;
};

// What the library has handed over for one controller, by devicePath.
struct Delivered {
    std::uint64_t reports = 0;
    std::uint64_t frames = 0;
};

class EventHub {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    // One per process, never destroyed: the library's threads may still
    // call in while the process ends.
    static EventHub& Instance();

    // Queued events at most; while full, new events are dropped and counted.
    void SetCapacity(std::size_t capacity);
    std::size_t Capacity() const;
    std::uint64_t Dropped() const;
    std::size_t Pending() const;

    void SetRawEvents(bool enabled) { rawEvents_.store(enabled); }
    bool RawEvents() const { return rawEvents_.load(); }

    // The first event, waiting at most `wait`; nullopt when none came.
    std::optional<Event> Take(std::chrono::milliseconds wait);
    // Drops every queued event.
    void Clear();

    // Waits until the library has handed over at least `reports` reports
    // and `frames` frames of the controller at `devicePath`, at most `wait`.
    bool WaitDelivered(const std::string& devicePath, std::uint64_t reports, std::uint64_t frames,
                       std::chrono::milliseconds wait);

    // The callbacks given to the library.
    static void OnHotplug(_DeviceInfo device, bool arrived, const void* userData);
    static void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                        int contactCount, const void* userData);
    static void OnRaw(_TouchData data, const void* userData);

private:
    EventHub() = default;
    void Push(Event&& event);
    void Count(const _DeviceInfo& device, bool frame);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Event> queue_;
    std::size_t capacity_ = kDefaultCapacity;
    std::uint64_t dropped_ = 0;
    std::atomic<bool> rawEvents_{false};

    std::mutex deliveredMutex_;
    std::condition_variable deliveredChanged_;
    std::map<std::string, Delivered> delivered_;
};

} // namespace kelvara::python
