// A controller's manufacturer and product strings as the record holds them.
#pragma once

#include <kelvara/kelvara.h>

#include <string_view>

namespace kelvara {

// Fills `field` with `text` (up to its first NUL), cut to fit and always
// NUL-terminated; the rest of the field is zeroed.
//
// Linux and the other Unix systems store UTF-8, cut at a character boundary:
// a sequence that does not fit whole is left out, and a lone surrogate
// becomes U+FFFD. Windows keeps the bytes of the code units up to 0xFF, at
// most 63 of them, and ends the text before the first unit above that.
void StoreDeviceText(std::u16string_view text, char (&field)[KELVARA_TEXT_SIZE]);

} // namespace kelvara
