// Prints every touch contact of every controller to standard output, one
// line per contact that changed, until Ctrl-C:
//
//   controller 0 contact 1 down at 12000,8400
//
// `touch_points --simulate` runs against a virtual controller that plays a
// tap and a two-finger drag, and ends when they have been printed.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> upsSeen{0};

extern "C" void OnSignal(int) { stopRequested = true; }

const char* StateName(int state)
{
    switch (state) {
    case KELVARA_STATE_DOWN:
        return "down";
    case KELVARA_STATE_MOVE:
        return "move";
    case KELVARA_STATE_UP:
        return "up";
    default:
        return nullptr;
    }
}

// Runs on the library's dispatcher thread: print and return, never block.
void OnTouch(_DeviceInfo device, const _TouchPointData* slots, int slotCount, int, const void*)
{
    for (int id = 0; id < slotCount; ++id) {
        const char* state = StateName(slots[id].state);
        if (state == nullptr)
            continue;
        std::printf("controller %u contact %d %s at %d,%d\n", device.deviceIndex, id, state,
                    slots[id].x, slots[id].y);
        if (slots[id].state == KELVARA_STATE_UP)
            ++upsSeen;
    }
    std::fflush(stdout);
}

void OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    std::printf("controller %u %s: %s\n", device.deviceIndex, arrived ? "arrived" : "removed",
                device.product);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const bool simulate = argc > 1 && std::strcmp(argv[1], "--simulate") == 0;
    std::shared_ptr<kelvara::sim::SimulatedHidSystem> hid;
    std::unique_ptr<kelvara::sim::VirtualController> controller;
    if (simulate) {
        hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
        kelvara::platform::InstallHidSystem(hid);
        controller = std::make_unique<kelvara::sim::VirtualController>(hid);
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Kelvara kelvara; // the one object: destroying it stops the library
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    const int found = kelvara.InitTouch(devices, 0, OnTouch, OnHotplug, nullptr);
    std::printf("%d controller(s) found\n", found);
    for (int i = 0; i < found; ++i) {
        kelvara.SetMultiTouchMode(devices[i], 0);
        std::printf("controller %u: %s, up to %u contacts\n", devices[i].deviceIndex,
                    devices[i].product, devices[i].maxPoints);
    }
    std::fflush(stdout);

    if (simulate) {
        using namespace kelvara::sim;
        PlayGesture(controller->InputCollection(), Tap(0, 12000, 8400), controller->WidthData());
        PlayGesture(controller->InputCollection(),
                    MultiFinger({{4000, 4000}, {9000, 4000}}, 3, 600), controller->WidthData(),
                    std::chrono::milliseconds(5));
        // One "up" for the tap, two for the drag.
        for (int waited = 0; upsSeen < 3 && waited < 5000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return upsSeen == 3 ? 0 : 1;
    }
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
