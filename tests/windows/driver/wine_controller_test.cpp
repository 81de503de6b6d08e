// The Windows backend end to end on virtual controllers that Wine's own
// HID stack serves (the virtual controller bus, installed into the lane's
// prefix by scripts/windows-lane.sh): SetupAPI lists their collections,
// hid.dll reads their capabilities and strings, overlapped file I/O
// carries their reports. The same cases as the kernel lane, one process
// per test case.
#include "driver_controller.h"
#include "wine_lane_support.h"

#include <kelvara/platform.h>
#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using kelvara::wine::DriverController;
using kelvara::wine::DriverOptions;
using kelvara::wine::Events;
using kelvara::wine::kTimeout;
using kelvara::wine::StartLibrary;
using kelvara::wine::WaitUntil;
namespace sim = kelvara::sim;

// An invented vendor id; each controller its own serial number.
DriverOptions ControllerOptions(const std::u16string& serial, unsigned slot = 0)
{
    DriverOptions options;
    options.layout = sim::TouchControllerLayout(0xF0C1, 0x7A01, 0x0100);
    options.layout.serialNumber = serial;
    options.slot = slot;
    return options;
}

// Plugged and listed whole before the library looks.
struct Shown {
    explicit Shown(DriverOptions options) : controller(std::move(options))
    {
        shown = controller.WaitShown();
    }
    DriverController controller;
    bool shown = false;
};

std::string CollectionOf(const char* path)
{
    const std::string text(path);
    const std::size_t at = text.find("&col");
    return at == std::string::npos ? std::string() : text.substr(at + 1, 5);
}

// Unplugs, and plugs again while the hot-plug thread is held in the
// removal's callback; true once the library holds the controller again.
bool ReplugSeenWhole(DriverController& controller, std::size_t arrivalsBefore)
{
    EXPECT_TRUE(controller.WaitGone());
    controller.Plug();
    const bool shown = controller.WaitShown();
    Events::Instance().HoldRemovals(false);
    return shown && Events::Instance().WaitFor([arrivalsBefore](const Events& e) {
        return e.arrivals.size() == arrivalsBefore + 1;
    }) && WaitUntil([] { return GetTouchDeviceCount() == 1; });
}

// ---------------------------------------------------------------- recognition

TEST(WineController, CollectionsInTheirRolesWithTheSystemsLengthsAndStrings)
{
    Shown plugged(ControllerOptions(u"KV-WINE-1"));
    ASSERT_TRUE(plugged.shown);
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    const _DeviceInfo& device = devices[0];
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
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    const _DeviceInfo device = devices[0];
    const sim::ControllerState initial = controller.Firmware().State();

    // Touch format, modes, raw and width data.
    EXPECT_TRUE(DisableTouch(device, kTimeout));
    EXPECT_TRUE(EnableTouch(device, kTimeout));
    EXPECT_TRUE(SetMultiTouchMode(device, kTimeout));
    EXPECT_NE(GetTouchFormat(device, kTimeout), 0);
    EXPECT_TRUE(EnableRawData(device, kTimeout));
    EXPECT_TRUE(DisableRawData(device, kTimeout));
    EXPECT_TRUE(EnableTouchWidthData(device, kTimeout));
    EXPECT_TRUE(controller.Firmware().WidthData());
    EXPECT_TRUE(DisableTouchWidthData(device, kTimeout));
    // Settings.
    EXPECT_TRUE(SetRightClickTime(device, 650, kTimeout));
    EXPECT_EQ(GetRightClickTime(device, kTimeout), 650);
    EXPECT_TRUE(SetWheelSensitivity(device, 8, kTimeout));
    EXPECT_EQ(GetWheelSensitivity(device, kTimeout), 8);
    EXPECT_TRUE(DisableDrag(device, kTimeout));
    EXPECT_FALSE(GetDragEnable(device, kTimeout));
    // Identity and maintenance.
    EXPECT_EQ(GetMaxPointNumber(device), initial.maxPoints);
    int x = 0;
    int y = 0;
    EXPECT_TRUE(GetLedTotal(device, x, y, kTimeout));
    EXPECT_EQ(x, initial.testParameters.at(2));
    EXPECT_EQ(y, initial.testParameters.at(3));
    char model[64] = {};
    EXPECT_EQ(GetProductModel(device, model, sizeof model, kTimeout),
              static_cast<int>(initial.productModel.size()));
    unsigned char id[64] = {};
    EXPECT_EQ(GetUniqueID(device, id, sizeof id, kTimeout),
              static_cast<int>(initial.uniqueId.size()));
    unsigned char key[] = {'w', 'i', 'n', 'e'};
    EXPECT_TRUE(SetUserKeyInMemory(device, key, sizeof key, kTimeout));
    EXPECT_TRUE(SaveMemoryUserKeyToStorage(device, kTimeout));
    unsigned char readBack[64] = {};
    EXPECT_EQ(GetUserKey(device, readBack, sizeof readBack, kTimeout), 4);
    EXPECT_EQ(std::memcmp(readBack, key, sizeof key), 0);
    EXPECT_TRUE(ReloadMemoryUserKeyFromStorage(device, kTimeout));
    EXPECT_TRUE(SetSignalInit(device, kTimeout));
    EXPECT_TRUE(DeviceRestart(device, kTimeout));
    unsigned char request[64] = {0xFC, 0x08, 0x00, 0x00, 0x00};
    unsigned char reply[64] = {};
    EXPECT_TRUE(SendData(device, request, sizeof request, reply, sizeof reply, kTimeout));
    EXPECT_EQ(reply[2], 0x80);
    // Tests and diagnostics.
    KelvaraTest tests;
    _TestDataParam parameters{};
    EXPECT_TRUE(tests.GetTestTotal(device, &parameters, kTimeout));
    EXPECT_GT(parameters.valueCount, 3u);
    unsigned char signal[256] = {};
    EXPECT_GE(tests.GetTestSignalData(device, signal, 0, 0, 40, kTimeout), 0);
    _EdgeADCData edges{};
    EXPECT_TRUE(tests.GetEdgeADC(device, &edges, kTimeout));
    _TestValue value{};
    value.testType = TEST_TYPE_1;
    EXPECT_TRUE(tests.GetTestValue(device, &value, kTimeout));
    EXPECT_TRUE(tests.SetTonEnable(device, true, kTimeout));
    EXPECT_TRUE(tests.GetTonEnable(device, kTimeout));

    const sim::ControllerState after = controller.Firmware().State();
    EXPECT_EQ(after.settings.rightClickTime, 650);
    EXPECT_EQ(after.userKeyStorage, std::vector<std::uint8_t>(key, key + sizeof key));
    EXPECT_EQ(after.restartCount, initial.restartCount + 1);
    EXPECT_EQ(after.signalInitCount, initial.signalInitCount + 1);
    EXPECT_TRUE(after.tonEnabled);
    ExitTouch();
}

// A silent firmware fails the command within its time-out; a slow one
// still answers within it.
TEST(WineCommands, SilentAndSlowFirmware)
{
    Shown plugged(ControllerOptions(u"KV-WINE-Q"));
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    const int clickTime = controller.Firmware().State().settings.rightClickTime;
    controller.Firmware().SetSilent(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetRightClickTime(devices[0], 300), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    controller.Firmware().SetSilent(false);
    controller.Firmware().SetAnswerDelay(std::chrono::milliseconds(150));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetRightClickTime(devices[0], kTimeout), clickTime);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    ExitTouch();
}

// ---------------------------------------------------------------------- touch

class WineTouch : public ::testing::TestWithParam<bool> {};

TEST_P(WineTouch, FramesOfOneAndTwoReports)
{
    const bool width = GetParam();
    Shown plugged(ControllerOptions(u"KV-WINE-T"));
    ASSERT_TRUE(plugged.shown);
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_TRUE(width ? EnableTouchWidthData(devices[0], kTimeout)
                      : DisableTouchWidthData(devices[0], kTimeout));

    sim::Frame three = sim::ContactRow(3, sim::kStatusMove, {1000, 2000}, 100);
    sim::Frame eight = sim::ContactRow(8, sim::kStatusMove, {5000, 6000}, 100);
    for (sim::Contact& contact : eight) {
        contact.width = 40;
        contact.height = 50;
    }
    plugged.controller.Play({three, eight});
    ASSERT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.frames.size() >= 2; }));
    const auto frames = Events::Instance().Frames();
    EXPECT_EQ(frames[0].contactCount, 3);
    EXPECT_EQ(frames[1].contactCount, 8);
    ASSERT_GE(frames[1].slots.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[1].slots[i].x, 5000 + 100 * i);
        EXPECT_EQ(frames[1].slots[i].y, 6000);
        EXPECT_EQ(frames[1].slots[i].width, width ? 40 : 0);
        EXPECT_EQ(frames[1].slots[i].height, width ? 50 : 0);
    }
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
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);

    std::atomic<bool> playing{true};
    std::thread player([&] {
        while (playing.load())
            controller.Play(sim::Tap(0, 100, 100), std::chrono::milliseconds(5));
    });
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.frames.size() > 4; }));
    Events::Instance().HoldRemovals(true);
    controller.Unplug();
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.removals.size() == 1; }));
    EXPECT_EQ(GetTouchDeviceCount(), 0);
    EXPECT_TRUE(ReplugSeenWhole(controller, 0));
    const std::size_t before = Events::Instance().Frames().size();
    EXPECT_TRUE(Events::Instance().WaitFor(
        [before](const Events& e) { return e.frames.size() > before + 4; }));
    playing.store(false);
    player.join();
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    EXPECT_GT(GetXLedTotal(now[0], kTimeout), 0);
    EXPECT_TRUE(Events::Instance().WaitFor(
        [](const Events& e) { return e.removals.size() == 1 && e.arrivals.size() == 1; }));
    ExitTouch();
}

TEST(WineHotplug, UnplugDuringACommand)
{
    Shown plugged(ControllerOptions(u"KV-WINE-U"));
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    controller.Firmware().SetScript(
        [&](const sim::Report& request) -> std::optional<std::vector<sim::Report>> {
            if (request.size() > 2 && request[1] == 0xA3 && request[2] == 0x01) {
                controller.Unplug();
                return std::vector<sim::Report>{};
            }
            return std::nullopt;
        });
    Events::Instance().HoldRemovals(true);
    // Ends by its time-out (passes of at least 1 ms each), not never.
    char model[64] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetProductModel(devices[0], model, sizeof model, 500), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.removals.size() == 1; }));

    controller.Firmware().SetScript(nullptr);
    ASSERT_TRUE(ReplugSeenWhole(controller, 0));
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    EXPECT_GT(GetProductModel(now[0], model, sizeof model, kTimeout), 0);
    ExitTouch();
}

TEST(WineHotplug, UnplugDuringTheStartupHandshake)
{
    Shown plugged(ControllerOptions(u"KV-WINE-K"));
    ASSERT_TRUE(plugged.shown);
    DriverController& controller = plugged.controller;
    std::atomic<int> requests{0};
    controller.Firmware().SetScript(
        [&](const sim::Report&) -> std::optional<std::vector<sim::Report>> {
            if (requests.fetch_add(1) == 0) {
                controller.Unplug();
                return std::vector<sim::Report>{};
            }
            return std::nullopt;
        });
    Events::Instance().HoldRemovals(true);
    const auto start = std::chrono::steady_clock::now();
    std::vector<_DeviceInfo> devices(8);
    InitTouch(devices.data(), 8, &Events::OnTouch, &Events::OnHotplug, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_GE(requests.load(), 1);
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.removals.size() == 1; }));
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
    first.controller.Firmware().Update([](sim::ControllerState& s) { s.productModel = "FIRST"; });
    second.controller.Firmware().Update([](sim::ControllerState& s) { s.productModel = "SECOND"; });
    const auto devices = StartLibrary(2);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_STRNE(devices[0].devicePath, devices[1].devicePath);
    EXPECT_EQ(devices[0].vendorId, devices[1].vendorId);
    EXPECT_EQ(devices[0].productId, devices[1].productId);
    std::vector<std::string> models;
    std::uint16_t secondIndex = 0xFFFF;
    for (const _DeviceInfo& device : devices) {
        char model[64] = {};
        EXPECT_GT(GetProductModel(device, model, sizeof model, kTimeout), 0);
        models.emplace_back(model);
        if (models.back() == "SECOND")
            secondIndex = device.deviceIndex;
    }
    std::sort(models.begin(), models.end());
    EXPECT_EQ(models, (std::vector<std::string>{"FIRST", "SECOND"}));

    second.controller.Play(sim::Tap(0, 700, 700));
    ASSERT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); }));
    for (const auto& frame : Events::Instance().Frames())
        EXPECT_EQ(frame.deviceIndex, secondIndex);
    ExitTouch();
}

// ------------------------------------------------------------------ lifecycle

TEST(WineLifecycle, NoThreadLeftAfterExitTouch)
{
    Shown plugged(ControllerOptions(u"KV-WINE-L"));
    ASSERT_TRUE(plugged.shown);
    const int before = kelvara::wine::ThreadCount();
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_GT(kelvara::wine::ThreadCount(), before);
    plugged.controller.Play(sim::Tap(0, 10, 10));
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); }));
    ExitTouch();
    EXPECT_TRUE(WaitUntil([before] { return kelvara::wine::ThreadCount() == before; }))
        << kelvara::wine::ThreadCount() << " threads, " << before << " before the start";
}

} // namespace
