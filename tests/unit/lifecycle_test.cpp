// Library lifecycle through the facades and the flat layer. Each case runs
// in its own process.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <gtest/gtest.h>

#include "api/library_state.h"

#include <chrono>

namespace {

// The library runs on an empty simulated HID system, whatever the machine
// has attached.
class EmptySystem : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Environments are set up before the first test body, so the simulated system is in place
        // by the time a test calls InitTouch.
        ASSERT_TRUE(kelvara::platform::InstallHidSystem(
            std::make_shared<kelvara::sim::SimulatedHidSystem>()));
    }
};

// The variable exists for its initialiser, which registers the environment before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const emptySystem = ::testing::AddGlobalTestEnvironment(new EmptySystem);

void NoteTouch(_DeviceInfo, const _TouchPointData*, int, int, const void*) {}
void NoteHotplug(_DeviceInfo, bool, const void*) {}
// A second handler with its own address lets a test tell which registration won.
void OtherHotplug(_DeviceInfo, bool, const void*) {}

TEST(Lifecycle, VersionNeedsNoInitialisationAndSurvivesExit)
{
    EXPECT_EQ(GetKelvaraVersion(), 0x03000601u);
    InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    ExitTouch();
    EXPECT_EQ(GetKelvaraVersion(), 0x03000601u);
    Kelvara facade;
    EXPECT_EQ(facade.GetKelvaraVersion(), 0x03000601u);
}

TEST(Lifecycle, InitTouchWithoutDevicesStillInitialises)
{
    _DeviceInfo devices[8] = {};
    EXPECT_EQ(InitTouch(nullptr, 0, nullptr, nullptr, nullptr), 0);
    // A result of 0 means no devices, not failure, so the start is checked on the manager itself.
    EXPECT_TRUE(kelvara::managerInstance.load()->Started());
    // A negative or zero count is accepted even with a real array.
    EXPECT_EQ(InitTouch(devices, -1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(InitTouch(devices, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Kelvara().GetTouchDeviceInfos(devices, 0), 0);
    ExitTouch();
}

TEST(Lifecycle, SecondInitTouchKeepsTheFirstCallbacks)
{
    int first = 1;
    int second = 2;
    InitTouch(nullptr, 0, NoteTouch, NoteHotplug, &first);
    InitTouch(nullptr, 0, nullptr, OtherHotplug, &second);
    kelvara::TouchManager& manager = *kelvara::managerInstance.load();
    // Both handlers and the user pointer must stay from the first call; a mixture would hand
    // &second to handlers registered with &first.
    EXPECT_EQ(manager.Callbacks().touchPointData.load(), &NoteTouch);
    EXPECT_EQ(manager.Callbacks().hotplugDevInfo.load(), &NoteHotplug);
    EXPECT_EQ(manager.Callbacks().userData.load(), &first);
    ExitTouch();
}

TEST(Lifecycle, InitTouchEmptiesASlotRegisteredBefore)
{
    Kelvara facade;
    facade.RegisterTouchPointData(NoteTouch);
    // The first InitTouch stores its arguments even when they are null, so a handler registered
    // earlier is lost unless it is passed again.
    facade.InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(kelvara::managerInstance.load()->Callbacks().touchPointData.load(), nullptr);
}

TEST(Lifecycle, ExitTouchBeforeInitAndTwiceIsHarmless)
{
    ExitTouch();
    // Exiting first must not create the flat facade as a side effect.
    EXPECT_EQ(kelvara::flatFacade.load(), nullptr);
    InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(kelvara::flatFacade.load(), nullptr);
    ExitTouch();
    ExitTouch();
    EXPECT_EQ(kelvara::flatFacade.load(), nullptr);
    EXPECT_EQ(kelvara::flatTestFacade.load(), nullptr);
    // The manager stays and stays initialised: the library cannot restart.
    ASSERT_NE(kelvara::managerInstance.load(), nullptr);
    EXPECT_TRUE(kelvara::managerInstance.load()->Started());
}

TEST(Lifecycle, AllFacadesShareOneManager)
{
    Kelvara a;
    KelvaraTest t;
    Kelvara b;
    // Assignment must leave both facades on the shared manager, and both are used afterwards.
    a = b;
    EXPECT_EQ(kelvara::facadeManager.load(), kelvara::managerInstance.load());
    EXPECT_EQ(kelvara::testFacadeManager.load(), kelvara::managerInstance.load());
    b.RegisterMultiTouchCb(nullptr);
    EXPECT_EQ(a.GetTouchDeviceCount(), 0);
}

TEST(Lifecycle, TemporaryFacadeRunsShutdown)
{
    Kelvara facade;
    facade.InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    kelvara::TouchManager& manager = *kelvara::managerInstance.load();
    {
        Kelvara temporary;
    }
    // The outer facade is still alive here: the end of one facade stops the threads without
    // waiting for the others.
    EXPECT_FALSE(manager.LibraryThreadsLeft());
}

// Windows: the 1 ms system timer (timeBeginPeriod) while the library runs,
// and back to the system's own once it stops.
TEST(Lifecycle, FineTimerIsHeldFromStartToStop)
{
    // EnsureManager gives a manager that is not started yet, so the timer can be checked before
    // InitTouch. The reference stays usable after ExitTouch because the manager is kept.
    kelvara::TouchManager& manager = kelvara::EnsureManager();
    EXPECT_FALSE(manager.HoldsFineTimer());
    InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(manager.HoldsFineTimer());
    ExitTouch();
    EXPECT_FALSE(manager.HoldsFineTimer());
}

} // namespace
