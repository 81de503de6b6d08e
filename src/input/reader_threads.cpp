#include "input/reader_threads.h"

#include "input/frame_drop_guard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvara {

namespace {

// Covers the arrival's append of the controller's context to the device
// list, which happens after the readers have started: until then the run
// condition does not find the controller.
constexpr auto kStartPause = std::chrono::milliseconds(20);
constexpr auto kRetryPause = std::chrono::milliseconds(1);

using ReadFn = int (HidDevice::*)(unsigned char*, int, int);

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
void RunReader(const std::shared_ptr<HidDevice>& transport, ReadFn read,
               const ReaderRunCondition& shouldRun, bool pauseAfterRead, QueueFn&& queuePacket)
{
    unsigned char buffer[KELVARA_REPORT_SIZE] = {};
    std::this_thread::sleep_for(kStartPause);
    if (!shouldRun || !transport || !transport->IsOpen())
        return;
    _TouchData packet{};
    while (shouldRun()) {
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

void InputReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport)
{
    FrameDropGuard guard;
    RunReader(transport, &HidDevice::ReadInput, shouldRun, false, [&](const _TouchData& packet) {
        if (transport->InputLostBeforeLastRead())
            guard.NoteLostReports();
        guard.Offer(queue, packet);
    });
}

void ReplyReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport)
{
    PacketQueue::Packets node;
    RunReader(transport, &HidDevice::ReadReply, shouldRun, true,
              [&](const _TouchData& packet) { queue.Append(node, packet); });
}

} // namespace kelvara
