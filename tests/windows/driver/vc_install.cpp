// Installs the virtual controller bus into the running Windows (or Wine
// prefix): the INF into the system's driver store, the bus as a
// root-enumerated device, both drivers from the INF's folder. Runs as a
// 64-bit program, so that the drivers land in the 64-bit system folder.
//
//   vc_install <path of vc.inf>
//
// The bus starts when Wine next starts its drivers (the lane restarts the
// prefix); its control interface then appears.
#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

const GUID kNoClass = {};
const wchar_t kBusHardwareIds[] = L"KELVARA\\BUS\0";

bool Fail(const char* what)
{
    std::fprintf(stderr, "vc_install: %s: error %lu\n", what, GetLastError());
    return false;
}

// The root device the bus driver serves; already there after an earlier run.
bool RegisterBusDevice()
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return Fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    bool done = true;
    if (!SetupDiCreateDeviceInfoW(set, L"root\\kelvara_vc\\0", &kNoClass, nullptr, nullptr, 0,
                                  &device)) {
        done = GetLastError() == ERROR_DEVINST_ALREADY_EXISTS || Fail("SetupDiCreateDeviceInfo");
    } else if (!SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                                  reinterpret_cast<const BYTE*>(kBusHardwareIds),
                                                  sizeof kBusHardwareIds)) {
        done = Fail("SetupDiSetDeviceRegistryProperty");
    } else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
        done = Fail("DIF_REGISTERDEVICE");
    }
    SetupDiDestroyDeviceInfoList(set);
    return done;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vc_install <path of vc.inf>\n");
        return 2;
    }
    wchar_t inf[MAX_PATH];
    if (GetFullPathNameW(argv[1], MAX_PATH, inf, nullptr) == 0)
        return Fail("GetFullPathName") ? 0 : 1;
    // The children's driver is found in the driver store, by hardware id.
    if (!SetupCopyOEMInfW(inf, nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr))
        return Fail("SetupCopyOEMInf") ? 0 : 1;
    if (!RegisterBusDevice())
        return 1;
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kBusHardwareIds, inf, INSTALLFLAG_FORCE,
                                            &reboot))
        return Fail("UpdateDriverForPlugAndPlayDevices") ? 0 : 1;
    return 0;
}
