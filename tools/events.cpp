/*
 * Carries events from the library's threads to the thread that reads them. A callback loads the
 * routed queue, copies its arguments into an event stamped with the queue's clock, and pushes it;
 * Pop waits for it on the other side. One mutex guards the deque and both counters, while the
 * start time and bounds are set at construction and read afterwards.
 */
#include "events.h"

#include "device_text.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kelvara::tool {

namespace {

// Atomic because it is stored by one thread and loaded by the library's callback threads.
std::atomic<EventQueue*> routedQueue{nullptr};

} // namespace

EventQueue::EventQueue(QueueBound bound) : start_(std::chrono::steady_clock::now()), bound_(bound)
{
}

void EventQueue::Push(Event event)
{
    {
        std::lock_guard lock(mutex_);
        const std::size_t held = events_.size();
        // Tested before the soft bound, so a frame that only moves counts as lost here, not as
        // dropped. With soft 100 and hard 200, such a frame is dropped from 100 held events on,
        // one with a new contact is still queued, and at 200 both are lost.
        if (bound_.hard != 0 && held >= bound_.hard) {
            ++lost_;
            return;
        }
        if (bound_.soft != 0 && held >= bound_.soft && OnlyMoves(event)) {
            ++dropped_;
            return;
        }
        events_.push_back(std::move(event));
    }
    // Notifies after the lock is released, so the woken reader need not wait for it.
    ready_.notify_one();
}

std::size_t EventQueue::TakeLost()
{
    std::lock_guard lock(mutex_);
    // Reads and resets under one lock, so no loss is counted twice or missed between calls.
    return std::exchange(lost_, 0);
}

std::size_t EventQueue::Dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool OnlyMoves(const Event& event)
{
    // A frame with no contacts counts as well, since all_of is true for an empty range; other
    // event kinds do not.
    const auto* frame = std::get_if<TouchFrameEvent>(&event);
    return frame != nullptr &&
           std::all_of(frame->contacts.begin(), frame->contacts.end(),
                       [](const Contact& contact) { return contact.state == KELVARA_STATE_MOVE; });
}

std::optional<Event> EventQueue::Pop(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting and after each wakeup, so an event queued earlier
    // returns at once and a spurious wakeup does not end the wait.
    if (!ready_.wait_for(lock, wait, [this] { return !events_.empty(); })) {
        return std::nullopt;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

double EventQueue::Now() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// A callback that has already loaded the old pointer goes on using it after this returns, so
// storing null does not by itself end the queue's use.
void RouteLibraryEvents(EventQueue* queue) { routedQueue.store(queue); }

std::vector<Contact> ContactsOfFrame(const _TouchPointData* points, int slotCount)
{
    std::vector<Contact> contacts;
    // A negative count becomes 0 and a large one stops at the library's limit, so the loop stays
    // within that many slots; null points give an empty list.
    int slots = std::clamp(slotCount, 0, KELVARA_MAX_CONTACTS);
    for (int i = 0; points != nullptr && i < slots; ++i) {
        const _TouchPointData& point = points[i];
        if (point.state == KELVARA_STATE_NONE) {
            continue;
        }
        contacts.push_back({point.contactId, point.state, point.x, point.y, point.width,
                            point.height, point.status});
    }
    return contacts;
}

void OnTouchPoints(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                   int contactCount, const void*)
{
    EventQueue* queue = routedQueue.load();
    if (queue == nullptr) {
        return;
    }
    TouchFrameEvent frame;
    frame.time = queue->Now();
    frame.deviceIndex = device.deviceIndex;
    frame.devicePath = FieldText(device.devicePath);
    frame.contactCount = contactCount;
    frame.contacts = ContactsOfFrame(points, slotCount);
    queue->Push(std::move(frame));
}

void OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    if (EventQueue* queue = routedQueue.load()) {
        queue->Push(HotplugEvent{queue->Now(), device, arrived});
    }
}

void OnRawReport(_TouchData data, const void*)
{
    EventQueue* queue = routedQueue.load();
    if (queue == nullptr) {
        return;
    }
    // A length beyond the record's array is cut to the array's size, which keeps the copy inside
    // it.
    std::size_t length = std::min<std::size_t>(data.length, sizeof data.data);
    queue->Push(RawReportEvent{queue->Now(), data.device.deviceIndex,
                               FieldText(data.device.devicePath),
                               std::vector<std::uint8_t>(data.data, data.data + length)});
}

const char* StateName(int state)
{
    switch (state) {
    case KELVARA_STATE_DOWN:
        return "down";
    case KELVARA_STATE_MOVE:
        return "move";
    case KELVARA_STATE_UP:
        return "up";
    // Unknown values end here too, not only KELVARA_STATE_NONE.
    default:
        return "none";
    }
}

} // namespace kelvara::tool
