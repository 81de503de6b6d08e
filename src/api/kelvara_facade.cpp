// Kelvara and KelvaraTest: construction, lifecycle, queries and callback
// registration. The command members live beside the commands they run.
#include "api/library_state.h"

using kelvara::facadeManager;
using kelvara::TouchManager;

namespace {

// Valid only once a Kelvara has been constructed, because the pointer is dereferenced without a
// test.
TouchManager& Manager() { return *facadeManager.load(std::memory_order_acquire); }

} // namespace

// Every construction stores the same manager, so several Kelvara objects share one set of devices
// and callbacks.
Kelvara::Kelvara() { facadeManager.store(&kelvara::EnsureManager(), std::memory_order_release); }

// Copies no state: the new object simply attaches to the shared manager.
Kelvara::Kelvara(const Kelvara&) : Kelvara() {}

// Shuts down the manager that all facades share, KelvaraTest included. The manager object itself
// is not freed, so the stored pointers stay valid and a later InitTouch can start it again.
Kelvara::~Kelvara() { Manager().Shutdown(); }

Kelvara& Kelvara::operator=(const Kelvara&) { return *this; }

int Kelvara::InitTouch(_DeviceInfo* devices, int count, TouchPointDataCallback touchPointCallback,
                       HotplugDevInfoCallback hotplugCallback, void* userData)
{
    // Starting comes first because the device list copied next belongs to the manager being
    // started.
    Manager().Start(touchPointCallback, hotplugCallback, userData);
    return Manager().CopyDeviceInfos(devices, count);
}

// The leading :: is needed; without it the member would call itself without end.
unsigned int Kelvara::GetKelvaraVersion() { return ::GetKelvaraVersion(); }

int Kelvara::GetTouchDeviceCount() { return Manager().DeviceCount(); }

int Kelvara::GetTouchDeviceInfos(_DeviceInfo* devices, int count)
{
    return Manager().CopyDeviceInfos(devices, count);
}

// Replaces the one stored callback of this kind, even if another Kelvara object registered it.
void Kelvara::RegisterHotplugDevInfo(HotplugDevInfoCallback callback)
{
    Manager().Callbacks().hotplugDevInfo.store(callback);
}

void Kelvara::RegisterHotplugPath(HotplugPathCallback callback)
{
    Manager().Callbacks().hotplugPath.store(callback);
}

void Kelvara::RegisterTouchPointData(TouchPointDataCallback callback)
{
    Manager().Callbacks().touchPointData.store(callback);
}

void Kelvara::RegisterTouchRawData(TouchRawDataCallback callback)
{
    Manager().Callbacks().touchRawData.store(callback);
}

void Kelvara::RegisterRawCmd(RawCmdCallback callback)
{
    Manager().Callbacks().rawCmd.store(callback);
}

// Uses a different slot from RegisterHotplugPath and RegisterHotplugDevInfo, so registering here
// displaces neither of them.
void Kelvara::RegisterHotplugCb(HotplugCallback callback)
{
    Manager().Callbacks().hotplugCb.store(callback);
}

void Kelvara::RegisterHotplugDevInfoCb(HotplugDevInfoCbCallback callback)
{
    Manager().Callbacks().hotplugDevInfoCb.store(callback);
}

void Kelvara::RegisterRawDataCb(RawDataCallback callback)
{
    Manager().Callbacks().rawDataCb.store(callback);
}

void Kelvara::RegisterMultiTouchCb(MultiTouchCallback callback)
{
    Manager().Callbacks().multiTouchCb.store(callback);
}

// Sets its own pointer, so test commands need no Kelvara object to reach the manager. It does not
// start the manager; only Kelvara::InitTouch does that here.
KelvaraTest::KelvaraTest()
{
    kelvara::testFacadeManager.store(&kelvara::EnsureManager(), std::memory_order_release);
}

KelvaraTest::KelvaraTest(const KelvaraTest&) : KelvaraTest() {}

// Unlike ~Kelvara, leaves the shared manager running.
KelvaraTest::~KelvaraTest() = default;

KelvaraTest& KelvaraTest::operator=(const KelvaraTest&) { return *this; }
