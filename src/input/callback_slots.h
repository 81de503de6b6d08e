// The application's callbacks and user data, as registered.
#pragma once

#include <kelvara/kelvara.h>

#include <atomic>

namespace kelvara {

// Each slot is one indivisible value, replaced atomically and read afresh
// at every use: a registration takes effect from the next call on.
struct CallbackSlots {
    std::atomic<TouchRawDataCallback> touchRawData{nullptr};
    std::atomic<RawCmdCallback> rawCmd{nullptr};
    std::atomic<TouchPointDataCallback> touchPointData{nullptr};
    std::atomic<HotplugPathCallback> hotplugPath{nullptr};
    std::atomic<HotplugDevInfoCallback> hotplugDevInfo{nullptr};
    std::atomic<RawDataCallback> rawDataCb{nullptr};
    std::atomic<MultiTouchCallback> multiTouchCb{nullptr};
    std::atomic<HotplugCallback> hotplugCb{nullptr};
    std::atomic<HotplugDevInfoCbCallback> hotplugDevInfoCb{nullptr};
    std::atomic<void*> userData{nullptr};
};

} // namespace kelvara
