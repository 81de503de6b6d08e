// kelvara-udev-id: tells udev whether a hidraw node is a Kelvara touch
// controller, the way libinput's udev helpers tell udev about devices.
//
//   kelvara-udev-id [--sysfs-root DIR] NODE
//
// NODE is the node's folder in sysfs (udev's %S%p) or its name (%k). For a
// controller it prints KELVARA_CONTROLLER=1, which IMPORT{program} turns
// into a device property; for any other device it prints nothing. Exit
// status 0 either way; 1 when the node cannot be read; 2 for a command line
// it refuses. It reads only sysfs attributes, bounded in size, under DIR
// (default /sys), and never opens the device node.
#include "controller_node.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kRefused = 2;
constexpr int kUnreadable = 1;

int Usage()
{
    std::fputs("usage: kelvara-udev-id [--sysfs-root DIR] /sys/.../hidraw/hidrawN\n", stderr);
    return kRefused;
}

} // namespace

int main(int argc, char** argv)
{
    std::string sysRoot = "/sys";
    int next = 1;
    if (argc == 4 && std::string_view(argv[1]) == "--sysfs-root") {
        sysRoot = argv[2];
        next = 3;
    }
    if (argc != next + 1)
        return Usage();
    const std::optional<std::string> name = kelvara::udev::HidrawNodeName(sysRoot, argv[next]);
    if (!name) {
        std::fputs("kelvara-udev-id: not a hidraw node in sysfs\n", stderr);
        return kRefused;
    }
    switch (kelvara::udev::ClassifyHidrawNode(sysRoot, *name)) {
    case kelvara::udev::NodeVerdict::Controller:
        std::fputs("KELVARA_CONTROLLER=1\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : kUnreadable;
    case kelvara::udev::NodeVerdict::NotController:
        return 0;
    case kelvara::udev::NodeVerdict::Unreadable:
        break;
    }
    std::fprintf(stderr, "kelvara-udev-id: %s cannot be read\n", name->c_str());
    return kUnreadable;
}
