// What the library tells the tool while it runs, as events for the main
// thread. The library's callbacks run on its own threads; they only copy
// what they are given into an EventQueue, and the main thread prints.
#pragma once

#include <kelvara/kelvara.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvara::tool {

struct Contact {
    int id = 0;
    int state = KELVARA_STATE_NONE;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int status = 0; // the report's status byte
};

// One completed touch frame: the contacts that are down, moving or lifted.
struct TouchFrameEvent {
    double time = 0; // seconds since the queue was made
    int deviceIndex = 0;
    std::string devicePath;
    int contactCount = 0; // as the frame announced it
    std::vector<Contact> contacts;
};

struct HotplugEvent {
    double time = 0;
    _DeviceInfo device{};
    bool arrived = false;
};

// One input report as it was read.
struct RawReportEvent {
    double time = 0;
    int deviceIndex = 0;
    std::string devicePath;
    std::vector<std::uint8_t> bytes;
};

using Event = std::variant<TouchFrameEvent, HotplugEvent, RawReportEvent>;

// How many events a queue holds while its reader lags: past `soft`, touch
// frames whose contacts only move are refused (the next frame has their
// newer positions); past `hard`, every event is refused and counted as
// lost. 0: no bound.
struct QueueBound {
    std::size_t soft = 0;
    std::size_t hard = 0;
};

// A queue that library threads push to and the main thread waits on.
class EventQueue {
public:
    explicit EventQueue(QueueBound bound = {});

    void Push(Event event);
    // Events refused past the hard bound since the last call: the reader
    // missed them, and what it shows may be wrong until it starts afresh.
    std::size_t TakeLost();
    // Frames refused past the soft bound, in all.
    std::size_t Dropped() const;
    // The oldest event, or nothing once `wait` has passed without one.
    std::optional<Event> Pop(std::chrono::milliseconds wait);

    // Seconds since the queue was made.
    double Now() const;

private:
    std::chrono::steady_clock::time_point start_;
    QueueBound bound_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
    std::size_t lost_ = 0;
    std::size_t dropped_ = 0;
};

// Routes the library's callbacks into `queue` (null: drop events). Set it
// before the callbacks are registered; it must outlive the library's run.
void RouteLibraryEvents(EventQueue* queue);

// The callbacks to register with the library.
void OnTouchPoints(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                   int contactCount, const void* userData);
void OnHotplug(_DeviceInfo device, bool arrived, const void* userData);
void OnRawReport(_TouchData data, const void* userData);

// The contacts of a frame's slots whose state is down, move or up.
std::vector<Contact> ContactsOfFrame(const _TouchPointData* points, int slotCount);

// True for a touch frame whose contacts all move (none going down or up).
bool OnlyMoves(const Event& event);

// "down", "move", "up", or "none".
const char* StateName(int state);

} // namespace kelvara::tool
