#include "discovery/device_record.h"

#include <cstring>

namespace kelvara {

bool SameDevice(const _DeviceInfo& a, const _DeviceInfo& b)
{
    if (a.vendorId != b.vendorId || a.productId != b.productId || a.version != b.version)
        return false;
    // Both fields are compared as C strings; a field without a NUL ends at
    // its last byte rather than past it.
    return FieldText(a.devicePath) == FieldText(b.devicePath);
}

void CopyTextField(char* field, std::size_t fieldSize, std::string_view text)
{
    if (fieldSize == 0)
        return;
    const std::size_t length = text.size() < fieldSize ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, fieldSize - length);
}

} // namespace kelvara
