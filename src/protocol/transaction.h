// One command transaction: write a request to a held controller and wait,
// in passes of 1 ms, for the packet its reply reader queues in answer.
#pragma once

#include <kelvara/kelvara.h>

#include <cstdint>

namespace kelvara {

class CommandChannel;
class PacketQueue;
struct InputPacket;

// Time-outs the library uses itself, in passes.
inline constexpr int kShortCommandTimeout = 40;
inline constexpr int kDeviceInformationTimeout = 1000;
// A request still unanswered after this many passes is written once more.
inline constexpr int kResendAfterPasses = 20;

// Sends `requestLength` bytes of `request` to the controller `record` names
// and waits up to `timeout` passes for the answer, copied into `reply` (at
// most `replyLength` bytes). False when the controller is not held, the
// arguments are unusable, the first write fails or nothing answered.
bool SendCommand(CommandChannel& channel, const _DeviceInfo& record, const unsigned char* request,
                 int requestLength, unsigned char* reply, int replyLength, int timeout);

// The waiting half of SendCommand: scans `replies` for `passes` passes,
// one packet per pass.
bool WaitReply(PacketQueue& replies, const _DeviceInfo& record, const unsigned char* request,
               int requestLength, unsigned char* reply, int replyLength, int passes);

// Whether `candidate` came from the controller `record` names and its header
// answers the request's header. A request shorter than 3 bytes has no header
// and nothing answers it.
bool ReplyMatchesRequest(const _DeviceInfo& record, const unsigned char* request, int requestLength,
                         const _TouchData& candidate);
bool ReplyMatchesRequest(const _DeviceInfo& record, const unsigned char* request, int requestLength,
                         const InputPacket& candidate);

} // namespace kelvara
