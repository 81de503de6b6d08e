// The kelvara tool's text handling: what a user types (hex bytes, numbers,
// device selectors) and what a controller's strings become on a terminal.
//
// Properties:
//   - Printable: the output is valid shortest-form UTF-8 holding no C0 or
//     C1 control, no DEL and no bidirectional mark, embedding, override
//     or isolate; text that has none of these already comes back unchanged.
//   - ParseHexBytes: the bytes parsed, formatted and parsed again are the
//     same bytes.
//   - ParseNumber: a number found is at most the maximum, and printing it
//     in decimal and in 0x hexadecimal parses back to it.
//   - ParseDeviceSelector: an index or vid:pid prints back to a selector of
//     the same kind and value; a path or serial number keeps the text whole.
//
// Input: byte 0 chooses the maximum for ParseNumber, the rest is the text
// (split into words at blanks for ParseHexBytes).
#include "device_selector.h"
#include "device_text.h"
#include "hex.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kelvara::tool;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "tool text fuzzer: %s\n", what);
        std::abort();
    }
}

// A strict decoder, written apart from the tool's: the code point of the
// shortest-form sequence at text[i] and its length, or length 0.
std::size_t Decode(std::string_view text, std::size_t i, std::uint32_t& codePoint)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        codePoint = byte;
        return 1;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || i + length > text.size())
        return 0;
    codePoint = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < shortest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool Harmful(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether every character of `text` is valid and harmless.
bool SafeForTerminal(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Decode(text, i, codePoint);
        if (length == 0 || Harmful(codePoint))
            return false;
        i += length;
    }
    return true;
}

void CheckPrintable(std::string_view text)
{
    const std::string printed = Printable(text);
    Require(SafeForTerminal(printed), "printed text holds a control or invalid UTF-8");
    if (SafeForTerminal(text))
        Require(printed == text, "safe text was changed");
}

std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

void CheckHexBytes(std::string_view text)
{
    const auto bytes = ParseHexBytes(Words(text));
    if (!bytes)
        return;
    const auto again = ParseHexBytes(Words(FormatHex(*bytes)));
    Require(again && *again == *bytes, "formatted bytes do not parse back");
}

void CheckNumber(std::string_view text, unsigned maximum)
{
    const auto number = ParseNumber(text, maximum);
    if (!number)
        return;
    Require(*number <= maximum, "number above its maximum");
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", *number);
    Require(ParseNumber(std::to_string(*number), maximum) == number, "decimal does not parse back");
    Require(ParseNumber(hex, maximum) == number, "hexadecimal does not parse back");
}

void CheckSelector(std::string_view text)
{
    const auto selector = ParseDeviceSelector(text);
    if (!selector)
        return;
    const std::string described = DescribeSelector(*selector);
    CheckPrintable(described);
    switch (selector->kind) {
    case DeviceSelector::Kind::Index: {
        const auto again = ParseDeviceSelector(std::to_string(selector->index));
        Require(again && again->kind == DeviceSelector::Kind::Index &&
                    again->index == selector->index,
                "index does not parse back");
        break;
    }
    case DeviceSelector::Kind::VidPid: {
        char pair[16];
        std::snprintf(pair, sizeof pair, "%04x:%04x", selector->vendorId, selector->productId);
        const auto again = ParseDeviceSelector(pair);
        Require(again && again->kind == DeviceSelector::Kind::VidPid &&
                    again->vendorId == selector->vendorId &&
                    again->productId == selector->productId,
                "vid:pid does not parse back");
        break;
    }
    case DeviceSelector::Kind::Path:
        Require(selector->path == text, "path not kept whole");
        break;
    case DeviceSelector::Kind::Serial:
        Require("serial:" + selector->serial == text, "serial number not kept whole");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned maxima[] = {0xFF, 0xFFFF, 7, 1000, 0xFFFFFFFFu, 0};
    const unsigned maximum = maxima[data[0] % (sizeof maxima / sizeof maxima[0])];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    CheckPrintable(text);
    CheckHexBytes(text);
    CheckNumber(text, maximum);
    CheckSelector(text);
    return 0;
}
