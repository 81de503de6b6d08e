#include "input/dispatcher.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

namespace {

// The slot count given to the touch-point callbacks.
int SlotCount(const _DeviceInfo& device)
{
    return std::min<int>(device.maxPoints, KELVARA_MAX_CONTACTS);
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

} // namespace

void Dispatcher::CallRawDataCallbacks(const _TouchData& packet) const
{
    if (TouchRawDataCallback callback = callbacks_.touchRawData.load())
        callback(packet, callbacks_.userData.load());

    if (RawDataCallback callback = callbacks_.rawDataCb.load()) {
        // A queued report is never longer than its buffer; the bound keeps
        // the record's length true to the bytes it carries all the same.
        const std::uint16_t length = std::min<std::uint16_t>(packet.length, KELVARA_REPORT_SIZE);
        _TouchDevData raw{};
        raw.length = length;
        raw.deviceIndex = packet.device.deviceIndex;
        std::memcpy(raw.data, packet.data, length);
        callback(&raw, callbacks_.userData.load());
    }
}

void Dispatcher::CallTouchCallbacks(const _DeviceInfo& device, const _TouchPointData* slots,
                                    int contactCount) const
{
    const int slotCount = SlotCount(device);
    if (TouchPointDataCallback callback = callbacks_.touchPointData.load())
        callback(device, slots, slotCount, contactCount, callbacks_.userData.load());

    if (MultiTouchCallback callback = callbacks_.multiTouchCb.load()) {
        _PointData points[KELVARA_MAX_CONTACTS] = {};
        for (int k = 0; k < slotCount; ++k)
            points[k] = ToPointData(slots[k], device.deviceIndex);
        callback(points, slotCount, callbacks_.userData.load());
    }
}

void Dispatcher::Deliver(const _TouchData& packet, bool afterGap)
{
    CallRawDataCallbacks(packet);

    if (afterGap)
        decoder_.AbandonFrame(packet.device.deviceIndex);
    _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
    const int contactCount =
        decoder_.DecodeTouchFrame(packet.device, packet.data, packet.length, slots);
    if (contactCount > 0)
        CallTouchCallbacks(packet.device, slots, contactCount);
}

void Dispatcher::Deliver(const InputPacket& packet)
{
    if (packet.firstOfController)
        decoder_.ForgetDevice(packet.data.device.deviceIndex);
    Deliver(packet.data, packet.afterGap);
}

void Dispatcher::Run(const std::atomic<std::uint8_t>& running)
{
    // The packet is taken out of the queue, so no lock is held while it is
    // decoded and handed to the callbacks. An empty queue is waited on, not
    // polled: an append wakes the thread at once, and so does Shutdown.
    PacketQueue::Packets taken;
    while (running.load(std::memory_order_acquire) == 1) {
        if (!queue_.WaitTake(taken, running))
            break;
        Deliver(taken.front());
    }
    queue_.Recycle(taken);
}

} // namespace kelvara
