// The reader threads of one held controller: each moves the reports of one
// HID interface into a packet queue, decoding nothing.
#pragma once

#include "input/packet_queue.h"
#include "transport/hid_device.h"

#include <kelvara/kelvara.h>

#include <functional>
#include <memory>

namespace kelvara {

// Asked before each read: false ends the reader.
using ReaderRunCondition = std::function<bool()>;

// Thread bodies, started at the controller's arrival. Each ends by itself
// when `shouldRun` turns false, or at once when the transport is not open.
// The transport is shared so that it outlives the read in progress. The
// input reader drops whole frames when `queue` is full (FrameDropGuard).
void InputReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport);
void ReplyReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport);

} // namespace kelvara
