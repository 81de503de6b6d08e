// Library start and the hot-plug monitor: arrivals and removals of
// controllers, reported to the application's hot-plug callbacks.
#include "manager/touch_manager.h"

#include "discovery/device_record.h"
#include "discovery/enumeration.h"
#include "input/dispatcher.h"
#include "input/reader_threads.h"
#include "manager/touch_dev_info.h"
#include "platform/hid_system_registry.h"
#include "protocol/handshake.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace kelvara {

namespace {

constexpr auto kStartSettle = std::chrono::milliseconds(20);
constexpr auto kReaderStartPause = std::chrono::milliseconds(20);
constexpr auto kHotplugPeriod = std::chrono::milliseconds(100);

// A thread that cannot be started is left out; the library goes on without it.
template <class Body> std::thread StartThread(std::atomic<std::uint8_t>* runFlag, Body body)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        if (runFlag != nullptr)
            runFlag->store(0);
        return {};
    }
}

} // namespace

void TouchManager::Start(TouchPointDataCallback touchPointCallback,
                         HotplugDevInfoCallback hotplugCallback, void* data)
{
    if (initialised.load() == 1)
        return;
    if (!system_)
        system_ = platform::LockHidSystem();
    if (!enumerator_)
        enumerator_ = std::make_unique<ControllerEnumerator>(system_);

    // The controllers attached now arrive on this thread, reported to the
    // callbacks registered so far.
    _DeviceInfo found[KELVARA_MAX_DEVICES];
    SyncDeviceList(found, EnumerateDevices(found));

    touchPointDataFn.store(touchPointCallback);
    hotplugDevInfoFn.store(hotplugCallback);
    userData.store(data);

    // The run flags are raised before the threads exist, so that a stop
    // that comes before a thread has begun still reaches it.
    hotplugRunning.store(1);
    hotplugThread = StartThread(&hotplugRunning, [this] { HotplugThread(); });
    dispatcherRunning.store(1);
    dispatcherThread = StartThread(&dispatcherRunning, [this] { DispatcherThread(*this); });

    std::this_thread::sleep_for(kStartSettle);
    initialised.store(1);
}

void TouchManager::HotplugThread()
{
    _DeviceInfo found[KELVARA_MAX_DEVICES];
    do {
        SyncDeviceList(found, EnumerateDevices(found));
        std::this_thread::sleep_for(kHotplugPeriod);
    } while (hotplugRunning.load() == 1);
}

int TouchManager::EnumerateDevices(_DeviceInfo* found)
{
    if (found == nullptr)
        return -1;
    if (!enumerator_)
        return 0;
    // The enumeration writes whole records, and only the ones it counts,
    // straight into the caller's array.
    const int count = enumerator_->FindControllers(found);
    if (count <= 0)
        return 0;
    return count < KELVARA_MAX_DEVICES ? count : KELVARA_MAX_DEVICES;
}

void TouchManager::SyncDeviceList(const _DeviceInfo* found, int count)
{
    if (found == nullptr)
        return;
    if (count < 0)
        count = 0;
    if (count > KELVARA_MAX_DEVICES)
        count = KELVARA_MAX_DEVICES;
    bool seen[KELVARA_MAX_DEVICES] = {};

    // Removals first, in arrival order. A held controller is matched by the
    // record the enumeration gave it, not by the held one: the handshake
    // replaced the held version with the firmware's, which a fresh
    // enumeration never carries.
    for (const DeviceContextPtr& context : SnapshotDevices()) {
        int match = -1;
        for (int i = 0; i < count && match < 0; ++i) {
            if (SameDevice(context->enumerated, found[i]))
                match = i;
        }
        if (match >= 0)
            seen[match] = true;
        else
            RemoveDevice(context->transport->Record());
    }

    for (int i = 0; i < count; ++i) {
        if (!seen[i])
            AddDevice(found[i]);
    }
}

void TouchManager::AddDevice(const _DeviceInfo& record)
{
    // Arrivals stop with the library; a pass in progress at that moment
    // must not start readers that nothing would stop.
    if (stopping_.load() || record.deviceType != 1)
        return;
    _DeviceInfo held = record;
    held.deviceIndex = static_cast<std::uint16_t>(NextFreeIndex());

    auto context = std::make_shared<DeviceContext>();
    context->enumerated = record;
    context->transport = std::make_shared<HidDevice>(system_);
    context->transport->Open(&held, true);
    context->transport->SetRecord(held);
    context->inputReaderRunning.store(1);
    context->replyReaderRunning.store(1);

    std::this_thread::sleep_for(kReaderStartPause);
    std::shared_ptr<HidDevice> transport = context->transport;
    context->inputReaderThread = StartThread(
        &context->inputReaderRunning, [this, transport] { InputReaderThread(*this, transport); });
    context->replyReaderThread = StartThread(
        &context->replyReaderRunning, [this, transport] { ReplyReaderThread(*this, transport); });
    AppendDevice(context);
    deviceCount.fetch_add(1);

    held = StartupHandshake(*this, *transport);
    transport->SetRecord(held);
    ReportHotplug(held, true);
}

void TouchManager::RemoveDevice(const _DeviceInfo& record)
{
    deviceCount.fetch_sub(1);
    ReportHotplug(record, false);

    DeviceContextPtr context;
    for (const DeviceContextPtr& candidate : SnapshotDevices()) {
        if (SameDevice(candidate->transport->Record(), record)) {
            context = candidate;
            break;
        }
    }
    if (!context)
        return;
    // Closing ends the readers' waiting reads; once the context has left the
    // list they see it gone and end, and the last of them to let go of the
    // transport releases it.
    context->transport->Close();
    EraseDevice(context.get());
    StopThread(context->inputReaderThread);
    StopThread(context->replyReaderThread);
}

void TouchManager::ReportHotplug(const _DeviceInfo& record, bool arrived)
{
    void* const data = userData.load();
    // The path callbacks get a copy of the path that they may even write to.
    char path[KELVARA_PATH_SIZE];
    CopyTextField(path, FieldText(record.devicePath));

    if (HotplugDevInfoCallback callback = hotplugDevInfoFn.load())
        callback(record, arrived, data);
    if (HotplugPathCallback callback = hotplugPathFn.load())
        callback(path, arrived, data);
    if (HotplugDevInfoCbCallback callback = hotplugDevInfoCbFn.load()) {
        _TouchDevInfo info = MakeTouchDevInfo(record);
        callback(&info, arrived, data);
    }
    if (HotplugCallback callback = hotplugCbFn.load())
        callback(path, arrived, data);
}

} // namespace kelvara
