// Packet helpers of the virtual controller's firmware. The simulator links
// no library code, so the few protocol constants it needs are its own.
#pragma once

#include <kelvara/sim/hid_system.h>

#include <cstddef>
#include <cstdint>

namespace kelvara::sim::firmware {

inline constexpr std::uint8_t kReportId = 0xFC;
inline constexpr std::uint8_t kWrongReportId = 0xFD;
inline constexpr std::size_t kPacketSize = 64;
inline constexpr std::size_t kDataOffset = 5;
inline constexpr std::size_t kDataCapacity = kPacketSize - kDataOffset;
inline constexpr std::uint8_t kAckCommand = 0xFE;
inline constexpr std::uint8_t kAckSubCommand = 0x81;
inline constexpr std::uint8_t kReplyBit = 0x80;

// A request cut or zero-padded to one packet, so handlers read any byte.
class Request {
public:
    explicit Request(const Report& written);

    std::uint8_t ReportId() const { return bytes_[0]; }
    std::uint8_t Command() const { return bytes_[1]; }
    std::uint8_t SubCommand() const { return bytes_[2]; }
    std::uint16_t DataLength() const { return Le16(3); }
    std::uint8_t Data(std::size_t index) const;
    std::uint16_t DataLe16(std::size_t index) const;

private:
    std::uint16_t Le16(std::size_t at) const;
    Report bytes_;
};

// A zeroed packet with the header of a query's answer (sub-command | 0x80).
Report QueryReply(const Request& request, std::size_t dataLength);
// FC FE 81 02 00 <command> <subCommand>.
Report Acknowledgement(std::uint8_t command, std::uint8_t subCommand);

void PutLe16(Report& packet, std::size_t at, std::uint16_t value);
void PutLe32(Report& packet, std::size_t at, std::uint32_t value);

} // namespace kelvara::sim::firmware
