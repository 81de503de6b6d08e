/*
 * Offer runs each report through Advance before trying the queue, so the place in the frame
 * sequence stays right even while reports are dropped. A refusal starts the dropping, and the next
 * report that begins a frame ends it.
 */
#include "input/frame_drop_guard.h"

#include "input/touch_decoder.h"

#include <algorithm>

namespace kelvara {

bool FrameDropGuard::Advance(const _DeviceInfo& device, const std::uint8_t* report,
                             std::uint16_t length)
{
    const bool beginsFrame = contactsToCome_ == 0;
    const int entrySize = TouchEntrySize(device.widthData);
    // The decoder leaves its frame untouched by a report this short.
    if (length < MinTouchReportLength(entrySize))
        return beginsFrame;
    if (beginsFrame)
        contactsToCome_ = report[ContactCountOffset(entrySize)];
    // With a count of 8 the first report leaves 8 - 6 = 2 and the second 2 - 2 = 0, so the third
    // begins a frame.
    contactsToCome_ -= std::min(contactsToCome_, kEntriesPerReport);
    return beginsFrame;
}

void FrameDropGuard::NoteLostReports()
{
    contactsToCome_ = 0;
    droppingFrame_ = false;
    gapPending_ = true;
}

bool FrameDropGuard::Offer(PacketQueue& queue, const SharedRecord& record,
                           const std::uint8_t* report, std::uint16_t length)
{
    static const _DeviceInfo kNoRecord{};
    if (Advance(record ? *record : kNoRecord, report, length))
        droppingFrame_ = false;
    if (droppingFrame_) {
        queue.CountDropped();
        return false;
    }
    // Both marks are cleared only on success, so they outlast a refusal.
    if (queue.Append(node_, record, report, length, gapPending_, firstPending_)) {
        gapPending_ = false;
        firstPending_ = false;
        return true;
    }
    droppingFrame_ = true;
    gapPending_ = true;
    return false;
}

} // namespace kelvara
