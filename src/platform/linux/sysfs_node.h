// hidraw nodes as sysfs describes them.
//
//   <sys>/class/hidraw/hidrawN/device             the HID device folder
//   <sys>/class/hidraw/hidrawN/device/uevent      HID_ID, HID_NAME, HID_UNIQ
//   <sys>/class/hidraw/hidrawN/device/report_descriptor
// and for USB devices, above the HID device folder, the USB interface folder
// (bInterfaceNumber) and above that the USB device folder (manufacturer,
// product, serial, bcdDevice).
#pragma once

#include "platform/linux/report_descriptor.h"
#include "platform/linux/sysfs_attributes.h"

#include <kelvara/platform.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::platform::hidraw {

// What tells that a node still stands for the same device: the HID device
// folder itself. A device that goes and comes back, even under the same
// node name, gets a new folder.
struct NodeIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    long long ctimeSeconds = 0;
    long ctimeNanoseconds = 0;
    bool operator==(const NodeIdentity&) const = default;
};

inline constexpr std::uint16_t kBusUsb = 0x0003;

struct HidrawNode {
    std::string name;    // "hidraw3"
    unsigned number = 0; // 3
    NodeIdentity identity;
    // The kernel's sequence number of the HID device (the hex part after
    // the '.' of its folder name); new for every device the kernel adds.
    std::uint32_t sequence = 0;
    std::uint16_t bus = 0;
    HidAttributes attributes;
    std::optional<std::uint8_t> interfaceNumber; // USB devices only
    std::optional<std::u16string> manufacturer;
    std::optional<std::u16string> product;
    std::optional<std::u16string> serialNumber;
    ReportDescriptor descriptor;
    std::vector<std::uint8_t> descriptorBytes; // as the kernel gave it
};

class SysfsTree {
public:
    explicit SysfsTree(std::string sysRoot);

    // Node names in ascending number. Empty when the hidraw class does not
    // exist (no node was ever made); nullopt when its folder cannot be read.
    std::optional<std::vector<std::string>> ListNodes() const;

    // One stat of the node's device folder; nullopt when it is gone.
    std::optional<NodeIdentity> Identity(const std::string& name) const;

    // Everything about a node; nullopt when it vanished or changed while
    // being read, or its descriptor is malformed.
    std::optional<HidrawNode> ReadNode(const std::string& name) const;

private:
    std::string DeviceFolder(const std::string& name) const;

    std::string sysRoot_;
};

} // namespace kelvara::platform::hidraw
