// The Windows backend end to end on virtual controllers that Wine's own
// HID stack serves (the virtual controller bus, installed into the lane's
// prefix by scripts/windows-lane.sh): SetupAPI lists their collections,
// hid.dll reads their capabilities and strings, overlapped file I/O
// carries their reports. The kernel lane's cases (their shared bodies in
// tests/support/controller_cases.h) and a few of its own, one process
// per test case.
#include "driver_controller.h"
#include "support/controller_cases.h"
#include "support/test_support.h"

#include <kelvara/platform.h>
#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kelvara::cases::CollectionOf;
using kelvara::cases::Events;
using kelvara::cases::StartLibrary;
using kelvara::testing::WaitUntil;
using kelvara::wine::DriverController;
using kelvara::wine::DriverOptions;
namespace sim = kelvara::sim;
namespace cases = kelvara::cases;
using Controller = cases::LaneControllerOf<DriverController>;

constexpr int kTimeout = 1000; // command passes of 1 ms
constexpr cases::LaneTimes kTimes{kTimeout, 10000};

// An invented vendor id; each controller its own serial number.
DriverOptions ControllerOptions(const std::u16string& serial, unsigned slot = 0)
{
    DriverOptions options;
    options.layout = sim::TouchControllerLayout(0xF0C1, 0x7A01, 0x0100);
    options.layout.serialNumber = serial;
    options.slot = slot;
    return options;
}

// Plugged and listed whole before the library looks; after Start, the
// library's records.
struct Shown {
    explicit Shown(DriverOptions options) : controller(std::move(options)), lane(controller)
    {
        shown = controller.WaitShown();
    }

    // Fatal failures unless the library holds this controller alone.
    void Start()
    {
        ASSERT_TRUE(shown);
        devices = StartLibrary(1);
        ASSERT_EQ(devices.size(), 1u);
    }

    DriverController controller;
    Controller lane;
    bool shown = false;
    std::vector<_DeviceInfo> devices;
};

// Before every unplug: the hot-plug thread is to be held in the removal's
// callback, so that it makes no pass meanwhile. Wine starts a controller's
// collections one after another, and a pass that sees only some of them
// fixes the group's classification until it is gone again; a replug made
// while the removal is held is seen whole by the next pass.
void HoldRemovals() { Events::Instance().HoldRemovals(true); }

// Unplugs, and plugs again while the hot-plug thread is held in the
// removal's callback; true once the library holds the controller again.
bool ReplugSeenWhole(DriverController& controller, std::size_t arrivalsBefore)
{
    EXPECT_TRUE(controller.WaitGone());
    controller.Plug();
    const bool shown = controller.WaitShown();
    Events::Instance().HoldRemovals(false);
    return shown &&
           Events::Instance().WaitFor(
               [arrivalsBefore](const Events& e) {
                   return e.arrivals.size() == arrivalsBefore + 1;
               },
               kTimes.eventsMs) &&
           WaitUntil([] { return GetTouchDeviceCount() == 1; }, kTimes.eventsMs);
}

// ---------------------------------------------------------------- recognition

TEST(WineController, CollectionsInTheirRolesWithTheSystemsLengthsAndStrings)
{
    Shown plugged(ControllerOptions(u"KV-WINE-1"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    const _DeviceInfo& device = plugged.devices[0];
    EXPECT_EQ(CollectionOf(device.touchScreenPath), "col01");
    EXPECT_EQ(CollectionOf(device.featurePath), "col02");
    EXPECT_EQ(CollectionOf(device.replyPath), "col03");
    EXPECT_EQ(CollectionOf(device.inputPath), "col04");
    EXPECT_STREQ(device.devicePath, device.replyPath);
    EXPECT_EQ(device.vendorId, 0xF0C1);
    EXPECT_EQ(device.productId, 0x7A01);
    // The start-up handshake read the strings through hid.dll.
    EXPECT_STREQ(device.manufacturer, "Kelvara Labs");
    EXPECT_STREQ(device.product, "Kelvara Touch Controller");
    const std::u16string serial = u"KV-WINE-1";
    EXPECT_EQ(std::memcmp(device.serialNumber, serial.data(), serial.size() * 2), 0);

    auto system = kelvara::platform::MakeDefaultHidSystem();
    const sim::DeviceDescription layout = sim::TouchControllerLayout();
    const char* paths[] = {device.touchScreenPath, device.featurePath, device.replyPath,
                           device.inputPath};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(paths[i]);
        auto query = system->OpenQuery(paths[i]);
        ASSERT_NE(query, nullptr);
        kelvara::platform::HidCaps caps;
        ASSERT_TRUE(query->GetCaps(caps));
        EXPECT_EQ(caps.usagePage, layout.collections[i].caps.usagePage);
        EXPECT_EQ(caps.usage, layout.collections[i].caps.usage);
        EXPECT_EQ(caps.inputReportLength, layout.collections[i].caps.inputReportLength);
        EXPECT_EQ(caps.outputReportLength, layout.collections[i].caps.outputReportLength);
        EXPECT_EQ(caps.featureReportLength, layout.collections[i].caps.featureReportLength);
    }
    ExitTouch();
}

// ------------------------------------------------------------------- commands

TEST(WineCommands, EveryFamilyEndToEnd)
{
    Shown plugged(ControllerOptions(u"KV-WINE-C"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    cases::ExpectEveryCommandFamily(plugged.devices[0], plugged.lane, kTimes);
    ExitTouch();
}

// A silent firmware fails the command within its time-out; a slow one
// still answers within it.
TEST(WineCommands, SilentAndSlowFirmware)
{
    Shown plugged(ControllerOptions(u"KV-WINE-Q"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    DriverController& controller = plugged.controller;
    const int clickTime = controller.Firmware().State().settings.rightClickTime;
    controller.Firmware().SetSilent(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetRightClickTime(plugged.devices[0], 300), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    controller.Firmware().SetSilent(false);
    controller.Firmware().SetAnswerDelay(std::chrono::milliseconds(150));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetRightClickTime(plugged.devices[0], kTimeout), clickTime);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    ExitTouch();
}

// ---------------------------------------------------------------------- touch

class WineTouch : public ::testing::TestWithParam<bool> {};

TEST_P(WineTouch, FramesOfOneAndTwoReports)
{
    const bool width = GetParam();
    Shown plugged(ControllerOptions(u"KV-WINE-T"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    ASSERT_NO_FATAL_FAILURE(
        cases::ExpectFramesOfOneAndTwoReports(plugged.devices[0], plugged.lane, width, kTimes));
    ExitTouch();
}

INSTANTIATE_TEST_SUITE_P(WidthData, WineTouch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// -------------------------------------------------------------------- hot-plug

// The readers are inside their reads when the controller goes: one removal,
// then one arrival, and the touches flow again.
TEST(WineHotplug, UnplugDuringAReadThenReplug)
{
    Shown plugged(ControllerOptions(u"KV-WINE-H"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    DriverController& controller = plugged.controller;
    const auto replug = [&] {
        EXPECT_EQ(GetTouchDeviceCount(), 0);
        EXPECT_TRUE(ReplugSeenWhole(controller, 0));
    };
    ASSERT_NO_FATAL_FAILURE(cases::ExpectTouchesAcrossAnUnplug(
        plugged.lane, std::chrono::milliseconds(5), HoldRemovals, replug, kTimes));
    EXPECT_TRUE(Events::Instance().WaitFor(
        [](const Events& e) { return e.removals.size() == 1 && e.arrivals.size() == 1; },
        kTimes.eventsMs));
    ExitTouch();
}

TEST(WineHotplug, UnplugDuringACommand)
{
    Shown plugged(ControllerOptions(u"KV-WINE-U"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    DriverController& controller = plugged.controller;
    cases::ExpectCommandCutByAnUnplug(plugged.devices[0], plugged.lane, 500,
                                      std::chrono::seconds(15), HoldRemovals, kTimes);

    ASSERT_TRUE(ReplugSeenWhole(controller, 0));
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    char model[64] = {};
    EXPECT_GT(GetProductModel(now[0], model, sizeof model, kTimeout), 0);
    ExitTouch();
}

TEST(WineHotplug, UnplugDuringTheStartupHandshake)
{
    Shown plugged(ControllerOptions(u"KV-WINE-K"));
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    cases::ExpectHandshakeCutByAnUnplug(plugged.lane, std::chrono::seconds(30), HoldRemovals);
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.removals.size() == 1; },
                                           kTimes.eventsMs));
    EXPECT_EQ(GetTouchDeviceCount(), 0);

    controller.Firmware().SetScript(nullptr);
    ASSERT_TRUE(ReplugSeenWhole(controller, 0));
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    EXPECT_GT(GetYLedTotal(now[0], kTimeout), 0);
    ExitTouch();
}

TEST(WineHotplug, TwoControllersWithTheSameIds)
{
    Shown first(ControllerOptions(u"KV-WINE-A", 0));
    Shown second(ControllerOptions(u"KV-WINE-B", 1));
    ASSERT_TRUE(first.shown);
    ASSERT_TRUE(second.shown);
    std::vector<_DeviceInfo> devices;
    std::uint16_t secondIndex = 0;
    ASSERT_NO_FATAL_FAILURE(cases::ExpectTwoControllersToldApart(first.lane, second.lane, devices,
                                                                 secondIndex, kTimes));
    EXPECT_EQ(devices[0].vendorId, devices[1].vendorId);
    EXPECT_EQ(devices[0].productId, devices[1].productId);
    ExitTouch();
}

// ------------------------------------------------------------------ lifecycle

TEST(WineLifecycle, NoThreadLeftAfterExitTouch)
{
    Shown plugged(ControllerOptions(u"KV-WINE-L"));
    ASSERT_TRUE(plugged.shown);
    cases::ExpectNoThreadLeftAfterExitTouch(plugged.lane, kTimes);
}

} // namespace
