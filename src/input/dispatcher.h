// The dispatcher: the one thread that takes the queued input reports of all
// controllers and runs the application's touch and raw-data callbacks.
#pragma once

#include "input/callback_slots.h"
#include "input/packet_queue.h"
#include "input/touch_decoder.h"

#include <kelvara/kelvara.h>

#include <atomic>
#include <cstdint>

namespace kelvara {

class Dispatcher {
public:
    Dispatcher(PacketQueue& queue, TouchDecoder& decoder, const CallbackSlots& callbacks)
        : queue_(queue), decoder_(decoder), callbacks_(callbacks)
    {
    }

    // Thread body. The starter sets `running` to 1 before the thread
    // begins; the thread ends once the flag is clear and the queue woken,
    // after the packet in hand.
    void Run(const std::atomic<std::uint8_t>& running);

    // Hands one report to the raw-data callbacks, adds it to its
    // controller's frame, and gives a completed frame to the touch-point
    // callbacks. With `afterGap`, the controller's frame in progress is
    // abandoned first: some of its reports never reached the queue.
    void Deliver(const _TouchData& packet, bool afterGap = false);
    // Deliver for a queued packet: the first of a newly held controller
    // starts with its device index's frames forgotten. The removed
    // controller that had the index gets nothing for a frame it left
    // unfinished or a contact it left down. The application's form of the
    // packet is made only for a raw-data callback that takes it.
    void Deliver(const InputPacket& packet);

private:
    // `full`: the packet in the application's form, when there is one.
    void DeliverReport(const _DeviceInfo& device, const std::uint8_t* report, std::uint16_t length,
                       bool afterGap, const _TouchData* full, const InputPacket* queued);
    void CallRawDataCallbacks(const _DeviceInfo& device, const std::uint8_t* report,
                              std::uint16_t length, const _TouchData* full,
                              const InputPacket* queued) const;
    void CallTouchCallbacks(const _DeviceInfo& device, const _TouchPointData* slots,
                            int contactCount) const;

    PacketQueue& queue_;
    // Only the dispatcher thread decodes, so the decoder needs no lock.
    TouchDecoder& decoder_;
    const CallbackSlots& callbacks_;
};

} // namespace kelvara
