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

// A record's manufacturer or product string as UTF-8. The record holds
// UTF-8 on Linux; on Windows the bytes of the code units up to 0xFF, which
// are Latin-1.
std::string DeviceString(const char (&field)[KELVARA_TEXT_SIZE]);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The serial number, stored as UTF-16LE, as UTF-8.
std::string SerialNumberText(const _DeviceInfo& device);

// Text into a record's text field, cut to fit before a sequence that would
// be split, NUL-terminated, the rest zeroed.
void CopyUtf8Field(char (&field)[KELVARA_TEXT_SIZE], std::string_view text);

// The serial number into the record as UTF-16LE, at most 63 units, never
// ending in half a surrogate pair.
void CopySerialNumber(_DeviceInfo& device, std::u16string_view text);

// "f0c0:7a01".
std::string VidPidText(const _DeviceInfo& device);

// "0x0100".
std::string Hex16(unsigned value);

// Text from a controller made safe for a terminal: UTF-8 stays as it is;
// control characters (C0, DEL, C1), bidirectional overrides and bytes that
// are not UTF-8 are written as \xNN, one per byte.
std::string Printable(std::string_view text);

// Text from the command line or a controller as a message may repeat it:
// Printable, and cut after `most` bytes (never inside a character) with
// "..." after it.
std::string Echoed(std::string_view text, std::size_t most = 64);

// The line `kelvara list` prints for one controller; `node` (the system's
// name for it, "/dev/hidraw3") goes before the path when known.
std::string DeviceLine(const _DeviceInfo& device, const std::string& node = {});

} // namespace kelvara::tool
