// The library's start and stop with controllers attached: a facade gone
// before the start, a start or a stop from a hot-plug callback of the first
// start's own pass, and a stop while the library waits on a controller that
// does not answer. Each case runs in its own process.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include "api/library_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvara::sim::SimulatedHidSystem;
using kelvara::sim::VirtualController;
using kelvara::testing::ThreadCount;
using kelvara::testing::WaitUntil;

// What a stop may take: the fixed pauses after each run flag (300 ms for
// the hot-plug thread, the dispatcher and each of a controller's two
// readers), with room to spare. A wait the library controls running on
// (a silent controller's handshake alone is over 5 s) overshoots it.
constexpr auto kStopBound = 3500ms;

std::atomic<int> arrivals{0};
std::atomic<int> nestedCount{-1};
Kelvara* running = nullptr;

void CountArrival(_DeviceInfo, bool arrived, const void*)
{
    if (arrived)
        arrivals.fetch_add(1);
}

class StartStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ThreadSanitizer's runtime starts a thread of its own with the
        // first thread the program creates: let that happen before counting.
        std::thread([] {}).join();
        baseline = ThreadCount();
        ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
    }

    std::unique_ptr<VirtualController> Plug(std::uint16_t productId)
    {
        return std::make_unique<VirtualController>(
            hid, kelvara::sim::TouchControllerLayout(0xF0C0, productId));
    }

    std::shared_ptr<SimulatedHidSystem> hid = std::make_shared<SimulatedHidSystem>();
    int baseline = 0;
};

TEST_F(StartStop, AFacadeGoneBeforeTheFirstInitTouchChangesNothing)
{
    (void)Kelvara().GetKelvaraVersion();
    auto a = Plug(0x0001);
    Kelvara facade;
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, CountArrival, nullptr), 1);

    auto b = Plug(0x0002);
    ASSERT_TRUE(WaitUntil([&] { return arrivals.load() == 1; }));
    EXPECT_EQ(facade.GetTouchDeviceCount(), 2);
    EXPECT_EQ(facade.GetMaxPointNumber(devices[0]), a->State().maxPoints);
}

void InitTouchAgain(_DeviceInfo, bool arrived, const void*)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    if (arrived && nestedCount.load() < 0)
        nestedCount.store(
            running->InitTouch(devices, KELVARA_MAX_DEVICES, nullptr, nullptr, nullptr));
}

TEST_F(StartStop, InitTouchFromAnArrivalDuringTheFirstActsAsASecondOne)
{
    auto a = Plug(0x0001);
    auto b = Plug(0x0002);
    Kelvara facade;
    running = &facade;
    // Controllers attached at the start are reported to the callbacks
    // registered before it.
    facade.RegisterHotplugDevInfo(InitTouchAgain);
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, CountArrival, nullptr), 2);
    // The nested one copied what was held at the first arrival, and the
    // first call's callbacks hold.
    EXPECT_EQ(nestedCount.load(), 1);
    EXPECT_EQ(kelvara::managerInstance.load()->Callbacks().hotplugDevInfo.load(), &CountArrival);

    // The library runs: a later controller arrives.
    auto c = Plug(0x0003);
    EXPECT_TRUE(WaitUntil([&] { return arrivals.load() == 1; }));
}

void StopOnArrival(_DeviceInfo, bool arrived, const void*)
{
    if (arrived) {
        arrivals.fetch_add(1);
        Kelvara temporary; // its destruction stops the library
    }
}

TEST_F(StartStop, StopFromAnArrivalDuringTheFirstInitTouchLeavesNothingRunning)
{
    auto a = Plug(0x0001);
    auto b = Plug(0x0002);
    Kelvara facade;
    facade.RegisterHotplugDevInfo(StopOnArrival);
    facade.InitTouch(nullptr, 0, nullptr, nullptr, nullptr);
    // The first arrival stopped the library: the second was not made, and
    // no thread of the library outlives InitTouch.
    EXPECT_EQ(arrivals.load(), 1);
    EXPECT_EQ(ThreadCount(), baseline);
    EXPECT_FALSE(kelvara::managerInstance.load()->LibraryThreadsLeft());
}

// A controller that answers nothing keeps the hot-plug thread in its
// handshake, and an application command to another one waits its 5000
// passes: the stop ends both at once.
TEST_F(StartStop, StopCutsShortAHandshakeAndACommandInProgress)
{
    auto a = Plug(0x0001);
    Kelvara facade;
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, CountArrival, nullptr), 1);
    a->SetSilent(true);
    auto silent = Plug(0x0002);
    silent->SetSilent(true);
    ASSERT_TRUE(WaitUntil([&] { return silent->RequestCount() > 0; }));

    std::future<Clock::time_point> command = std::async(std::launch::async, [&] {
        (void)facade.GetTouchFormat(devices[0], 5000);
        return Clock::now();
    });
    std::this_thread::sleep_for(100ms);
    const Clock::time_point stop = Clock::now();
    {
        Kelvara temporary;
    }
    const Clock::time_point stopped = Clock::now();
    EXPECT_LT(stopped - stop, kStopBound);
    EXPECT_LT(command.get() - stop, kStopBound);
    EXPECT_EQ(ThreadCount(), baseline);
}

} // namespace
