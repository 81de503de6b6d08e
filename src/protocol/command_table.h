// Every vendor command the library sends: its command and sub-command
// bytes (report bytes 1 and 2) and a name for logs and tools.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvara {

struct CommandId {
    std::uint8_t code;
    std::uint8_t sub;
};

namespace command {

// Touch reporting (0x30).
inline constexpr CommandId kSetTouchFormat{0x30, 0x00};
inline constexpr CommandId kRawDataSwitch{0x30, 0x01};
inline constexpr CommandId kGetTouchFormat{0x30, 0x04};
inline constexpr CommandId kWidthDataSwitch{0x30, 0x06};
inline constexpr CommandId kGetWidthData{0x30, 0x11};
// Identity (0x08, 0xA3).
inline constexpr CommandId kGetMaxPoints{0x08, 0x00};
inline constexpr CommandId kGetDeviceInformation{0xA3, 0x00};
inline constexpr CommandId kGetProductModel{0xA3, 0x01};
// Stored settings (0xA2).
inline constexpr CommandId kWriteSettings{0xA2, 0x00};
inline constexpr CommandId kReadSettings{0xA2, 0x01};
inline constexpr CommandId kSignalInit{0xA2, 0x09};
// Test data (0xA5).
inline constexpr CommandId kGetTestParameters{0xA5, 0x00};
inline constexpr CommandId kGetSignalData{0xA5, 0x01};
// Maintenance and factory tests (0xA8).
inline constexpr CommandId kRestart{0xA8, 0x00};
inline constexpr CommandId kSetGain{0xA8, 0x04};
inline constexpr CommandId kGetEdgeReadings{0xA8, 0x05};
inline constexpr CommandId kGetTestValues{0xA8, 0x06};
inline constexpr CommandId kSetTon{0xA8, 0x08};
inline constexpr CommandId kGetTon{0xA8, 0x09};
// Unique identifier and user key (0xA9).
inline constexpr CommandId kGetUniqueId{0xA9, 0x00};
inline constexpr CommandId kSetKeyInMemory{0xA9, 0x01};
inline constexpr CommandId kReloadKey{0xA9, 0x02};
inline constexpr CommandId kSaveKey{0xA9, 0x03};
inline constexpr CommandId kGetKey{0xA9, 0x04};
// The controller's generic answer to a command that changes something.
inline constexpr CommandId kAcknowledgement{0xFE, 0x81};

} // namespace command

struct CommandName {
    CommandId id;
    std::string_view name;
};

inline constexpr std::array<CommandName, 25> kCommandTable = {{
    {command::kSetTouchFormat, "set touch format"},
    {command::kRawDataSwitch, "raw data switch"},
    {command::kGetTouchFormat, "get touch format"},
    {command::kWidthDataSwitch, "width data switch"},
    {command::kGetWidthData, "get width data"},
    {command::kGetMaxPoints, "get maximum points"},
    {command::kGetDeviceInformation, "get device information"},
    {command::kGetProductModel, "get product model"},
    {command::kWriteSettings, "write settings"},
    {command::kReadSettings, "read settings"},
    {command::kSignalInit, "signal init"},
    {command::kGetTestParameters, "get test parameters"},
    {command::kGetSignalData, "get signal data"},
    {command::kRestart, "restart"},
    {command::kSetGain, "set gain"},
    {command::kGetEdgeReadings, "get edge readings"},
    {command::kGetTestValues, "get test values"},
    {command::kSetTon, "set TON"},
    {command::kGetTon, "get TON"},
    {command::kGetUniqueId, "get unique id"},
    {command::kSetKeyInMemory, "set key in memory"},
    {command::kReloadKey, "reload key"},
    {command::kSaveKey, "save key"},
    {command::kGetKey, "get key"},
    {command::kAcknowledgement, "acknowledgement"},
}};

// The name of a request's command; empty when the library never sends it.
constexpr std::string_view CommandNameOf(std::uint8_t code, std::uint8_t sub)
{
    for (const CommandName& entry : kCommandTable) {
        if (entry.id.code == code && entry.id.sub == sub)
            return entry.name;
    }
    return {};
}

} // namespace kelvara
