/*
 * Finds and inspects hidraw nodes through sysfs, and this process's open files through /proc. A
 * serial number is the key: ControllerOptions puts it into the virtual device, and the waits poll
 * the nodes' uevent texts until it appears or disappears. The node name found that way then leads
 * to the kernel's descriptor and driver. Nothing is cached, so each call sees the current state.
 */
#include "lane_support.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvara::lane {

namespace {

// A file that can't be opened gives an empty string, which callers see as no match or no bytes.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> NodeNames()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/class/hidraw")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("hidraw", 0) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

std::string NodeWithSerial(const std::string& serial)
{
    for (const std::string& name : NodeNames()) {
        const std::string uevent = ReadText("/sys/class/hidraw/" + name + "/device/uevent");
        // The newline ends the match, so "KV-LANE-1" doesn't match "KV-LANE-10".
        if (uevent.find("HID_UNIQ=" + serial + "\n") != std::string::npos)
            return name;
    }
    return {};
}

} // namespace

sim::UhidOptions ControllerOptions(const std::string& serial)
{
    sim::UhidOptions options;
    options.layout.attributes = {0xF0C1, 0x7A11, 0x0312};
    // Widens char by char, so the serial must be ASCII.
    options.layout.serialNumber = std::u16string(serial.begin(), serial.end());
    return options;
}

std::string WaitForNode(const std::string& serial, int timeoutMs)
{
    std::string node;
    WaitUntil([&] { return !(node = NodeWithSerial(serial)).empty(); }, timeoutMs);
    return node;
}

bool WaitForNodeGone(const std::string& serial, int timeoutMs)
{
    return WaitUntil([&] { return NodeWithSerial(serial).empty(); }, timeoutMs);
}

int OpenNodeFiles()
{
    int open = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink adds no terminator; the zeroed buffer and the spare byte provide it. Two
            // descriptors on one node count twice.
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("/dev/hidraw", 0) == 0)
                ++open;
        }
        ::closedir(dir);
    }
    return open;
}

bool WaitForNoOpenNode(int timeoutMs)
{
    return WaitUntil([] { return OpenNodeFiles() == 0; }, timeoutMs);
}

std::vector<std::uint8_t> KernelDescriptor(const std::string& node)
{
    const std::string bytes = ReadText("/sys/class/hidraw/" + node + "/device/report_descriptor");
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string DriverOf(const std::string& node)
{
    char target[512] = {};
    const std::string link = "/sys/class/hidraw/" + node + "/device/driver";
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target - 1);
    if (got <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(got));
    // Keeps the part after the last slash: "../drivers/hid-generic" gives "hid-generic".
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace kelvara::lane
