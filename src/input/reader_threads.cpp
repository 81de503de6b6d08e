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

// The transport's record as the reader last took it, taken afresh only
// when it has changed since: a report then shares it without a copy and
// without the record mutex.
class RecordSnapshot {
public:
    const SharedRecord& Current(const HidDevice& transport)
    {
        const std::uint64_t version = transport.RecordVersion();
        if (!record_ || version != version_) {
            // Read before the record: a change between the two is seen at
            // the next report, never missed.
            version_ = version;
            record_ = transport.SharedRecord();
        }
        return record_;
    }

private:
    SharedRecord record_;
    std::uint64_t version_ = 0;
};

// The loop both readers share; `queuePacket` takes the record and the bytes
// of each report read.
template <class QueueFn>
void RunReader(const std::shared_ptr<HidDevice>& transport, ReadFn read,
               const ReaderRunCondition& shouldRun, bool pauseAfterRead, QueueFn&& queuePacket)
{
    unsigned char buffer[KELVARA_REPORT_SIZE] = {};
    std::this_thread::sleep_for(kStartPause);
    if (!shouldRun || !transport || !transport->IsOpen())
        return;
    RecordSnapshot record;
    while (shouldRun()) {
        // Timeout 0 waits without limit; stopping or removing the controller
        // cancels the read.
        const int got = ((*transport).*read)(buffer, KELVARA_REPORT_SIZE, 0);
        if (got < 1) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        // The record as it is once the report has been read.
        const SharedRecord& current = record.Current(*transport);
        queuePacket(current, buffer,
                    static_cast<std::uint16_t>(std::min(got, KELVARA_REPORT_SIZE)));
        if (pauseAfterRead)
            std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace

void InputReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport)
{
    FrameDropGuard guard;
    RunReader(transport, &HidDevice::ReadInput, shouldRun, false,
              [&](const SharedRecord& record, const unsigned char* report, std::uint16_t length) {
                  if (transport->InputLostBeforeLastRead())
                      guard.NoteLostReports();
                  guard.Offer(queue, record, report, length);
              });
}

void ReplyReaderThread(PacketQueue& queue, ReaderRunCondition shouldRun,
                       std::shared_ptr<HidDevice> transport)
{
    PacketQueue::Packets node;
    RunReader(transport, &HidDevice::ReadReply, shouldRun, true,
              [&](const SharedRecord& record, const unsigned char* report, std::uint16_t length) {
                  queue.Append(node, record, report, length);
              });
}

} // namespace kelvara
