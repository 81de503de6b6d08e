// The kiosk against a virtual controller: its settings reach the firmware,
// and taps press the buttons they start and end on, first finger only.
#include "kiosk_screen.h"

#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace kelvara::sim;

// The kiosk's two buttons, and a strip along the bottom that the test taps
// last: once it counts, every gesture before it has been handled.
kiosk::Screen screen({{"coffee", 0, 0, 16384, 30000},
                      {"tea", 16384, 0, 32768, 30000},
                      {"done", 0, 30000, 32768, 32768}});

void OnTouch(_DeviceInfo, const _TouchPointData* slots, int slotCount, int, const void*)
{
    screen.OnFrame(slots, slotCount);
}

bool WaitFor(const std::function<bool()>& condition)
{
    for (int waited = 0; waited < 5000; waited += 5) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

TEST(Kiosk, ConfiguresTheControllerAndCountsTapsOnButtons)
{
    auto hid = std::make_shared<SimulatedHidSystem>();
    ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
    VirtualController controller(hid);
    controller.Update([](ControllerState& state) {
        state.touchFormat = {KELVARA_FORMAT_MULTI_TOUCH, KELVARA_FORMAT_TOUCH_OFF};
        state.settings.rightClickEnable = 1;
    });

    Kelvara kelvara;
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    ASSERT_EQ(kelvara.InitTouch(devices, 0, OnTouch, nullptr, nullptr), 1);

    ASSERT_TRUE(kiosk::ConfigureForKiosk(kelvara, devices[0], 200));
    const ControllerState configured = controller.State();
    EXPECT_EQ(configured.touchFormat[0], KELVARA_FORMAT_TOUCH_ON);
    EXPECT_EQ(configured.touchFormat[1], KELVARA_FORMAT_TOUCH_ON);
    EXPECT_EQ(configured.settings.rightClickEnable, 0);

    VirtualCollection& input = controller.InputCollection();
    const bool width = controller.WidthData();
    PlayGesture(input, Tap(0, 8000, 9000), width);
    EXPECT_TRUE(WaitFor([] { return screen.Presses("coffee") == 1; }));

    // Down on coffee, up on tea: no button. Then a second finger beside the
    // first, on tea: only the first finger's button counts.
    PlayGesture(input, Drag(0, {{8000, 9000}, {24000, 9000}}, 4), width);
    PlayGesture(input, MultiFinger({{8000, 9000}, {24000, 9000}}), width);
    PlayGesture(input, Tap(3, 24000, 20000), width);
    PlayGesture(input, Tap(0, 100, 31000), width);
    ASSERT_TRUE(WaitFor([] { return screen.Presses("done") == 1; }));
    EXPECT_EQ(screen.Presses("coffee"), 2);
    EXPECT_EQ(screen.Presses("tea"), 1);
}

} // namespace
