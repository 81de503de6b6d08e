// A controller's record as text: its strings, ids and the one-line summary.
#pragma once

#include <kelvara/kelvara.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara::tool {

// A fixed-size text field up to its first zero byte (or its whole size).
std::string FieldText(const char* field, std::size_t size);

template <std::size_t N> std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// The serial number, stored as UTF-16LE, as UTF-8.
std::string SerialNumberText(const _DeviceInfo& device);

// "1209:7a01".
std::string VidPidText(const _DeviceInfo& device);

// "0x0100".
std::string Hex16(unsigned value);

// Text from a controller made safe for a terminal: UTF-8 stays as it is;
// control characters (C0, DEL, C1), bidirectional overrides and bytes that
// are not UTF-8 are written as \xNN, one per byte.
std::string Printable(std::string_view text);

// The line `kelvara list` prints for one controller.
std::string DeviceLine(const _DeviceInfo& device);

} // namespace kelvara::tool
