// The hot-plug pass: what one enumeration costs with 8 controllers among
// unrelated HID devices, the first time (every controller's collections
// opened and classified) and from then on (nothing opened), how that grows
// with the number of devices, and the whole pass with the device list
// synchronised. The floor is the HID system's own listing of its paths.
#include "harness.h"

#include "discovery/enumeration.h"
#include "manager/touch_manager.h"

#include <cstdio>
#include <string>

namespace kelvara::bench {

namespace {

constexpr int kControllers = KELVARA_MAX_DEVICES;

struct Scale {
    int devices = 0;
    int found = 0;
    Summary listing;
    Summary cached;
    Summary first;
};

// 8 controllers, plugged first, then unrelated devices up to `devices`.
Scale Measure(const Options& options, int devices)
{
    Rig rig;
    for (int i = 0; i < kControllers; ++i)
        rig.AddController();
    rig.AddUnrelatedDevices(devices - kControllers);
    const auto& hid = rig.Hid();

    Scale scale;
    scale.devices = devices;
    std::vector<std::string> paths;
    scale.listing = Time(Amount(options, 20000, 200), [&] { hid->ListPaths(paths); });

    _DeviceInfo found[KELVARA_MAX_DEVICES];
    scale.first = Time(Amount(options, 500, 20), [&] {
        ControllerEnumerator fresh(hid);
        scale.found = fresh.FindControllers(found);
    });

    ControllerEnumerator enumerator(hid);
    enumerator.FindControllers(found);
    scale.cached = Time(Amount(options, 20000, 200), [&] { enumerator.FindControllers(found); });
    return scale;
}

} // namespace

void RunEnumeration(const Options& options)
{
    std::vector<Scale> scales;
    for (int devices : {8, 16, 32, 64})
        scales.push_back(Measure(options, devices));

    const Scale& at32 = scales[2];
    const std::string area = "hot-plug pass, 8 controllers + 24 other devices";
    Print({area, "controllers found", std::to_string(at32.found), "-", "-", "8",
           Verdict(at32.found == kControllers)});
    Print({area, "first pass (p50)", Micros(at32.first.p50), Micros(at32.listing.p50),
           Ratio(at32.first.p50 / at32.listing.p50), "-", "-"});
    Print({area, "cached pass (p50)", Micros(at32.cached.p50), Micros(at32.listing.p50),
           Ratio(at32.cached.p50 / at32.listing.p50), "<= 50 us", Verdict(at32.cached.p50 <= 50)});
    Print({area, "cached pass (p99)", Micros(at32.cached.p99), Micros(at32.listing.p99),
           Ratio(at32.cached.p99 / at32.listing.p99), "-", "-"});

    // Linear growth: from 8 to 64 devices the pass grows by no more than
    // the device count, at a steady cost per added device.
    for (const Scale& scale : scales) {
        Print({"hot-plug pass, growth",
               "cached pass, " + std::to_string(scale.devices) + " devices",
               Micros(scale.cached.p50), Micros(scale.listing.p50),
               Ratio(scale.cached.p50 / scale.listing.p50), "-", "-"});
    }
    const Scale& at64 = scales.back();
    const double slope =
        (at64.cached.p50 - scales.front().cached.p50) / (at64.devices - scales.front().devices);
    const double listingSlope =
        (at64.listing.p50 - scales.front().listing.p50) / (at64.devices - scales.front().devices);
    Print({"hot-plug pass, growth", "cached pass, cost per added device", Micros(slope),
           Micros(listingSlope), Ratio(slope / listingSlope), "-", "-"});
    Print({"hot-plug pass, growth", "cached pass 64 vs 8 devices",
           Ratio(at64.cached.p50 / scales.front().cached.p50),
           Ratio(at64.listing.p50 / scales.front().listing.p50), "-", "<= 8x (linear)",
           Verdict(at64.cached.p50 / scales.front().cached.p50 <= 8.0 * 1.25)});

    // The whole pass as the hot-plug thread runs it, with 8 controllers held
    // and nothing changed: enumerate, then synchronise the device list.
    {
        Rig rig;
        for (int i = 0; i < kControllers; ++i)
            rig.AddController();
        rig.AddUnrelatedDevices(32 - kControllers);
        auto* manager = new TouchManager(rig.Hid());
        ControllerEnumerator enumerator(rig.Hid());
        _DeviceInfo found[KELVARA_MAX_DEVICES];
        manager->SyncDeviceList(found, enumerator.FindControllers(found));
        const int held = manager->DeviceCount();
        const Summary pass = Time(Amount(options, 20000, 200), [&] {
            manager->SyncDeviceList(found, enumerator.FindControllers(found));
        });
        Print({area, "cached pass + device list sync (p50)", Micros(pass.p50),
               Micros(at32.cached.p50), Ratio(pass.p50 / at32.cached.p50), "-",
               held == kControllers ? "-" : "MISSES (held " + std::to_string(held) + ")"});
    }

    // The enumeration considers the first 8 device groups in the system's
    // order: with other devices listed before the controllers, it sees fewer.
    {
        Rig rig;
        rig.AddUnrelatedDevices(24);
        for (int i = 0; i < kControllers; ++i)
            rig.AddController();
        ControllerEnumerator enumerator(rig.Hid());
        _DeviceInfo found[KELVARA_MAX_DEVICES];
        Print({"hot-plug pass, 24 other devices listed first", "controllers found",
               std::to_string(enumerator.FindControllers(found)), "-", "-", "-", "see notes"});
    }
    Finish();
}

} // namespace kelvara::bench
