// The command transaction.
//
// Overlapping transactions (two application threads, or an application
// command during an arrival's handshake) are serialised by the manager's
// transactionMutex, held from the emptying of replyQueue to the end of the
// wait: each transaction empties the shared queue when it starts, so one
// running inside another's wait would discard the other's answer. It is the
// one lock held across the write and the pauses; nothing that a transaction
// waits for (the reply readers, the queue) takes it.
//
// replyQueue itself is locked only for one look at the queue at a time and
// never across the write or a pause. The scan keeps its place by sequence
// number rather than by iterator: between two passes the readers append,
// and a full queue drops its oldest packet.
#include "protocol/transaction.h"

#include "protocol/command_packet.h"
#include "protocol/reply_rules.h"

#include "manager/touch_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace kelvara {

namespace {

// Command and sub-command: report bytes 1 and 2.
constexpr int kHeaderLength = 3;

using Packets = PacketQueue::Packets;
// The packet a pass examines, by sequence number; empty: the end of the queue.
using ScanPosition = std::optional<std::uint64_t>;

bool UsableBuffers(const unsigned char* request, int requestLength, const unsigned char* reply,
                   int replyLength)
{
    return request != nullptr && reply != nullptr && requestLength >= kHeaderLength &&
           replyLength >= 0;
}

ScanPosition HeadOf(const Packets& packets)
{
    if (packets.empty())
        return std::nullopt;
    return packets.front().sequence;
}

// The packet at `position`, or the first one after it when it has been
// dropped meanwhile; end() when there is none.
Packets::iterator Locate(Packets& packets, std::uint64_t position)
{
    return std::lower_bound(packets.begin(), packets.end(), position,
                            [](const InputPacket& packet, std::uint64_t sequence) {
                                return packet.sequence < sequence;
                            });
}

void CopyReply(const _TouchData& packet, unsigned char* reply, int replyLength)
{
    const std::size_t held = std::min<std::size_t>(packet.length, sizeof(packet.data));
    std::memcpy(reply, packet.data, std::min(held, static_cast<std::size_t>(replyLength)));
}

void PausePass() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// One pass: examines at most the packet at `position`. True when it answered
// the request; it is then copied out and removed from the queue.
bool ScanPass(Packets& packets, ScanPosition& position, const _DeviceInfo& record,
              const unsigned char* request, int requestLength, unsigned char* reply,
              int replyLength)
{
    if (!position) {
        position = HeadOf(packets);
        return false;
    }
    auto it = Locate(packets, *position);
    if (it == packets.end()) {
        position = HeadOf(packets);
        return false;
    }
    if (ReplyMatchesRequest(record, request, requestLength, it->data)) {
        CopyReply(it->data, reply, replyLength);
        packets.erase(it);
        return true;
    }
    ++it;
    position = it == packets.end() ? ScanPosition{} : ScanPosition{it->sequence};
    return false;
}

bool WriteRequest(HidDevice& transport, const unsigned char* request, int requestLength)
{
    return transport.WriteCommand(request, requestLength) >= 0;
}

bool SendAndWait(TouchManager& manager, HidDevice& transport, const _DeviceInfo& record,
                 const unsigned char* request, int requestLength, unsigned char* reply,
                 int replyLength, int timeout)
{
    manager.replyQueue.Clear();
    if (!WriteRequest(transport, request, requestLength))
        return false;
    if (timeout <= kResendAfterPasses)
        return WaitReply(manager, record, request, requestLength, reply, replyLength, timeout);
    if (WaitReply(manager, record, request, requestLength, reply, replyLength, kResendAfterPasses))
        return true;
    // The controller may have missed the first one; the wait goes on either way.
    (void)WriteRequest(transport, request, requestLength);
    return WaitReply(manager, record, request, requestLength, reply, replyLength,
                     timeout - kResendAfterPasses);
}

} // namespace

bool ReplyMatchesRequest(const _DeviceInfo& record, const unsigned char* request, int requestLength,
                         const _TouchData& candidate)
{
    // A request without command and sub-command cannot be answered, and a
    // packet shorter than a header answers nothing.
    if (request == nullptr || requestLength < kHeaderLength || candidate.length < kHeaderLength)
        return false;
    return SameDevice(candidate.device, record) &&
           ReplyAnswers(request[1], request[2], candidate.data[1], candidate.data[2]);
}

bool WaitReply(TouchManager& manager, const _DeviceInfo& record, const unsigned char* request,
               int requestLength, unsigned char* reply, int replyLength, int passes)
{
    if (passes <= 0 || !UsableBuffers(request, requestLength, reply, replyLength))
        return false;
    ScanPosition position =
        manager.replyQueue.WithLock([](Packets& packets) { return HeadOf(packets); });
    for (int pass = 0; pass < passes; ++pass) {
        const bool answered = manager.replyQueue.WithLock([&](Packets& packets) {
            return ScanPass(packets, position, record, request, requestLength, reply, replyLength);
        });
        if (answered)
            return true;
        PausePass();
    }
    return false;
}

bool SendCommand(TouchManager& manager, const _DeviceInfo& record, const unsigned char* request,
                 int requestLength, unsigned char* reply, int replyLength, int timeout)
{
    // Checked before anything is sent: a request shorter than its header
    // would be written and then wait its full time-out for nothing.
    if (!UsableBuffers(request, requestLength, reply, replyLength))
        return false;
    std::shared_ptr<HidDevice> transport = manager.FindTransport(record);
    if (!transport)
        return false;
    std::lock_guard<std::mutex> serialised(manager.transactionMutex);
    return SendAndWait(manager, *transport, record, request, requestLength, reply, replyLength,
                       timeout);
}

bool QueryDeviceInformation(TouchManager& manager, _DeviceInfo& record)
{
    const CommandPacket request = BuildRequest(0xA3, 0x00, 0, nullptr, 0);
    CommandPacket reply;
    if (!SendCommand(manager, record, request.Bytes(), CommandPacket::Size(), reply.Bytes(),
                     CommandPacket::Size(), kDeviceInformationTimeout))
        return false;
    const unsigned char* bytes = reply.Bytes();
    if (bytes[0] != kCommandReportId || bytes[1] != 0xA3 || bytes[2] != 0x80)
        return false;
    record.deviceValue =
        static_cast<std::uint32_t>(bytes[8]) | static_cast<std::uint32_t>(bytes[9]) << 8 |
        static_cast<std::uint32_t>(bytes[10]) << 16 | static_cast<std::uint32_t>(bytes[11]) << 24;
    record.version = static_cast<std::uint16_t>(bytes[22] | bytes[23] << 8);
    return true;
}

int QueryMaxPointNumber(TouchManager& manager, const _DeviceInfo& record)
{
    constexpr int kUnansweredMaxPoints = 32;
    const CommandPacket request = BuildRequest(0x08, 0x00, 0, nullptr, 0);
    CommandPacket reply;
    if (!SendCommand(manager, record, request.Bytes(), CommandPacket::Size(), reply.Bytes(),
                     CommandPacket::Size(), kShortCommandTimeout))
        return kUnansweredMaxPoints;
    return reply.data[0];
}

} // namespace kelvara
