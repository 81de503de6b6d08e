/*
 * Cuts text to what a sized field holds, leaving at least one byte for the zero fill that
 * terminates it.
 */
#include "util/text_field.h"

#include <cstring>

namespace kelvara {

void CopyTextField(char* field, std::size_t fieldSize, std::string_view text)
{
    if (fieldSize == 0)
        return;
    const std::size_t length = text.size() < fieldSize ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

} // namespace kelvara
