/*
 * Builds requests, runs them as single transactions and picks values out of the replies. Queries
 * and changes both go through Exchange and differ in how the answer is judged: by its header or as
 * an acknowledgement. The readers at the end do no such check, so use them only after a successful
 * query.
 */
#include "commands/command_exchange.h"

#include "protocol/transaction.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

CommandPacket MakeRequest(CommandId command, std::initializer_list<std::uint8_t> data)
{
    // An empty list passes null instead of begin(), with length 0 to match.
    return BuildRequest(command, static_cast<std::uint16_t>(data.size()),
                        data.size() == 0 ? nullptr : data.begin(), data.size());
}

bool Exchange(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
              CommandReply& reply, int timeout)
{
    // Clears old contents, so bytes the controller did not send read as 0.
    reply.fill(0);
    return SendCommand(channel, record, request.Bytes(), CommandPacket::Size(), reply.data(),
                       static_cast<int>(reply.size()), timeout);
}

bool HasHeader(const CommandReply& reply, std::uint8_t command, std::uint8_t subCommand)
{
    return reply[0] == kCommandReportId && reply[1] == command && reply[2] == subCommand;
}

bool RunQuery(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
              CommandReply& reply, int timeout)
{
    // The header is tested only after a successful exchange. A request with sub-command 0x05 must
    // be answered with 0x85.
    return Exchange(channel, record, request, reply, timeout) &&
           HasHeader(reply, request.command, QueryReplySubCommand(request.subCommand));
}

bool RunQuery(CommandChannel& channel, const _DeviceInfo& record, CommandId command,
              CommandReply& reply, int timeout)
{
    return RunQuery(channel, record, MakeRequest(command), reply, timeout);
}

bool RunChange(CommandChannel& channel, const _DeviceInfo& record, const CommandPacket& request,
               int timeout)
{
    // Left uninitialised here because Exchange zeroes it first.
    CommandReply reply;
    return Exchange(channel, record, request, reply, timeout) &&
           IsAcknowledgement(request.Bytes(), reply.data());
}

// The offset is not checked; offset + 1 must lie inside the packet.
std::uint16_t ReplyWord(const CommandReply& reply, std::size_t offset)
{
    return ReadLe16(reply.data() + offset);
}

std::size_t AnnouncedLength(const CommandReply& reply)
{
    return std::min<std::size_t>(reply[kReplyLengthOffset], kCommandDataCapacity);
}

int CopyAnnouncedBytes(const CommandReply& reply, unsigned char* buffer, int capacity)
{
    // A negative capacity becomes 0 before the cast, which would otherwise turn it into a huge
    // size. With 20 bytes announced and room for 8, 8 are copied.
    const std::size_t count =
        std::min(AnnouncedLength(reply), static_cast<std::size_t>(std::max(capacity, 0)));
    // Skipping an empty copy keeps a null buffer of size 0 away from memcpy.
    if (count > 0)
        std::memcpy(buffer, reply.data() + kReplyDataOffset, count);
    return static_cast<int>(count);
}

} // namespace kelvara
