#include "manager/touch_manager.h"

#include "discovery/device_record.h"
#include "discovery/enumeration.h"
#include "platform/hid_system_registry.h"

#include <chrono>
#include <cstring>

namespace kelvara {

namespace {

// Shutdown's fixed pause after each run flag it clears: it gives a thread
// time to see its flag before the next one is stopped.
constexpr auto kStopPause = std::chrono::milliseconds(300);

void StopPause() { std::this_thread::sleep_for(kStopPause); }

} // namespace

TouchManager::TouchManager(std::shared_ptr<platform::HidSystem> system) : system_(std::move(system))
{
}

TouchManager::~TouchManager()
{
    // Only test managers are ever destroyed; the library's lives until the
    // process ends. Leave no thread behind either way.
    Shutdown();
    for (const DeviceContextPtr& context : SnapshotDevices()) {
        if (context->transport)
            context->transport->Close();
        StopThread(context->inputReaderThread);
        StopThread(context->replyReaderThread);
    }
}

void TouchManager::StopThread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    // A callback that stops the library runs on a library thread: that
    // thread ends by itself once it returns to its loop.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void TouchManager::Shutdown()
{
    stopping_.store(true);
    if (hotplugRunning.exchange(0) == 1)
        StopPause();
    StopThread(hotplugThread);

    // The hot-plug thread has ended: the list no longer changes.
    const std::vector<DeviceContextPtr> contexts = SnapshotDevices();
    for (const DeviceContextPtr& context : contexts) {
        if (context->inputReaderRunning.exchange(0) == 1) {
            context->transport->CancelInputReads();
            StopPause();
        }
        StopThread(context->inputReaderThread);
    }
    for (const DeviceContextPtr& context : contexts) {
        if (context->replyReaderRunning.exchange(0) == 1) {
            context->transport->CancelReplyReads();
            StopPause();
        }
        StopThread(context->replyReaderThread);
    }

    if (dispatcherRunning.exchange(0) == 1) {
        inputQueue.Wake();
        StopPause();
    }
    StopThread(dispatcherThread);
}

std::vector<DeviceContextPtr> TouchManager::SnapshotDevices() const
{
    std::shared_lock<std::shared_mutex> lock(devicesMutex_);
    return {devices_.begin(), devices_.end()};
}

void TouchManager::AppendDevice(DeviceContextPtr context)
{
    std::unique_lock<std::shared_mutex> lock(devicesMutex_);
    devices_.push_back(std::move(context));
}

bool TouchManager::EraseDevice(const DeviceContext* context)
{
    std::unique_lock<std::shared_mutex> lock(devicesMutex_);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->get() == context) {
            devices_.erase(it);
            return true;
        }
    }
    return false;
}

int TouchManager::CopyDeviceInfos(_DeviceInfo* dest, int maxCount) const
{
    if (dest == nullptr || maxCount < 0)
        return 0;
    int copied = 0;
    for (const DeviceContextPtr& context : SnapshotDevices()) {
        if (maxCount != 0 && copied >= maxCount)
            break;
        dest[copied++] = context->transport->Record();
    }
    return copied;
}

std::shared_ptr<HidDevice> TouchManager::FindTransport(const _DeviceInfo& record) const
{
    std::shared_lock<std::shared_mutex> lock(devicesMutex_);
    for (const DeviceContextPtr& context : devices_) {
        if (SameDevice(context->transport->Record(), record))
            return context->transport;
    }
    return nullptr;
}

void TouchManager::SetWidthDataFlag(const _DeviceInfo& record, bool on)
{
    if (std::shared_ptr<HidDevice> transport = FindTransport(record))
        transport->SetWidthData(on ? 1 : 0);
}

bool TouchManager::InputReaderShouldRun(int index) const
{
    std::shared_lock<std::shared_mutex> lock(devicesMutex_);
    for (const DeviceContextPtr& context : devices_) {
        if (context->transport->DeviceIndex() == index)
            return context->inputReaderRunning.load(std::memory_order_acquire) != 0;
    }
    return false;
}

bool TouchManager::ReplyReaderShouldRun(int index) const
{
    std::shared_lock<std::shared_mutex> lock(devicesMutex_);
    for (const DeviceContextPtr& context : devices_) {
        if (context->transport->DeviceIndex() == index)
            return context->replyReaderRunning.load(std::memory_order_acquire) != 0;
    }
    return false;
}

int TouchManager::NextFreeIndex() const
{
    bool used[KELVARA_MAX_DEVICES] = {};
    {
        std::shared_lock<std::shared_mutex> lock(devicesMutex_);
        for (const DeviceContextPtr& context : devices_) {
            const std::uint16_t index = context->transport->DeviceIndex();
            if (index < KELVARA_MAX_DEVICES)
                used[index] = true;
        }
    }
    for (int index = 0; index < KELVARA_MAX_DEVICES; ++index) {
        if (!used[index])
            return index;
    }
    return -1;
}

} // namespace kelvara
