// A kiosk with two buttons, "coffee" (left half) and "tea" (right half):
// configures every controller for kiosk use and prints each press.
#include "kiosk_screen.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

kiosk::Screen screen({{"coffee", 0, 0, 16384, 32768}, {"tea", 16384, 0, 32768, 32768}});

void OnTouch(_DeviceInfo, const _TouchPointData* slots, int slotCount, int, const void*)
{
    const int before = screen.TotalPresses();
    screen.OnFrame(slots, slotCount);
    if (screen.TotalPresses() != before)
        std::printf("coffee %d, tea %d\n", screen.Presses("coffee"), screen.Presses("tea"));
}

} // namespace

int main()
{
    Kelvara kelvara;
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    const int found = kelvara.InitTouch(devices, 0, OnTouch, nullptr, nullptr);
    if (found == 0) {
        std::fprintf(stderr, "kiosk: no touch controller found\n");
        return 1;
    }
    for (int i = 0; i < found; ++i)
        if (!kiosk::ConfigureForKiosk(kelvara, devices[i], 200))
            std::fprintf(stderr, "kiosk: controller %d did not take the kiosk settings\n", i);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
