/*
 * Converts between bytes and hexadecimal text and reads single numbers. Both parsers strip an
 * optional 0x through the same helper and report bad input as nullopt, without throwing.
 */
#include "hex.h"

#include <charconv>

namespace kelvara::tool {

namespace {

std::optional<std::uint8_t> HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

std::string_view WithoutHexPrefix(std::string_view word)
{
    // A bare "0x" is left whole, so that its 'x' later fails as a digit.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    return word;
}

bool AppendWord(std::string_view word, std::vector<std::uint8_t>& out)
{
    word = WithoutHexPrefix(word);
    // An odd length is refused unless it is one digit: "c" is the byte 0x0c, but "fca" could be
    // split in two ways.
    if (word.empty() || (word.size() % 2 != 0 && word.size() != 1)) {
        return false;
    }
    if (word.size() == 1) {
        auto digit = HexDigit(word[0]);
        if (!digit) {
            return false;
        }
        out.push_back(*digit);
        return true;
    }
    for (std::size_t i = 0; i < word.size(); i += 2) {
        auto high = HexDigit(word[i]);
        auto low = HexDigit(word[i + 1]);
        if (!high || !low) {
            return false;
        }
        // For "fc" this is 15 << 4 | 12, which is 252. Pairs before a bad one stay in `out`;
        // ParseHexBytes discards them.
        out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return true;
}

} // namespace

std::string FormatHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::vector<std::string>& words)
{
    // An empty list of words gives an empty vector, not nullopt.
    std::vector<std::uint8_t> bytes;
    for (const std::string& word : words) {
        if (!AppendWord(word, bytes)) {
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<unsigned> ParseNumber(std::string_view text, unsigned maximum)
{
    int base = 10;
    std::string_view digits = WithoutHexPrefix(text);
    // A changed size means that a prefix was removed: "0x10" reads as 16, "10" as ten.
    if (digits.size() != text.size()) {
        base = 16;
    }
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // from_chars stops at the first character that is not a digit, so "12z" is caught by `stop`,
    // and a value too big for unsigned by `error`. A minus sign is refused too.
    if (digits.empty() || error != std::errc() || stop != end || value > maximum) {
        return std::nullopt;
    }
    return value;
}

} // namespace kelvara::tool
