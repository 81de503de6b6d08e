/*
 * Turns a UTF-16 device string into the fixed char field of a device record. StoreDeviceText
 * zeroes the field, then runs the platform's Convert, which writes text bytes but no terminator
 * and so relies on that zeroing. Outside Windows, Convert goes code point by code point through
 * DecodeUtf16 and EncodeUtf8; on Windows it narrows each unit to one byte.
 */
#include "transport/record_text.h"

#include <cstddef>
#include <cstring>

namespace kelvara {

namespace {

#if !defined(_WIN32)

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point at text[i]; `units` says how many units it took.
char32_t DecodeUtf16(std::u16string_view text, std::size_t i, std::size_t& units)
{
    const char32_t unit = text[i];
    units = 1;
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        units = 2;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    // An unpaired surrogate uses up one unit, so the unit after it is still decoded on its own.
    return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit;
}

std::size_t EncodeUtf8(char32_t codePoint, char (&out)[4])
{
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

void Convert(std::u16string_view text, char (&field)[KELVARA_TEXT_SIZE])
{
    // One byte is held back for the NUL.
    const std::size_t room = KELVARA_TEXT_SIZE - 1;
    std::size_t used = 0;
    for (std::size_t i = 0, units = 0; i < text.size() && text[i] != 0; i += units) {
        char bytes[4];
        const std::size_t length = EncodeUtf8(DecodeUtf16(text, i, units), bytes);
        // Stopping here, instead of trying shorter characters further on, keeps the field a true
        // prefix of the text.
        if (used + length > room)
            break;
        std::memcpy(field + used, bytes, length);
        used += length;
    }
}

#else

// The string arrives in a 64-unit buffer, terminator included.
void Convert(std::u16string_view text, char (&field)[KELVARA_TEXT_SIZE])
{
    const std::size_t limit = KELVARA_TEXT_SIZE / 2 - 1;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        if (text[i] > 0xFF || text[i] == 0)
            break;
        field[i] = static_cast<char>(text[i]);
    }
}

#endif

} // namespace

void StoreDeviceText(std::u16string_view text, char (&field)[KELVARA_TEXT_SIZE])
{
    // Must come before Convert, which leaves the bytes after the text as they are.
    std::memset(field, 0, KELVARA_TEXT_SIZE);
    Convert(text, field);
}

} // namespace kelvara
