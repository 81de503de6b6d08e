/*
 * Converts between the fixed-size text fields of a device record and UTF-8 strings, and makes text
 * fit to show on a terminal. The reading functions decode without escaping; Printable and Echoed
 * escape afterwards, as DeviceLine does for the product, node and path. The copying functions fill
 * fields the other way, cutting long text between characters and leaving a zero at the end.
 */
#include "device_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelvara::tool {

namespace {

// The lead byte carries the high bits and each later byte six more: U+20AC becomes e2 82 ac.
// Surrogates are not checked here, so Utf16ToUtf8 replaces unpaired ones before calling.
void AppendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | codePoint >> 18);
        out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Length of the UTF-8 sequence at text[i], or 0 when it is not valid UTF-8
// (cut short, overlong, a surrogate, beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
{
    auto byte = static_cast<unsigned char>(text[i]);
    // Bytes 80 to c1 and f5 upward cannot begin a valid sequence. ASCII also gives 0, so Printable
    // handles it before calling.
    std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                                                        : 0;
    // Must precede the reads below, which go up to text[i + length - 1].
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    auto second = static_cast<unsigned char>(text[i + 1]);
    // The second byte decides these cases: after e0 a value under a0 would encode less than
    // U+0800, and after ed one from a0 up is a surrogate.
    bool overlong = (byte == 0xE0 && second < 0xA0) || (byte == 0xF0 && second < 0x90);
    bool outOfRange = (byte == 0xED && second >= 0xA0) || (byte == 0xF4 && second >= 0x90);
    return overlong || outOfRange ? 0 : length;
}

// Characters that steer a terminal or reorder what it shows: the C1
// controls and the bidirectional marks, embeddings, overrides and isolates.
bool IsControlSequence(std::string_view sequence)
{
    auto first = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 2) {
        auto second = static_cast<unsigned char>(sequence[1]);
        // U+0080 to U+009F, and U+061C.
        return (first == 0xC2 && second < 0xA0) || (first == 0xD8 && second == 0x9C);
    }
    if (sequence.size() != 3 || first != 0xE2) {
        return false;
    }
    auto second = static_cast<unsigned char>(sequence[1]);
    auto third = static_cast<unsigned char>(sequence[2]);
    // U+200E and U+200F; the ranges below are U+202A to U+202E and U+2066 to U+2069.
    bool marks = second == 0x80 && (third == 0x8E || third == 0x8F);
    return marks || (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

void AppendEscapedByte(std::string& out, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

} // namespace

std::string FieldText(const char* field, std::size_t size)
{
    // strnlen stops at size, so a field filled to its last byte without a zero is read within
    // bounds.
    return std::string(field, strnlen(field, size));
}

std::string DeviceString(const char (&field)[KELVARA_TEXT_SIZE])
{
#if defined(_WIN32)
    std::string out;
    for (char byte : FieldText(field)) {
        // Each byte is taken as the code point of the same number, so e9 becomes c3 a9. The
        // unsigned cast keeps bytes above 7f from becoming huge values where char is signed.
        AppendUtf8(out, static_cast<unsigned char>(byte));
    }
    return out;
#else
    return FieldText(field);
#endif
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Each half gives ten bits: d83d de00 is 10000 + (3d << 10) + 200 = 1f600 in hex. The
            // extra increment then skips the low half.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
            ++i;
            continue;
        }
        bool lone = IsHighSurrogate(unit) || IsLowSurrogate(unit);
        // An unpaired surrogate has no UTF-8 form, so U+FFFD stands in and the output stays valid.
        AppendUtf8(out, lone ? kReplacementCharacter : unit);
    }
    return out;
}

std::string SerialNumberText(const _DeviceInfo& device)
{
    const std::uint8_t* bytes = device.serialNumber;
    std::u16string units;
    for (std::size_t i = 0; i < sizeof device.serialNumber / 2; ++i) {
        // Low byte first, as CopySerialNumber writes it: 4b 00 is K. The text ends at a zero unit
        // or at the field's size.
        auto unit = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return Utf16ToUtf8(units);
}

void CopyUtf8Field(char (&field)[KELVARA_TEXT_SIZE], std::string_view text)
{
    std::memset(field, 0, sizeof field);
    // The last byte stays zero from the memset, which also clears leftovers of a longer earlier
    // text.
    std::size_t end = std::min(text.size(), sizeof field - 1);
    if (end < text.size()) {
        // Back off to the start of the sequence that would be split.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
    }
    std::memcpy(field, text.data(), end);
}

void CopySerialNumber(_DeviceInfo& device, std::u16string_view text)
{
    std::memset(device.serialNumber, 0, sizeof device.serialNumber);
    std::size_t units = std::min(text.size(), sizeof device.serialNumber / 2 - 1);
    // A cut after a high surrogate would leave half a pair, so that unit goes too.
    if (units < text.size() && units > 0 && IsHighSurrogate(text[units - 1])) {
        --units;
    }
    for (std::size_t i = 0; i < units; ++i) {
        device.serialNumber[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        device.serialNumber[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

std::string VidPidText(const _DeviceInfo& device)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", device.vendorId, device.productId);
    return text;
}

std::string Hex16(unsigned value)
{
    char text[16];
    // The mask keeps this to 0x and four digits; DeviceLine drops the first two characters.
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

std::string Printable(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (std::size_t length = byte >= 0x80 ? Utf8SequenceLength(text, i) : 0) {
            std::string_view sequence = text.substr(i, length);
            if (IsControlSequence(sequence)) {
                for (char c : sequence) {
                    AppendEscapedByte(out, static_cast<unsigned char>(c));
                }
            } else {
                out.append(sequence);
            }
            i += length;
        } else {
            // Controls, DEL and invalid bytes are escaped one at a time, so valid text right after
            // a bad byte is still recognised.
            AppendEscapedByte(out, byte);
            ++i;
        }
    }
    return out;
}

std::string Echoed(std::string_view text, std::size_t most)
{
    if (text.size() <= most) {
        return Printable(text);
    }
    // The limit counts input bytes before escaping, and one byte can grow to four characters, so
    // the result may be longer than most. Backing up keeps the cut from splitting a character,
    // whose bytes would then be escaped.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return Printable(text.substr(0, end)) + "...";
}

std::string DeviceLine(const _DeviceInfo& device, const std::string& node)
{
    std::string line = std::to_string(device.deviceIndex) + ": " + VidPidText(device) + " v" +
                       Hex16(device.version).substr(2) + " \"" +
                       Printable(DeviceString(device.product)) + "\"";
    line += " points " + std::to_string(device.maxPoints);
    // Any value other than 1 reads as off.
    line += device.widthData == 1 ? " width-data on " : " width-data off ";
    if (!node.empty()) {
        line += Printable(node) + " ";
    }
    line += Printable(FieldText(device.devicePath));
    return line;
}

} // namespace kelvara::tool
