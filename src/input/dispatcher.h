// The dispatcher: the one thread that takes the queued input reports of all
// controllers and runs the application's touch and raw-data callbacks.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

class TouchManager;

// Thread body. The starter sets manager.dispatcherRunning to 1 before the
// thread begins; the thread ends once the flag is clear, after the packet
// in hand.
void DispatcherThread(TouchManager& manager);

// Hands one report to the raw-data callbacks, adds it to its controller's
// frame, and gives a completed frame to the touch-point callbacks. With
// `afterGap`, the controller's frame in progress is abandoned first: some of
// its reports never reached the queue.
void DeliverPacket(TouchManager& manager, const _TouchData& packet, bool afterGap = false);

} // namespace kelvara
