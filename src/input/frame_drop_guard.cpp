#include "input/frame_drop_guard.h"

#include "input/touch_decoder.h"

#include <algorithm>

namespace kelvara {

bool FrameDropGuard::Advance(const _TouchData& packet)
{
    const bool beginsFrame = contactsToCome_ == 0;
    const int entrySize = TouchEntrySize(packet.device.widthData);
    // The decoder leaves its frame untouched by a report this short.
    if (packet.length < MinTouchReportLength(entrySize))
        return beginsFrame;
    if (beginsFrame)
        contactsToCome_ = packet.data[ContactCountOffset(entrySize)];
    contactsToCome_ -= std::min(contactsToCome_, kEntriesPerReport);
    return beginsFrame;
}

void FrameDropGuard::NoteLostReports()
{
    contactsToCome_ = 0;
    droppingFrame_ = false;
    gapPending_ = true;
}

bool FrameDropGuard::Offer(PacketQueue& queue, const _TouchData& packet)
{
    if (Advance(packet))
        droppingFrame_ = false;
    if (droppingFrame_) {
        queue.CountDropped();
        return false;
    }
    if (queue.Append(node_, packet, gapPending_, firstPending_)) {
        gapPending_ = false;
        firstPending_ = false;
        return true;
    }
    droppingFrame_ = true;
    gapPending_ = true;
    return false;
}

} // namespace kelvara
