/*
 * Turns hotplug, touch and raw callbacks into Event values on one bounded queue that Take drains
 * from the front. Touch and raw callbacks also raise per-device delivery totals, which
 * WaitDelivered blocks on. The queue and the totals have separate mutexes and condition variables,
 * so waiting on one does not hold up the other.
 */
#include "event_hub.h"

#include <algorithm>
#include <cstring>

namespace kelvara::python {

namespace {

std::string DevicePath(const _DeviceInfo& device)
{
    // strnlen bounds the read, so a path that fills the whole array without a terminator is still
    // handled.
    return std::string(device.devicePath, strnlen(device.devicePath, sizeof device.devicePath));
}

} // namespace

EventHub& EventHub::Instance()
{
    // Allocated once and never deleted, so callbacks arriving during static destruction still find
    // a live hub.
    static EventHub* hub = new EventHub;
    return *hub;
}

void EventHub::SetCapacity(std::size_t capacity)
{
    std::lock_guard lock(mutex_);
    // Lowering the limit does not trim the queue; new events are refused until it drains below the
    // limit.
    capacity_ = capacity;
}

std::size_t EventHub::Capacity() const
{
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::uint64_t EventHub::Dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t EventHub::Pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void EventHub::Push(Event&& event)
{
    {
        std::lock_guard lock(mutex_);
        // A full queue loses the newest event, not the oldest: with capacity 2 and two queued, a
        // third only raises dropped_.
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(event));
    }
    arrived_.notify_one();
}

std::optional<Event> EventHub::Take(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups, and a zero wait simply polls.
    if (!arrived_.wait_for(lock, wait, [this] { return !queue_.empty(); }))
        return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

void EventHub::Clear()
{
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void EventHub::Count(const _DeviceInfo& device, bool frame)
{
    {
        std::lock_guard lock(deliveredMutex_);
        Delivered& delivered = delivered_[DevicePath(device)];
        ++(frame ? delivered.frames : delivered.reports);
    }
    deliveredChanged_.notify_all();
}

bool EventHub::WaitDelivered(const std::string& devicePath, std::uint64_t reports,
                             std::uint64_t frames, std::chrono::milliseconds wait)
{
    std::unique_lock lock(deliveredMutex_);
    return deliveredChanged_.wait_for(lock, wait, [&] {
        // Indexing creates a zeroed entry for an unknown path, so waiting may start before the
        // device's first delivery.
        const Delivered& delivered = delivered_[devicePath];
        return delivered.reports >= reports && delivered.frames >= frames;
    });
}

void EventHub::OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    Event event;
    event.kind = arrived ? EventKind::Arrival : EventKind::Removal;
    event.device = device;
    Instance().Push(std::move(event));
}

void EventHub::OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                       int contactCount, const void*)
{
    EventHub& hub = Instance();
    Event event;
    event.kind = EventKind::Frame;
    event.device = device;
    event.contactCount = contactCount;
    event.slotCount = std::clamp(slotCount, 0, KELVARA_MAX_CONTACTS);
    if (points != nullptr) {
        for (int slot = 0; slot < event.slotCount; ++slot)
            if (points[slot].state != KELVARA_STATE_NONE)
                event.contacts.push_back(points[slot]);
    }
    // Queued before counting, so once WaitDelivered sees this frame, its event is already in the
    // queue or counted as dropped.
    hub.Push(std::move(event));
    hub.Count(device, true);
}

void EventHub::OnRaw(_TouchData data, const void*)
{
    EventHub& hub = Instance();
    if (hub.RawEvents()) {
        Event event;
        event.kind = EventKind::Raw;
        event.device = data.device;
        event.length = std::min<std::size_t>(data.length, sizeof data.data);
        std::memcpy(event.data.data(), data.data, event.length);
        hub.Push(std::move(event));
    }
    // Counted even when RawEvents() is false and nothing was queued.
    hub.Count(data.device, false);
}

} // namespace kelvara::python
