// The hot-plug monitor: arrivals and removals of controllers, reported to
// the application's hot-plug callbacks.
#include "manager/touch_manager.h"

#include "util/text_field.h"
#include "discovery/enumeration.h"
#include "input/reader_threads.h"
#include "manager/touch_dev_info.h"
#include "commands/startup_handshake.h"

#include <chrono>

namespace kelvara {

namespace {

constexpr auto kReaderStartPause = std::chrono::milliseconds(20);
constexpr auto kHotplugPeriod = std::chrono::milliseconds(100);

} // namespace

void TouchManager::HotplugThread()
{
    _DeviceInfo found[KELVARA_MAX_DEVICES];
    // A pass that would find what the last one found is left out: while the
    // system vouches for its listing, the last pass changed nothing and no
    // held controller's transport found its device gone.
    bool settled = false;
    do {
        if (!settled || !system_->ListingUnchanged() || devices_.AnyGone())
            settled = !SyncDeviceList(found, EnumerateDevices(found));
        WaitHotplugPeriod();
    } while (hotplugRunning_.load() == 1);
}

void TouchManager::WaitHotplugPeriod()
{
    std::unique_lock<std::mutex> lock(periodMutex_);
    periodWake_.wait_for(lock, kHotplugPeriod, [this] { return hotplugRunning_.load() == 0; });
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

bool TouchManager::SyncDeviceList(const _DeviceInfo* found, int count)
{
    if (found == nullptr)
        return false;
    if (count < 0)
        count = 0;
    if (count > KELVARA_MAX_DEVICES)
        count = KELVARA_MAX_DEVICES;
    bool seen[KELVARA_MAX_DEVICES] = {};
    bool changed = false;

    // Removals first, in arrival order. A held controller is matched by the
    // record the enumeration gave it, not by the held one: the handshake
    // replaced the held version with the firmware's, which a fresh
    // enumeration never carries. One whose transport found the device gone
    // is removed even when the enumeration still lists it: it was plugged
    // back at the same paths, and arrives again below with a fresh
    // transport.
    for (const DeviceContextPtr& context : devices_.Snapshot()) {
        int match = -1;
        for (int i = 0; i < count && match < 0; ++i) {
            if (SameDevice(context->enumerated, found[i]))
                match = i;
        }
        if (match >= 0 && !context->transport->Gone()) {
            seen[match] = true;
        } else {
            RemoveDevice(context->transport->Record());
            changed = true;
        }
    }

    // An arrival that was not held (it failed, or the library stops) is no
    // change: it is tried again at the next pass that runs.
    const std::size_t heldBefore = devices_.Snapshot().size();
    for (int i = 0; i < count; ++i) {
        if (!seen[i])
            AddDevice(found[i]);
    }
    return changed || devices_.Snapshot().size() != heldBefore;
}

void TouchManager::StartReaders(DeviceContext& context)
{
    const std::shared_ptr<HidDevice> transport = context.transport;
    // The index does not change while the controller is held.
    const int index = transport->DeviceIndex();
    context.inputReaderRunning.store(1);
    context.replyReaderRunning.store(1);
    std::this_thread::sleep_for(kReaderStartPause);
    context.inputReaderThread = StartThread(&context.inputReaderRunning, [this, transport, index] {
        InputReaderThread(
            inputQueue_, [this, index] { return devices_.InputReaderShouldRun(index); }, transport);
    });
    context.replyReaderThread = StartThread(&context.replyReaderRunning, [this, transport, index] {
        ReplyReaderThread(
            replyQueue_, [this, index] { return devices_.ReplyReaderShouldRun(index); }, transport);
    });
}

void TouchManager::AddDevice(const _DeviceInfo& record)
{
    // Arrivals stop with the library; a pass in progress at that moment
    // must not start readers that nothing would stop.
    if (stopping_.load() || record.deviceType != 1)
        return;
    _DeviceInfo held = record;
    held.deviceIndex = static_cast<std::uint16_t>(devices_.NextFreeIndex());

    auto context = std::make_shared<DeviceContext>();
    context->enumerated = record;
    context->transport = std::make_shared<HidDevice>(system_);
    context->transport->Open(&held, true);
    context->transport->SetRecord(held);
    StartReaders(*context);
    devices_.Append(context);
    deviceCount_.fetch_add(1);

    held = StartupHandshake(commands_, *context->transport);
    context->transport->SetRecord(held);
    ReportHotplug(held, true);
}

void TouchManager::RemoveDevice(const _DeviceInfo& record)
{
    deviceCount_.fetch_sub(1);
    ReportHotplug(record, false);

    const DeviceContextPtr context = devices_.Find(record);
    if (!context)
        return;
    // Closing ends the readers' waiting reads; once the context has left the
    // list they see it gone and end, and the last of them to let go of the
    // transport releases it.
    context->transport->Close();
    devices_.Erase(context.get());
    StopThread(context->inputReaderThread);
    StopThread(context->replyReaderThread);
}

void TouchManager::ReportHotplug(const _DeviceInfo& record, bool arrived)
{
    void* const data = callbacks_.userData.load();
    // The path callbacks get a copy of the path that they may even write to.
    char path[KELVARA_PATH_SIZE];
    CopyTextField(path, FieldText(record.devicePath));

    if (HotplugDevInfoCallback callback = callbacks_.hotplugDevInfo.load())
        callback(record, arrived, data);
    if (HotplugPathCallback callback = callbacks_.hotplugPath.load())
        callback(path, arrived, data);
    if (HotplugDevInfoCbCallback callback = callbacks_.hotplugDevInfoCb.load()) {
        _TouchDevInfo info = MakeTouchDevInfo(record);
        callback(&info, arrived, data);
    }
    if (HotplugCallback callback = callbacks_.hotplugCb.load())
        callback(path, arrived, data);
}

} // namespace kelvara
