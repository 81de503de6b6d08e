#include "platform/null/null_hid_system.h"

namespace kelvara::platform {

std::shared_ptr<HidSystem> MakeDefaultHidSystem()
{
    return std::make_shared<NullHidSystem>();
}

} // namespace kelvara::platform
