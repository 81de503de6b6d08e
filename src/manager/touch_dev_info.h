// The record given to the RegisterHotplugDevInfoCb callback.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

_TouchDevInfo MakeTouchDevInfo(const _DeviceInfo& record);

} // namespace kelvara
