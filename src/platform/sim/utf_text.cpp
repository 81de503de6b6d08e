/*
 * Converts text between UTF-8 and UTF-16 by way of single code points, and never fails: what
 * cannot be decoded becomes U+FFFD. Going to UTF-16, DecodeOne reads one code point and says how
 * far to advance, and the caller splits large values into surrogate pairs. Going back, pairs are
 * joined first and AppendUtf8 writes the bytes.
 */
#include "platform/sim/utf_text.h"

#include <utility>

namespace kelvara::sim {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at text[i], and how many bytes it took; a
// malformed sequence is U+FFFD taking one byte.
std::pair<char32_t, std::size_t> DecodeOne(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {lead, 1};
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // Leads 0xC0 and 0xC1 could only encode values below 0x80, and those above 0xF4 exceed
    // U+10FFFF. The length test keeps the loop below inside the text.
    if (lead < 0xC2 || lead > 0xF4 || i + extra >= text.size())
        return {kReplacement, 1};
    char32_t code = lead & (extra == 1 ? 0x1Fu : extra == 2 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u)
            return {kReplacement, 1};
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        code = code << 6 | (next & 0x3Fu);
    }
    // Rejects overlong forms, which spell a small value with more bytes than it needs.
    const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {kReplacement, 1};
    return {code, extra + 1};
}

// Expects a code point of at most U+10FFFF that is no surrogate; it checks neither.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::u16string Utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto [code, used] = DecodeOne(text, i);
        i += used;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten 0x200 give D83D DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is already used; without this step it would be read again as a lone
            // surrogate.
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;
        }
        AppendUtf8(out, code);
    }
    return out;
}

} // namespace kelvara::sim
