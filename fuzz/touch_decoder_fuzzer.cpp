// Touch decoding: a sequence of input reports from up to eight controllers
// (and from device indexes no controller can have), each with or without
// width data, some after a gap in the queue.
//
// Every report goes twice through the decoder: once straight into a
// TouchDecoder, in a buffer of exactly its length, and once as a queued
// packet through the dispatcher's delivery, which runs the callbacks. Both must see the
// same frames, and every completed frame must be one the reports could
// have made.
//
// Input: records of
//   byte 0   bits 0-3 device index (8..15 are out of range), bit 4 width
//            data, bit 5 the packet follows a gap, bits 6-7 maximum points
//            (32, 0, 6, 255)
//   byte 1   report length (0..255; a queued packet carries at most 64)
//   bytes    the report, as far as the input goes
#include "input/dispatcher.h"
#include "input/touch_decoder.h"
#include "input/callback_slots.h"
#include "input/packet_queue.h"

#include <kelvara/kelvara.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kelvara::TouchDecoder;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "touch decoder fuzzer: %s\n", what);
        std::abort();
    }
}

// What the callbacks of one delivery saw.
struct Delivery {
    int rawCalls = 0;
    int rawDataCalls = 0;
    int touchCalls = 0;
    int multiTouchCalls = 0;
    int slotCount = -1;
    int contactCount = 0;
    std::uint16_t deviceIndex = 0;
    _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
    _PointData points[KELVARA_MAX_CONTACTS] = {};
    int pointCount = -1;
};

Delivery* current = nullptr;

void OnRaw(_TouchData data, const void*)
{
    ++current->rawCalls;
    Require(data.length <= KELVARA_REPORT_SIZE, "raw packet longer than its buffer");
}

void OnRawData(_TouchDevData* data, const void*)
{
    ++current->rawDataCalls;
    Require(data != nullptr && data->length <= KELVARA_REPORT_SIZE, "raw data record too long");
    Require(data->deviceIndex == current->deviceIndex, "raw data record of another index");
}

void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount, int contactCount,
             const void*)
{
    ++current->touchCalls;
    Require(device.deviceIndex == current->deviceIndex, "frame delivered for another index");
    Require(slotCount >= 0 && slotCount <= KELVARA_MAX_CONTACTS, "slot count out of range");
    current->slotCount = slotCount;
    current->contactCount = contactCount;
    std::memcpy(current->slots, points, sizeof(_TouchPointData) * static_cast<size_t>(slotCount));
}

void OnMultiTouch(const _PointData* points, int count, const void*)
{
    ++current->multiTouchCalls;
    Require(count >= 0 && count <= KELVARA_MAX_CONTACTS, "point count out of range");
    current->pointCount = count;
    std::memcpy(current->points, points, sizeof(_PointData) * static_cast<size_t>(count));
}

bool SameSlot(const _TouchPointData& a, const _TouchPointData& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool KnownStatus(int status)
{
    return status == 0 || status == 2 || status == 3 || status == 4 || status == 7;
}

// A completed frame: slot i holds contact i or nothing; the states follow
// from the statuses. `widthData`: some report of the frame had width data.
void CheckFrame(const _TouchPointData* slots, bool widthData)
{
    for (int i = 0; i < KELVARA_MAX_CONTACTS; ++i) {
        const _TouchPointData& slot = slots[i];
        if (SameSlot(slot, _TouchPointData{}))
            continue;
        Require(slot.contactId == i, "contact in the slot of another id");
        Require(KnownStatus(slot.status), "slot with an unknown status");
        Require(slot.x >= 0 && slot.x <= 0xFFFF && slot.y >= 0 && slot.y <= 0xFFFF,
                "coordinate wider than 16 bits");
        if (!widthData)
            Require(slot.width == 0 && slot.height == 0, "width without width data");
        switch (slot.status) {
        case 2:
            Require(slot.state == KELVARA_STATE_DOWN || slot.state == KELVARA_STATE_UP,
                    "toggle that neither puts down nor lifts");
            break;
        case 3:
            Require(slot.state == KELVARA_STATE_MOVE, "move that is not a move");
            break;
        default:
            Require(slot.state == KELVARA_STATE_NONE, "touch state without a touch");
        }
    }
}

std::uint16_t MaxPoints(std::uint8_t control)
{
    static constexpr std::uint16_t kChoices[] = {32, 0, 6, 255};
    return kChoices[control >> 6];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto decoder = std::make_unique<TouchDecoder>();
    kelvara::CallbackSlots callbacks;
    callbacks.touchRawData.store(OnRaw);
    callbacks.rawDataCb.store(OnRawData);
    callbacks.touchPointData.store(OnTouch);
    callbacks.multiTouchCb.store(OnMultiTouch);
    kelvara::TouchDecoder dispatcherDecoder;
    kelvara::PacketQueue unused{1, kelvara::OverflowPolicy::DropNewest};
    kelvara::Dispatcher dispatcher(unused, dispatcherDecoder, callbacks);

    // Per device index: a report of the frame in progress had width data
    // (the switch may change between the reports of one frame).
    bool frameWidth[KELVARA_MAX_DEVICES] = {};
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t claimed = data[at + 1];
        at += 2;
        const std::size_t length = std::min(claimed, size - at);
        // Exactly the report's bytes: a read past them is a fault.
        std::vector<std::uint8_t> report(data + at, data + at + length);
        at += length;

        _DeviceInfo device{};
        device.deviceType = 1;
        device.deviceIndex = control & 0x0F;
        device.widthData = (control & 0x10) != 0 ? 1 : 0;
        device.maxPoints = MaxPoints(control);
        const bool afterGap = (control & 0x20) != 0;
        const bool widthData = device.widthData == 1;

        // The decoder alone.
        if (afterGap)
            decoder->AbandonFrame(device.deviceIndex);
        bool anyWidth = widthData;
        if (device.deviceIndex < KELVARA_MAX_DEVICES) {
            const kelvara::FrameState& before = decoder->State(device.deviceIndex);
            bool& seen = frameWidth[device.deviceIndex];
            seen = (before.receivedCount != before.expectedCount && seen) || widthData;
            anyWidth = seen;
        }
        _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
        const int result =
            decoder->DecodeTouchFrame(device, report.empty() ? nullptr : report.data(),
                                      static_cast<int>(report.size()), slots);
        Require(result >= kelvara::kEmptyFrame && result <= 255, "result out of range");
        if (device.deviceIndex < KELVARA_MAX_DEVICES) {
            const kelvara::FrameState& state = decoder->State(device.deviceIndex);
            Require(state.receivedCount >= 0 && state.receivedCount <= state.expectedCount &&
                        state.expectedCount <= 255,
                    "frame state out of range");
            if (result > 0)
                Require(state.receivedCount == result, "completed frame with entries to come");
        } else {
            Require(result == kelvara::kBadDeviceIndex, "out-of-range index decoded");
        }
        if (result > 0)
            CheckFrame(slots, anyWidth);

        // The same report as the input reader queues it.
        _TouchData packet{};
        packet.device = device;
        packet.length =
            static_cast<std::uint16_t>(std::min<std::size_t>(length, KELVARA_REPORT_SIZE));
        if (packet.length > 0)
            std::memcpy(packet.data, report.data(), packet.length);
        Delivery delivery;
        delivery.deviceIndex = device.deviceIndex;
        current = &delivery;
        dispatcher.Deliver(packet, afterGap);
        current = nullptr;

        Require(delivery.rawCalls == 1 && delivery.rawDataCalls == 1,
                "raw callbacks not called once per packet");
        const bool completed = result > 0;
        Require(delivery.touchCalls == (completed ? 1 : 0) &&
                    delivery.multiTouchCalls == delivery.touchCalls,
                "touch callbacks do not follow the decoder");
        if (!completed)
            continue;
        const int slotCount = std::min<int>(device.maxPoints, KELVARA_MAX_CONTACTS);
        Require(delivery.slotCount == slotCount && delivery.pointCount == slotCount,
                "slot count other than the controller's maximum points");
        Require(delivery.contactCount == result, "contact count other than the decoder's");
        for (int k = 0; k < slotCount; ++k) {
            Require(SameSlot(delivery.slots[k], slots[k]), "delivered slot differs from decoded");
            const _PointData& point = delivery.points[k];
            Require(point.contactId == static_cast<std::uint16_t>(slots[k].contactId) &&
                        point.state == slots[k].state && point.x == slots[k].x &&
                        point.y == slots[k].y && point.deviceIndex == device.deviceIndex,
                    "multi-touch point differs from its slot");
        }
    }
    return 0;
}
