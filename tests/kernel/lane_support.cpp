#include "lane_support.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kelvara::lane {

namespace {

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
    options.layout.serialNumber = std::u16string(serial.begin(), serial.end());
    return options;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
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
    return path.substr(path.find_last_of('/') + 1);
}

Events& Events::Instance()
{
    static Events events;
    return events;
}

void Events::OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    Events& self = Instance();
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        (arrived ? self.arrivals : self.removals).push_back(device);
    }
    self.changed_.notify_all();
}

void Events::OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                     int contactCount, const void*)
{
    const auto now = std::chrono::steady_clock::now();
    Events& self = Instance();
    std::unique_lock<std::mutex> lock(self.mutex_);
    self.stamps_.push_back(now);
    self.changed_.wait(lock, [&] { return !self.holdTouches_; });
    Frame frame;
    frame.contactCount = contactCount;
    frame.deviceIndex = device.deviceIndex;
    if (points != nullptr && slotCount > 0)
        frame.slots.assign(points, points + slotCount);
    self.frames.push_back(std::move(frame));
    lock.unlock();
    self.changed_.notify_all();
}

bool Events::WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return ready(*this); });
}

std::vector<Events::Frame> Events::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames;
}

std::chrono::steady_clock::time_point Events::Stamp(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return index < stamps_.size() ? stamps_[index] : std::chrono::steady_clock::time_point{};
}

void Events::HoldTouches(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdTouches_ = hold;
    }
    changed_.notify_all();
}

std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs)
{
    std::vector<_DeviceInfo> devices(8);
    InitTouch(devices.data(), static_cast<int>(devices.size()), &Events::OnTouch,
              &Events::OnHotplug, nullptr);
    WaitUntil([&] { return GetTouchDeviceCount() >= expected; }, timeoutMs);
    const int count = GetTouchDeviceInfos(devices.data(), static_cast<int>(devices.size()));
    devices.resize(static_cast<std::size_t>(std::max(count, 0)));
    return devices;
}

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

} // namespace kelvara::lane
