// Text conversions for the strings sysfs exposes.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::platform::hidraw {

// UTF-8 to UTF-16; a byte sequence that is not UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace kelvara::platform::hidraw
