// Library start and the hot-plug monitor.
#include "manager/touch_manager.h"

#include "platform/hid_system_registry.h"

#include <chrono>

namespace kelvara {

void TouchManager::Start(TouchPointDataCallback touchPointCallback,
                         HotplugDevInfoCallback hotplugCallback, void* data)
{
    if (initialised.load() == 1)
        return;
    if (!system_)
        system_ = platform::LockHidSystem();
    touchPointDataFn.store(touchPointCallback);
    hotplugDevInfoFn.store(hotplugCallback);
    userData.store(data);
    initialised.store(1);
}

} // namespace kelvara
