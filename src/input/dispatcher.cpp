#include "input/dispatcher.h"

#include "manager/touch_manager.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

// The slot count given to the touch-point callbacks.
int SlotCount(const _DeviceInfo& device)
{
    return std::min<int>(device.maxPoints, KELVARA_MAX_CONTACTS);
}

void CallRawDataCallbacks(TouchManager& manager, const _TouchData& packet)
{
    if (TouchRawDataCallback callback = manager.touchRawDataFn.load())
        callback(packet, manager.userData.load());

    if (RawDataCallback callback = manager.rawDataCbFn.load()) {
        // A queued report is never longer than its buffer; the bound keeps
        // the record's length true to the bytes it carries all the same.
        const std::uint16_t length = std::min<std::uint16_t>(packet.length, KELVARA_REPORT_SIZE);
        _TouchDevData raw{};
        raw.length = length;
        raw.deviceIndex = packet.device.deviceIndex;
        std::memcpy(raw.data, packet.data, length);
        callback(&raw, manager.userData.load());
    }
}

_PointData ToPointData(const _TouchPointData& slot, std::uint16_t deviceIndex)
{
    _PointData point{};
    point.contactId = static_cast<std::uint16_t>(slot.contactId);
    point.state = slot.state;
    point.status = static_cast<std::uint16_t>(slot.status);
    point.x = slot.x;
    point.y = slot.y;
    point.width = static_cast<std::uint16_t>(slot.width);
    point.height = static_cast<std::uint16_t>(slot.height);
    point.deviceIndex = deviceIndex;
    return point;
}

void CallTouchCallbacks(TouchManager& manager, const _DeviceInfo& device,
                        const _TouchPointData* slots, int contactCount)
{
    const int slotCount = SlotCount(device);
    if (TouchPointDataCallback callback = manager.touchPointDataFn.load())
        callback(device, slots, slotCount, contactCount, manager.userData.load());

    if (MultiTouchCallback callback = manager.multiTouchCbFn.load()) {
        _PointData points[KELVARA_MAX_CONTACTS] = {};
        for (int k = 0; k < slotCount; ++k)
            points[k] = ToPointData(slots[k], device.deviceIndex);
        callback(points, slotCount, manager.userData.load());
    }
}

} // namespace

void DeliverPacket(TouchManager& manager, const _TouchData& packet, bool afterGap)
{
    CallRawDataCallbacks(manager, packet);

    if (afterGap)
        manager.touchDecoder.AbandonFrame(packet.device.deviceIndex);
    _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
    const int contactCount =
        manager.touchDecoder.DecodeTouchFrame(packet.device, packet.data, packet.length, slots);
    if (contactCount > 0)
        CallTouchCallbacks(manager, packet.device, slots, contactCount);
}

void DispatcherThread(TouchManager& manager)
{
    // The packet is taken out of the queue, so no lock is held while it is
    // decoded and handed to the callbacks. An empty queue is waited on, not
    // polled: an append wakes the thread at once, and so does Shutdown.
    PacketQueue::Packets taken;
    while (manager.dispatcherRunning.load(std::memory_order_acquire) == 1) {
        if (!manager.inputQueue.WaitTake(taken, manager.dispatcherRunning))
            break;
        const InputPacket& packet = taken.front();
        DeliverPacket(manager, packet.data, packet.afterGap);
    }
    manager.inputQueue.Recycle(taken);
}

} // namespace kelvara
