// The 64-byte vendor command report, the same layout in both directions.
#pragma once

#include "protocol/command_table.h"
#include "util/byte_order.h"

#include <cstddef>
#include <cstdint>

namespace kelvara {

inline constexpr std::uint8_t kCommandReportId = 0xFC;
inline constexpr std::size_t kCommandPacketSize = 64;
inline constexpr std::size_t kCommandHeaderSize = 5;
inline constexpr std::size_t kCommandDataCapacity = kCommandPacketSize - kCommandHeaderSize;

// The generic acknowledgement of a command that changes something:
// FC FE 81 02 00, then the request's command and sub-command.
inline constexpr std::uint8_t kAcknowledgementCommand = command::kAcknowledgement.code;
inline constexpr std::uint8_t kAcknowledgementSubCommand = command::kAcknowledgement.sub;

struct CommandPacket {
    std::uint8_t reportId = 0;
    std::uint8_t command = 0;
    std::uint8_t subCommand = 0;
    std::uint8_t dataLength[2] = {0, 0}; // little-endian
    std::uint8_t data[kCommandDataCapacity] = {};

    std::uint16_t DataLength() const { return ReadLe16(dataLength); }
    void SetDataLength(std::uint16_t length) { WriteLe16(dataLength, length); }

    // The whole report, byte 0 the report identifier.
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this); }
    static constexpr int Size() { return static_cast<int>(kCommandPacketSize); }
};

static_assert(sizeof(CommandPacket) == kCommandPacketSize, "CommandPacket is one 64-byte report");

// A request: every byte `fill`, then the header over it and at most 59 of
// `data`'s `dataSize` bytes. `dataLength` is what the header announces; it
// may differ from the bytes given (the settings write announces its block
// and leaves the fill in place).
CommandPacket BuildRequest(CommandId command, std::uint16_t dataLength, const std::uint8_t* data,
                           std::size_t dataSize, std::uint8_t fill = 0x00);

// True when `reply` is the generic acknowledgement of `request`'s command and
// sub-command. Both are 64-byte buffers.
bool IsAcknowledgement(const std::uint8_t* request, const std::uint8_t* reply);

} // namespace kelvara
