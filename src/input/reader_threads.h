// The reader threads of one held controller: each moves the reports of one
// HID interface into a packet queue of the manager, decoding nothing.
#pragma once

#include "input/packet_queue.h"
#include "transport/hid_device.h"

#include <kelvara/kelvara.h>

#include <memory>

namespace kelvara {

class TouchManager;

// Thread bodies, started at the controller's arrival. Each ends by itself
// when its run query turns false, or at once when the transport is not open.
// The transport is shared so that it outlives the read in progress.
void InputReaderThread(TouchManager& manager, std::shared_ptr<HidDevice> transport);
void ReplyReaderThread(TouchManager& manager, std::shared_ptr<HidDevice> transport);

} // namespace kelvara
