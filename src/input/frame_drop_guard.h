// What an input reader does when the input queue is full.
#pragma once

#include "input/packet_queue.h"

#include <kelvara/kelvara.h>

#include <cstdint>

namespace kelvara {

// Input queue overflow policy. A full queue refuses the newest report. A
// refused report must not let the decoder glue the rest of a frame to some
// other frame, so the reader drops whole frames: once one report of a frame
// is refused, the frame's later reports are dropped too (and counted), and
// the first report queued afterwards carries afterGap, on which the decoder
// abandons the frame it may still hold for that controller.
//
// One guard per input reader, following its own controller's frames: the
// contact count in a frame's first report tells how many reports follow.
class FrameDropGuard {
public:
    // Queues the report or drops it. False when it was dropped.
    bool Offer(PacketQueue& queue, const SharedRecord& record, const std::uint8_t* report,
               std::uint16_t length);
    // Reports were lost before the next one offered (the system dropped
    // them): it begins a frame or is dropped, and the decoder abandons the
    // frame it may hold.
    void NoteLostReports();

private:
    // Moves past the report in the frame sequence; true when it begins a frame.
    bool Advance(const _DeviceInfo& device, const std::uint8_t* report, std::uint16_t length);

    int contactsToCome_ = 0; // of the current frame, in later reports
    bool droppingFrame_ = false;
    bool gapPending_ = false;
    // Until a packet is queued, the next one is the controller's first.
    bool firstPending_ = true;
    PacketQueue::Packets node_; // the reader's spare node for its appends
};

} // namespace kelvara
