// Whether a hidraw node is a touch controller, told from sysfs alone (its
// report descriptor), by the rules the enumeration applies: for the udev
// rule that gives users access to controllers and to nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::udev {

enum class NodeVerdict {
    Controller,    // its collections make a controller
    NotController, // any other HID device
    Unreadable,    // gone, or its descriptor cannot be read or parsed
};

// The hidraw node `argument` names: a node name ("hidraw3"), or the node's
// folder in sysfs as udev gives it ("/sys/devices/.../hidraw/hidraw3"), which
// must be the very folder <sysRoot>/class/hidraw/<name> leads to. Nothing
// for anything else: another folder, a path that leaves sysRoot, a name
// not of the kernel's form.
std::optional<std::string> HidrawNodeName(const std::string& sysRoot, std::string_view argument);

NodeVerdict ClassifyHidrawNode(const std::string& sysRoot, const std::string& name);

} // namespace kelvara::udev
