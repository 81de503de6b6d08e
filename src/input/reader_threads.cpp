#include "input/reader_threads.h"

#include "input/frame_drop_guard.h"
#include "manager/touch_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvara {

namespace {

// Covers the arrival's append of the controller's context to the device
// list, which happens after the readers have started.
constexpr auto kStartPause = std::chrono::milliseconds(20);
constexpr auto kRetryPause = std::chrono::milliseconds(1);

using ReadFn = int (HidDevice::*)(unsigned char*, int, int);
using ShouldRunFn = bool (TouchManager::*)(int) const;

// Fills the reader's own packet from one read of `length` bytes.
void FillPacket(_TouchData& packet, const HidDevice& transport, const unsigned char* buffer,
                int length)
{
    // HidDevice::CopyRecord() copies the held record under the transport's
    // record mutex, so the copy never interleaves with the arrival's or a
    // width-data command's write of it.
    transport.CopyRecord(packet.device);
    packet.length = static_cast<std::uint16_t>(std::min(length, KELVARA_REPORT_SIZE));
    std::memcpy(packet.data, buffer, KELVARA_REPORT_SIZE);
}

// The loop both readers share; `queuePacket` takes each filled packet.
template <class QueueFn>
void RunReader(TouchManager& manager, const std::shared_ptr<HidDevice>& transport, ReadFn read,
               ShouldRunFn shouldRun, bool pauseAfterRead, QueueFn&& queuePacket)
{
    unsigned char buffer[KELVARA_REPORT_SIZE] = {};
    std::this_thread::sleep_for(kStartPause);
    if (!transport || !transport->IsOpen())
        return;
    // The index does not change while the controller is held.
    const int index = transport->DeviceIndex();
    _TouchData packet{};
    while ((manager.*shouldRun)(index)) {
        // Timeout 0 waits without limit; stopping or removing the controller
        // cancels the read.
        const int got = ((*transport).*read)(buffer, KELVARA_REPORT_SIZE, 0);
        if (got < 1) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        FillPacket(packet, *transport, buffer, got);
        queuePacket(packet);
        if (pauseAfterRead)
            std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace

void InputReaderThread(TouchManager& manager, std::shared_ptr<HidDevice> transport)
{
    FrameDropGuard guard;
    RunReader(manager, transport, &HidDevice::ReadInput, &TouchManager::InputReaderShouldRun, false,
              [&](const _TouchData& packet) { guard.Offer(manager.inputQueue, packet); });
}

void ReplyReaderThread(TouchManager& manager, std::shared_ptr<HidDevice> transport)
{
    PacketQueue::Packets node;
    RunReader(manager, transport, &HidDevice::ReadReply, &TouchManager::ReplyReaderShouldRun, true,
              [&](const _TouchData& packet) { manager.replyQueue.Append(node, packet); });
}

} // namespace kelvara
