// The steps every device command shares: one request, a zeroed reply, one
// transaction, then a test of the reply's header or of the acknowledgement.
#pragma once

#include "protocol/command_packet.h"

#include <kelvara/kelvara.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kelvara {

class CommandChannel;

using CommandReply = std::array<std::uint8_t, kCommandPacketSize>;

// Report byte of data byte 0.
inline constexpr std::size_t kReplyDataOffset = kCommandHeaderSize;
// Report byte 3: the low byte of dataLength, all a reply's count ever uses.
inline constexpr std::size_t kReplyLengthOffset = 3;

// A zero-filled request whose dataLength is the number of data bytes given.
CommandPacket MakeRequest(CommandId command, std::initializer_list<std::uint8_t> data = {});

// Runs one transaction with `reply` zeroed beforehand. True when the
// controller answered; the caller still has to judge the answer.
bool Exchange(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
              CommandReply& reply, int timeout);

// Reply bytes 0-2 are FC, `command`, `subCommand`.
bool HasHeader(const CommandReply& reply, std::uint8_t command, std::uint8_t subCommand);

// The sub-command a query is answered with.
constexpr std::uint8_t QueryReplySubCommand(std::uint8_t subCommand)
{
    return static_cast<std::uint8_t>(subCommand | 0x80);
}

// Sends `request` and checks that the answer is its query reply
// (same command, sub-command | 0x80).
bool RunQuery(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
              CommandReply& reply, int timeout);

// A query without data.
bool RunQuery(CommandChannel& channel, const _DeviceInfo& record, CommandId command,
              CommandReply& reply, int timeout);

// Sends `request` and checks that the controller acknowledged it.
bool RunChange(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
               int timeout);

// A little-endian 16-bit value at report byte `offset`.
std::uint16_t ReplyWord(const CommandReply& reply, std::size_t offset);

// The number of data bytes a reply announces at report byte 3, cut to what
// a packet can carry: a controller may claim more than it sent.
std::size_t AnnouncedLength(const CommandReply& reply);

// Copies the announced data bytes into `buffer`, at most `capacity` of
// them. Returns the number copied.
int CopyAnnouncedBytes(const CommandReply& reply, unsigned char* buffer, int capacity);

// Application buffers: a negative size is refused, and so is a null buffer
// that is said to hold something.
constexpr bool BufferArgumentsValid(const void* buffer, int size)
{
    return size >= 0 && (buffer != nullptr || size == 0);
}

} // namespace kelvara
