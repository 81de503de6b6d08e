/*
 * Converts UTF-8 to UTF-16 without ever failing. Utf8ToUtf16 takes one code point at a time from
 * the front of the text through DecodeOne and writes it as one or two units through AppendUtf16. A
 * broken sequence costs one byte and yields one U+FFFD, after which decoding resumes at the next
 * byte.
 */
#include "platform/linux/text_encoding.h"

#include <cstdint>

namespace kelvara::platform::hidraw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

std::size_t SequenceLength(std::uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // Continuation bytes, 0xC0 and 0xC1 (overlong forms only) and anything above 0xF4 cannot start
    // a sequence.
    return 0;
}

// One code point from the front of text; overlong forms, surrogates and
// values beyond U+10FFFF are refused like any other broken sequence.
Decoded DecodeOne(std::string_view text)
{
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const std::size_t length = SequenceLength(lead);
    if (length == 0 || length > text.size())
        return {kReplacement, 1};
    if (length == 1)
        return {lead, 1};
    static constexpr std::uint8_t kLeadMasks[] = {0, 0, 0x1F, 0x0F, 0x07};
    // E2 82 AC runs 0x2, 0x82, 0x20AC: the lead gives four bits, each further byte six.
    char32_t value = lead & kLeadMasks[length];
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[i]);
        // Only the lead is consumed, so C3 41 becomes U+FFFD and then "A".
        if ((next & 0xC0) != 0x80)
            return {kReplacement, 1};
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {kReplacement, 1};
    return {value, length};
}

void AppendUtf16(std::u16string& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // U+1F600 has offset 0xF600 and becomes D83D DE00.
    const char32_t offset = codePoint - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        const Decoded decoded = DecodeOne(text);
        AppendUtf16(out, decoded.codePoint);
        text.remove_prefix(decoded.length);
    }
    return out;
}

} // namespace kelvara::platform::hidraw
