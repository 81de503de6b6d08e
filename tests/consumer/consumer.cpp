// Finds one simulated controller through the installed SDK.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <cstdio>
#include <memory>

int main()
{
    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    if (!kelvara::platform::InstallHidSystem(hid))
        return 1;
    // Plugged in before InitTouch, so the first search already finds it.
    kelvara::sim::VirtualController controller(hid);
    Kelvara kelvara;
    _DeviceInfo devices[KELVARA_MAX_DEVICES];
    // With a null array and capacity 0, the return value still counts the controllers found, not
    // the records written.
    const int found = kelvara.InitTouch(devices, 0, nullptr, nullptr, nullptr);
    std::printf("found %d controller(s), version %08x\n", found, kelvara.GetKelvaraVersion());
    return found == 1 ? 0 : 1;
}
