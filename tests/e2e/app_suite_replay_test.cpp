// The simulator as an application's own test suite uses it: a fixture that
// installs the simulator and plugs a controller playing a recording from
// the bug report, the application's facade started against it, and waits
// instead of polling. Each case runs in a process of its own
// (gtest_discover_tests), as the library starts once per process.
#include <kelvara/kelvara.h>
#include <kelvara/simulator.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace kelvara;

// What the application under test does with touches: counts frames and
// fingers down.
struct Application {
    std::atomic<int> frames{0};
    std::atomic<int> downs{0};

    static void OnTouch(_DeviceInfo, const _TouchPointData* slots, int slotCount, int,
                        const void* self)
    {
        auto& app = *static_cast<Application*>(const_cast<void*>(self));
        for (int i = 0; i < slotCount; ++i)
            if (slots[i].state == KELVARA_STATE_DOWN)
                app.downs.fetch_add(1);
        app.frames.fetch_add(1);
    }
};

class ApplicationSuite : public ::testing::Test {
protected:
    void Start(double speed)
    {
        ASSERT_TRUE(platform::InstallHidSystem(hid)) << platform::InstallHidSystemFailure(hid);
        replay = std::make_unique<sim::RecordedController>(
            hid,
            sim::ReadRecordingFile(kelvara::testing::TestDataPath("recordings/demo-session.rec")),
            sim::ReplayOptions{.speed = speed});
        facade.InitTouch(nullptr, 0, Application::OnTouch, nullptr, &app);
        ASSERT_TRUE(replay->Controller().WaitForArrival(5s));
        device = Held();
    }

    _DeviceInfo Held()
    {
        _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
        EXPECT_EQ(facade.GetTouchDeviceInfos(devices, KELVARA_MAX_DEVICES), 1);
        return devices[0];
    }

    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    std::unique_ptr<sim::RecordedController> replay;
    Application app;
    Kelvara facade;
    _DeviceInfo device{};
};

// The recorded session: a tap, a two-finger drag and an eight-finger tap,
// sixteen frames in all.
constexpr int kRecordedFrames = 16;
constexpr int kRecordedDowns = 1 + 2 + 8;

TEST_F(ApplicationSuite, AsFastAsPossibleEveryFrameArrives)
{
    Start(0);
    replay->Play();
    ASSERT_TRUE(replay->WaitUntilPlayed(5s));
    EXPECT_EQ(app.frames.load(), kRecordedFrames);
    EXPECT_EQ(app.downs.load(), kRecordedDowns);
}

TEST_F(ApplicationSuite, InRealTimeTheRecordedPaceIsKept)
{
    Start(1);
    const auto started = std::chrono::steady_clock::now();
    replay->Play();
    ASSERT_TRUE(replay->WaitUntilPlayed(10s));
    // The demonstration's frames came 15 ms apart and more: 16 frames
    // span well over 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(app.frames.load(), kRecordedFrames);
}

// The start-up handshake is answered from the recording; a command the
// recording never saw falls to the firmware model.
TEST_F(ApplicationSuite, RecordedAnswersAnswerTheHandshake)
{
    Start(0);
    EXPECT_GE(replay->RequestsAnswered(), 3u); // a3/00 once or twice, 08/00, 30/11
    EXPECT_EQ(replay->RequestsUnanswered(), 0u);
    EXPECT_EQ(device.maxPoints, 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(device.product)),
              "Kelvara Touch Controller");
    char model[64] = {};
    EXPECT_GT(facade.GetProductModel(device, model, sizeof model, 200), 0);
    EXPECT_EQ(replay->RequestsUnanswered(), 1u);
}

// A second start in one process is what a suite without one process per
// case runs into: the install fails and says why.
TEST_F(ApplicationSuite, InstallingAfterTheStartSaysWhy)
{
    Start(0);
    auto another = std::make_shared<sim::SimulatedHidSystem>();
    EXPECT_FALSE(platform::InstallHidSystem(another));
    const std::string why = platform::InstallHidSystemFailure(another);
    EXPECT_NE(why.find("already started in this process"), std::string::npos) << why;
    EXPECT_NE(why.find("a process of its own"), std::string::npos) << why;
    EXPECT_NE(platform::InstallHidSystemFailure(nullptr), "");
}

} // namespace
