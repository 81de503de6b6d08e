/*
 * Chooses the HID backend at compile time. Linux is tested before Windows, and a build that
 * defines neither macro gets the null system.
 */
#if defined(KELVARA_BACKEND_LINUX)
#include "platform/linux/hidraw_system.h"
#elif defined(KELVARA_BACKEND_WINDOWS)
#include "platform/windows/win_hid_system.h"
#else
#include "platform/null/null_hid_system.h"
#endif

namespace kelvara::platform {

// Each call makes a new object; sharing one is up to the caller.
std::shared_ptr<HidSystem> MakeDefaultHidSystem()
{
#if defined(KELVARA_BACKEND_LINUX)
    return std::make_shared<hidraw::HidrawSystem>("/sys", "/dev");
#elif defined(KELVARA_BACKEND_WINDOWS)
    return std::make_shared<windows::WinHidSystem>();
#else
    return std::make_shared<NullHidSystem>();
#endif
}

} // namespace kelvara::platform
