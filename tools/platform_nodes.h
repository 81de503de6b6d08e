// What the platform's HID system tells of a controller beyond its record.
// On Linux: the /dev/hidrawN node behind it, the strings sysfs gives without
// opening the node, and why the node could not be opened. Elsewhere nothing.
#pragma once

#include <kelvara/kelvara.h>

#include <memory>
#include <optional>
#include <string>

namespace kelvara::tool {

class PlatformNodes {
public:
    virtual ~PlatformNodes() = default;

    // Installs the platform's HID system for the library, which must not
    // have started, so that it can be asked later. `root` holds sys/ and
    // dev/ in place of /sys and /dev when not empty. Null where the platform
    // tells nothing more, or when another HID system is installed already.
    static std::unique_ptr<PlatformNodes> Install(const std::string& root);

    // "/dev/hidraw3"; empty when unknown.
    virtual std::string NodeOf(const _DeviceInfo& device) const = 0;

    // "cannot open /dev/hidraw3: permission denied" for the first of the
    // controller's interfaces that could not be opened, if any.
    virtual std::optional<std::string> OpenProblem(const _DeviceInfo& device) const = 0;

    // Fills the record's empty manufacturer, product and serial number from
    // what the system knows (sysfs), as the library would have stored them.
    virtual void AddSystemStrings(_DeviceInfo& device) const = 0;
};

} // namespace kelvara::tool
