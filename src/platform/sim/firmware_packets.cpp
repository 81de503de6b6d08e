/*
 * Reads requests and builds answers as packets of 64 bytes. A request is copied into a padded
 * buffer; an answer starts as a zeroed packet with its header set, and the handlers then put their
 * data in it. Words are little-endian and handled byte by byte, so the host's byte order does not
 * matter.
 */
#include "firmware_packets.h"

#include <algorithm>

namespace kelvara::sim::firmware {

Request::Request(const Report& written) : bytes_(kPacketSize, 0)
{
    std::copy_n(written.begin(), std::min(written.size(), kPacketSize), bytes_.begin());
}

std::uint8_t Request::Data(std::size_t index) const
{
    // Past the last data byte, index 58, the value is 0, so DataLe16(58) is that byte with a high
    // byte of 0.
    return index < kDataCapacity ? bytes_[kDataOffset + index] : 0;
}

std::uint16_t Request::DataLe16(std::size_t index) const
{
    return static_cast<std::uint16_t>(Data(index) | Data(index + 1) << 8);
}

std::uint16_t Request::Le16(std::size_t at) const
{
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
}

Report QueryReply(const Request& request, std::size_t dataLength)
{
    Report packet(kPacketSize, 0);
    packet[0] = kReportId;
    packet[1] = request.Command();
    packet[2] = static_cast<std::uint8_t>(request.SubCommand() | kReplyBit);
    // Caps the length field alone; handlers must bound what they copy.
    PutLe16(packet, 3, static_cast<std::uint16_t>(std::min(dataLength, kDataCapacity)));
    return packet;
}

Report Acknowledgement(std::uint8_t command, std::uint8_t subCommand)
{
    Report packet(kPacketSize, 0);
    packet[0] = kReportId;
    packet[1] = kAckCommand;
    packet[2] = kAckSubCommand;
    packet[3] = 2;
    packet[5] = command;
    packet[6] = subCommand;
    return packet;
}

void PutLe16(Report& packet, std::size_t at, std::uint16_t value)
{
    packet[at] = static_cast<std::uint8_t>(value & 0xFF);
    packet[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(Report& packet, std::size_t at, std::uint32_t value)
{
    // 0x12345678 is stored as 78 56 34 12.
    PutLe16(packet, at, static_cast<std::uint16_t>(value & 0xFFFF));
    PutLe16(packet, at + 2, static_cast<std::uint16_t>(value >> 16));
}

} // namespace kelvara::sim::firmware
