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

void Dispatcher::CallRawDataCallbacks(const _DeviceInfo& device, const std::uint8_t* report,
                                      std::uint16_t length, const _TouchData* full,
                                      const InputPacket* queued) const
{
    if (TouchRawDataCallback callback = callbacks_.touchRawData.load()) {
        if (full != nullptr) {
            callback(*full, callbacks_.userData.load());
        } else if (queued != nullptr) {
            _TouchData made;
            queued->CopyTo(made);
            callback(made, callbacks_.userData.load());
        }
    }

    if (RawDataCallback callback = callbacks_.rawDataCb.load()) {
        // A queued report is never longer than its buffer; the bound keeps
        // the record's length true to the bytes it carries all the same.
        const std::uint16_t kept = std::min<std::uint16_t>(length, KELVARA_REPORT_SIZE);
        _TouchDevData raw{};
        raw.length = kept;
        raw.deviceIndex = device.deviceIndex;
        std::memcpy(raw.data, report, kept);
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

void Dispatcher::DeliverReport(const _DeviceInfo& device, const std::uint8_t* report,
                               std::uint16_t length, bool afterGap, const _TouchData* full,
                               const InputPacket* queued)
{
    CallRawDataCallbacks(device, report, length, full, queued);

    if (afterGap)
        decoder_.AbandonFrame(device.deviceIndex);
    _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
    const int contactCount = decoder_.DecodeTouchFrame(device, report, length, slots);
    if (contactCount > 0)
        CallTouchCallbacks(device, slots, contactCount);
}

void Dispatcher::Deliver(const _TouchData& packet, bool afterGap)
{
    DeliverReport(packet.device, packet.data, packet.length, afterGap, &packet, nullptr);
}

void Dispatcher::Deliver(const InputPacket& packet)
{
    // The record is shared with the reader and never changes: read in place.
    const _DeviceInfo& device = packet.Device();
    if (packet.firstOfController)
        decoder_.ForgetDevice(device.deviceIndex);
    DeliverReport(device, packet.data, packet.length, packet.afterGap, nullptr, &packet);
}

void Dispatcher::Run(const std::atomic<std::uint8_t>& running)
{
    // Every queued packet is taken at once, so no lock is held while they
    // are decoded and handed to the callbacks, and one lock covers many
    // reports. An empty queue is waited on, not polled: an append wakes the
    // thread at once, and so does Shutdown. The run flag is checked between
    // packets: at a stop, the packets not yet delivered go back to the
    // queue's head, none delivered in part.
    PacketQueue::Packets taken;
    PacketQueue::Packets done;
    while (running.load(std::memory_order_acquire) == 1) {
        if (!queue_.WaitTakeAll(done, taken, running))
            break;
        done.clear(); // the nodes beyond the queue's spares
        while (!taken.empty() && running.load(std::memory_order_acquire) == 1) {
            Deliver(taken.front());
            done.splice(done.end(), taken, taken.begin());
        }
    }
    queue_.PutBack(taken);
    queue_.Recycle(done);
}

} // namespace kelvara
