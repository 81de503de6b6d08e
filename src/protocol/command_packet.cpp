/*
 * Builds outgoing command reports and recognises the generic acknowledgement among replies,
 * working on raw bytes in the layout of CommandPacket.
 */
#include "protocol/command_packet.h"

#include <algorithm>
#include <cstring>

namespace kelvara {

CommandPacket BuildRequest(CommandId command, std::uint16_t dataLength, const std::uint8_t* data,
                           std::size_t dataSize, std::uint8_t fill)
{
    CommandPacket packet;
    std::memset(packet.Bytes(), fill, kCommandPacketSize);
    packet.reportId = kCommandReportId;
    packet.command = command.code;
    packet.subCommand = command.sub;
    packet.SetDataLength(dataLength);
    // Given 80 bytes, 59 are copied; the announced length stays as passed.
    if (data != nullptr)
        std::memcpy(packet.data, data, std::min(dataSize, kCommandDataCapacity));
    return packet;
}

bool IsAcknowledgement(const std::uint8_t* request, const std::uint8_t* reply)
{
    if (request == nullptr || reply == nullptr)
        return false;
    // A request A2 00 is acknowledged by FC FE 81 02 00 A2 00; bytes after these seven are not
    // compared.
    return reply[0] == kCommandReportId && reply[1] == kAcknowledgementCommand &&
           reply[2] == kAcknowledgementSubCommand && reply[3] == 0x02 && reply[4] == 0x00 &&
           reply[5] == request[1] && reply[6] == request[2];
}

} // namespace kelvara
