// The command transaction.
//
// Overlapping transactions with one controller (two application threads,
// or an application command during its arrival's handshake) are serialised
// by that controller's transaction lock, held from the emptying of its
// packets to the end of the wait: each transaction empties its controller's
// packets from the shared reply queue when it starts, so one running inside
// another's wait would discard the other's answer. It is the one lock held
// across the write and the pauses; nothing that a transaction waits for (the
// reply readers, the queue) takes it. Transactions with different
// controllers run side by side: each one empties, scans and takes only its
// own controller's packets, and passes over the others' without spending a
// pass on them, so the order of one controller's replies is kept and no
// controller waits for another.
//
// The reply queue itself is locked only for one look at the queue at a time
// and never across the write or a pause; the scan keeps its place with the
// queue's cursor.
#include "protocol/transaction.h"

#include "protocol/command_channel.h"
#include "protocol/command_packet.h"
#include "protocol/reply_rules.h"

#include "util/text_field.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

// Command and sub-command: report bytes 1 and 2.
constexpr int kHeaderLength = 3;

bool UsableBuffers(const unsigned char* request, int requestLength, const unsigned char* reply,
                   int replyLength)
{
    return request != nullptr && reply != nullptr && requestLength >= kHeaderLength &&
           replyLength >= 0;
}

void CopyReply(const InputPacket& packet, unsigned char* reply, int replyLength)
{
    const std::size_t held = std::min<std::size_t>(packet.length, sizeof(packet.data));
    std::memcpy(reply, packet.data, std::min(held, static_cast<std::size_t>(replyLength)));
}

void PausePass() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

bool WriteRequest(HidDevice& transport, const unsigned char* request, int requestLength)
{
    return transport.WriteCommand(request, requestLength) >= 0;
}

// What ends a wait before its passes are up: the controller went (a read
// found the device gone, or its removal closed the transport) or the
// library stops. Null: neither.
struct WaitEnd {
    const HidDevice* transport = nullptr;
    const CommandChannel* channel = nullptr;

    bool Reached() const
    {
        return (transport != nullptr && (!transport->IsOpen() || transport->Gone())) ||
               (channel != nullptr && channel->Stopping());
    }
};

bool WaitPasses(PacketQueue& replies, const WaitEnd& end, const _DeviceInfo& record,
                const unsigned char* request, int requestLength, unsigned char* reply,
                int replyLength, int passes)
{
    const auto fromController = [&](const InputPacket& candidate) {
        return SameDevice(candidate.Device(), record);
    };
    const auto answers = [&](const InputPacket& candidate) {
        return ReplyMatchesRequest(record, request, requestLength, candidate);
    };
    PacketQueue::ScanCursor cursor = replies.HeadCursor();
    InputPacket answer;
    for (int pass = 0; pass < passes; ++pass) {
        if (replies.TakeAtCursor(cursor, fromController, answers, answer)) {
            CopyReply(answer, reply, replyLength);
            return true;
        }
        if (end.Reached())
            return false;
        PausePass();
    }
    return false;
}

bool SendAndWait(CommandChannel& channel, HidDevice& transport, const _DeviceInfo& record,
                 const unsigned char* request, int requestLength, unsigned char* reply,
                 int replyLength, int timeout)
{
    const WaitEnd end{&transport, &channel};
    if (end.Reached())
        return false;
    PacketQueue& replies = channel.Replies();
    replies.RemoveIf(
        [&](const InputPacket& packet) { return SameDevice(packet.Device(), record); });
    if (!WriteRequest(transport, request, requestLength))
        return false;
    const int first = timeout < kResendAfterPasses ? timeout : kResendAfterPasses;
    if (WaitPasses(replies, end, record, request, requestLength, reply, replyLength, first))
        return true;
    if (timeout <= kResendAfterPasses || end.Reached())
        return false;
    // The controller may have missed the first one; the wait goes on either way.
    (void)WriteRequest(transport, request, requestLength);
    return WaitPasses(replies, end, record, request, requestLength, reply, replyLength,
                      timeout - kResendAfterPasses);
}

} // namespace

namespace {

bool Matches(const _DeviceInfo& record, const unsigned char* request, int requestLength,
             const _DeviceInfo& from, const std::uint8_t* data, std::uint16_t length)
{
    // A request without command and sub-command cannot be answered, and a
    // packet shorter than a header answers nothing.
    if (request == nullptr || requestLength < kHeaderLength || length < kHeaderLength)
        return false;
    return SameDevice(from, record) && ReplyAnswers(request[1], request[2], data[1], data[2]);
}

} // namespace

bool ReplyMatchesRequest(const _DeviceInfo& record, const unsigned char* request, int requestLength,
                         const _TouchData& candidate)
{
    return Matches(record, request, requestLength, candidate.device, candidate.data,
                   candidate.length);
}

bool ReplyMatchesRequest(const _DeviceInfo& record, const unsigned char* request, int requestLength,
                         const InputPacket& candidate)
{
    return Matches(record, request, requestLength, candidate.Device(), candidate.data,
                   candidate.length);
}

bool WaitReply(PacketQueue& replies, const _DeviceInfo& record, const unsigned char* request,
               int requestLength, unsigned char* reply, int replyLength, int passes)
{
    if (passes <= 0 || !UsableBuffers(request, requestLength, reply, replyLength))
        return false;
    return WaitPasses(replies, WaitEnd{}, record, request, requestLength, reply, replyLength,
                      passes);
}

bool SendCommand(CommandChannel& channel, const _DeviceInfo& record, const unsigned char* request,
                 int requestLength, unsigned char* reply, int replyLength, int timeout)
{
    // Checked before anything is sent: a request shorter than its header
    // would be written and then wait its full time-out for nothing.
    if (!UsableBuffers(request, requestLength, reply, replyLength))
        return false;
    std::shared_ptr<HidDevice> transport = channel.FindTransport(record);
    if (!transport)
        return false;
    std::lock_guard<std::mutex> serialised(channel.TransactionLock(transport->DeviceIndex()));
    return SendAndWait(channel, *transport, record, request, requestLength, reply, replyLength,
                       timeout);
}

} // namespace kelvara
