// Bytes as hexadecimal text, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::tool {

// "fc a3 01": two lower-case digits per byte, separated by spaces.
std::string FormatHex(std::span<const std::uint8_t> bytes);

// Bytes written as words: each word is one byte ("fc", "0xfc", "c") or a run
// of digit pairs ("fca301"). Nothing (nullopt) when a word is not hex.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::vector<std::string>& words);

// One unsigned number: decimal, or hexadecimal with a 0x prefix. Nothing
// when it is not a number or exceeds `maximum`.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned maximum);

} // namespace kelvara::tool
