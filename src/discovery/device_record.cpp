#include "util/text_field.h"

#include <kelvara/kelvara.h>

namespace kelvara {

bool SameDevice(const _DeviceInfo& a, const _DeviceInfo& b)
{
    if (a.vendorId != b.vendorId || a.productId != b.productId || a.version != b.version)
        return false;
    // Both fields are compared as C strings; a field without a NUL ends at
    // its last byte rather than past it.
    return FieldText(a.devicePath) == FieldText(b.devicePath);
}

} // namespace kelvara
