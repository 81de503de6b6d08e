/*
 * Gathers the contacts of one frame per device index, over one or more reports, and derives each
 * contact's state from its status and the last completed frame. Equal received and expected counts
 * mean that no frame is open: DecodeTouchFrame tests this first, and AbandonFrame brings it about.
 * Only a completed frame is copied to the caller's slots.
 */
#include "input/touch_decoder.h"

#include "input/contact_status.h"
#include "util/byte_order.h"

#include <algorithm>

namespace kelvara {

namespace {

// A toggle puts a contact down unless it is down or moving, and then lifts
// it.
std::int32_t TouchState(ContactStatus status, std::int32_t previousState)
{
    switch (status) {
    case ContactStatus::Toggle:
        return previousState == KELVARA_STATE_DOWN || previousState == KELVARA_STATE_MOVE
                   ? KELVARA_STATE_UP
                   : KELVARA_STATE_DOWN;
    case ContactStatus::Move:
        return KELVARA_STATE_MOVE;
    case ContactStatus::None:
    case ContactStatus::Idle4:
    case ContactStatus::Idle7:
        break;
    }
    return KELVARA_STATE_NONE;
}

} // namespace

int TouchDecoder::DecodeTouchFrame(const _DeviceInfo& device, const std::uint8_t* data, int length,
                                   _TouchPointData* slots)
{
    if (device.deviceIndex >= KELVARA_MAX_DEVICES)
        return kBadDeviceIndex;
    const int entrySize = TouchEntrySize(device.widthData);
    if (data == nullptr || length < MinTouchReportLength(entrySize))
        return kShortReport;

    FrameState& state = states_[device.deviceIndex];
    if (state.receivedCount == state.expectedCount) {
        state.current.fill(_TouchPointData{});
        state.expectedCount = data[ContactCountOffset(entrySize)];
        state.receivedCount = 0;
        // An empty frame leaves `previous` alone, so a contact that was down before it still lifts
        // at its next toggle.
        if (state.expectedCount == 0)
            return kEmptyFrame;
    }

    // A frame of 8 takes min(8 - 0, 6) = 6 entries from its first report and min(8 - 6, 6) = 2
    // from the second.
    const int entries = std::min(state.expectedCount - state.receivedCount, kEntriesPerReport);
    for (int j = 0; j < entries; ++j) {
        const std::uint8_t* entry = data + 1 + j * entrySize;
        const std::optional<ContactStatus> status = ContactStatusOf(entry[0]);
        if (!status)
            return kBadStatus;
        const std::uint8_t id = entry[1];
        if (id >= KELVARA_MAX_CONTACTS)
            return kBadContactId;

        _TouchPointData point{};
        point.contactId = id;
        point.state = TouchState(*status, state.previous[id].state);
        point.status = entry[0];
        point.x = ReadLe16(entry + 2);
        point.y = ReadLe16(entry + 4);
        if (entrySize == 10) {
            point.width = ReadLe16(entry + 6);
            point.height = ReadLe16(entry + 8);
        }
        ++state.receivedCount;
        // An id repeated within a frame overwrites its slot but is counted again, so the result
        // counts entries, not filled slots.
        state.current[id] = point;
    }

    if (state.receivedCount != state.expectedCount)
        return kFrameContinues;
    // Replaced only here, so toggles in every report of a split frame are judged against the same
    // earlier frame.
    state.previous = state.current;
    if (slots != nullptr)
        std::copy(state.current.begin(), state.current.end(), slots);
    return state.expectedCount;
}

void TouchDecoder::AbandonFrame(std::uint16_t deviceIndex)
{
    if (deviceIndex >= KELVARA_MAX_DEVICES)
        return;
    FrameState& state = states_[deviceIndex];
    // `previous` is kept, unlike in ForgetDevice, so later toggles still follow the last completed
    // frame.
    state.receivedCount = state.expectedCount;
}

void TouchDecoder::ForgetDevice(std::uint16_t deviceIndex)
{
    if (deviceIndex < KELVARA_MAX_DEVICES)
        states_[deviceIndex] = FrameState{};
}

} // namespace kelvara
