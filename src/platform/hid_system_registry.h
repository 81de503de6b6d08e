// Which HID system the library runs on.
#pragma once

#include <kelvara/platform.h>

#include <memory>

namespace kelvara::platform {

// The HID system for the library's start: the installed one, else the
// platform's default. From this call on, InstallHidSystem refuses.
std::shared_ptr<HidSystem> LockHidSystem();

} // namespace kelvara::platform
