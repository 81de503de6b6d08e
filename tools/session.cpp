/*
 * Runs the library for one command. The constructor chooses virtual controllers or the platform's
 * HID system before it creates the library, Start initialises it once, and the destructor takes it
 * down. Find, Refresh and WarnOfUnopenedNodes each take a new list from Devices, so they see the
 * controllers held at that moment.
 */
#include "session.h"

#include "device_selector.h"
#include "device_text.h"
#include "errors.h"

#include <iostream>

namespace kelvara::tool {

Session::Session(const GlobalOptions& options) : options_(options)
{
    if (options_.simulate > 0) {
        simulation_ = std::make_unique<Simulation>(options_.simulate);
    } else {
        nodes_ = PlatformNodes::Install(options_.hidrawRoot);
    }
    library_ = std::make_unique<ToolKelvara>();
}

Session::~Session()
{
    if (simulation_) {
        simulation_->StopDemonstration();
    }
    // The event route is cleared only once the library is gone. The queue itself outlives both
    // steps, since members are destroyed after this body.
    library_.reset();
    RouteLibraryEvents(nullptr);
}

void Session::UseCommandOptions(const GlobalOptions& options)
{
    // The simulator count and the root are left out because the constructor has already acted on
    // them.
    options_.json = options.json;
    options_.timeout = options.timeout;
    options_.device = options.device;
}

void Session::Start(const Listening& listening)
{
    // The first call decides what is listened to; the `listening` of a later call is ignored.
    if (started_) {
        return;
    }
    started_ = true;
    TouchPointDataCallback touchCallback = nullptr;
    HotplugDevInfoCallback hotplugCallback = nullptr;
    if (listening.events) {
        events_ = std::make_unique<EventQueue>(listening.bound);
        // The queue and its route must exist before InitTouch, after which callbacks may arrive.
        RouteLibraryEvents(events_.get());
        touchCallback = OnTouchPoints;
        hotplugCallback = OnHotplug;
        // Controllers present at the start are reported only to callbacks
        // registered before InitTouch; InitTouch then stores its own.
        library_->RegisterHotplugDevInfo(OnHotplug);
        // Raw reports need `events` as well, because they go to the same queue.
        if (listening.rawReports) {
            library_->RegisterTouchRawData(OnRawReport);
        }
    }
    library_->InitTouch(nullptr, 0, touchCallback, hotplugCallback, nullptr);
}

std::vector<_DeviceInfo> Session::Devices()
{
    std::vector<_DeviceInfo> devices(KELVARA_MAX_DEVICES);
    int count = library_->GetTouchDeviceInfos(devices.data(), static_cast<int>(devices.size()));
    // A zero or negative count gives an empty list.
    devices.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    if (nodes_) {
        for (_DeviceInfo& device : devices) {
            nodes_->AddSystemStrings(device);
        }
    }
    return devices;
}

std::string Session::NodeOf(const _DeviceInfo& device) const
{
    return nodes_ ? nodes_->NodeOf(device) : std::string();
}

std::optional<std::string> Session::OpenProblem(const _DeviceInfo& device) const
{
    return nodes_ ? nodes_->OpenProblem(device) : std::nullopt;
}

void Session::WarnOfUnopenedNodes()
{
    for (const _DeviceInfo& device : Devices()) {
        if (auto problem = OpenProblem(device)) {
            std::cerr << "kelvara: controller " << device.deviceIndex << ": " << *problem << '\n';
        }
    }
}

_DeviceInfo Session::Require(const std::string& selectorText)
{
    _DeviceInfo device = Find(selectorText);
    // One interface with a recorded open failure is enough to refuse the controller.
    if (auto problem = OpenProblem(device)) {
        throw DeviceError(*problem);
    }
    return device;
}

_DeviceInfo Session::Find(const std::string& selectorText)
{
    std::vector<_DeviceInfo> devices = Devices();
    if (selectorText.empty()) {
        if (devices.empty()) {
            throw DeviceError("no controller found");
        }
        return devices.front();
    }
    auto selector = ParseDeviceSelector(selectorText);
    if (!selector) {
        throw UsageError("'" + Echoed(selectorText) +
                         "' names no device: give an index, a path, vid:pid or serial:TEXT");
    }
    // The record holds no node name, so FindDevice is given a way to ask for it.
    auto device =
        FindDevice(devices, *selector, [this](const _DeviceInfo& held) { return NodeOf(held); });
    if (!device) {
        throw DeviceError("no controller with " + DescribeSelector(*selector));
    }
    return *device;
}

_DeviceInfo Session::Refresh(const _DeviceInfo& device)
{
    for (const _DeviceInfo& held : Devices()) {
        if (SameDevice(held, device)) {
            return held;
        }
    }
    return device;
}

} // namespace kelvara::tool
