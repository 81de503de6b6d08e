// Fixed-size, NUL-terminated text fields, as the public records hold them.
#pragma once

#include <kelvara/kelvara.h>

#include <cstddef>
#include <string_view>

namespace kelvara {

// Copies text into a fixed NUL-terminated field, cut to fit; the rest of
// the field is zeroed.
void CopyTextField(char* field, std::size_t fieldSize, std::string_view text);

template <std::size_t N> void CopyTextField(char (&field)[N], std::string_view text)
{
    CopyTextField(field, N, text);
}

// The text of a fixed field, up to its first NUL (or the whole field).
template <std::size_t N> std::string_view FieldText(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return {field, length};
}

} // namespace kelvara
