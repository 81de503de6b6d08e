// UTF-8 and UTF-16 for the strings a recording keeps.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::sim {

// A sequence that is not UTF-8 (or a lone surrogate) becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

} // namespace kelvara::sim
