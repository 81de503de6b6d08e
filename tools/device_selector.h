// DEVICE on the command line: a device index, a path (an interface path or,
// on Linux, /dev/hidrawN), vid:pid in hex, or serial:TEXT.
#pragma once

#include <kelvara/kelvara.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::tool {

struct DeviceSelector {
    enum class Kind { Index, VidPid, Path, Serial };
    Kind kind = Kind::Index;
    unsigned index = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string path;   // Path
    std::string serial; // Serial: UTF-8
};

// Digits alone are an index; two hex numbers around one ':' are vid:pid
// ("f0c0:7a01", "0xF0C0:0x7a01"); "serial:" and the text of a serial number
// is that serial number; anything else is a path. Nothing when the text is
// empty, an index too large to be one, or "serial:" alone.
std::optional<DeviceSelector> ParseDeviceSelector(std::string_view text);

// The system's name for a controller's node ("/dev/hidraw3"), empty if none.
using NodeOfDevice = std::function<std::string(const _DeviceInfo&)>;

// The first controller the selector names, in list order; a path matches
// the record's device path, the path of any of its interfaces, or the name
// of its node.
std::optional<_DeviceInfo> FindDevice(const std::vector<_DeviceInfo>& devices,
                                      const DeviceSelector& selector,
                                      const NodeOfDevice& nodeOf = {});

// How the selector reads in a message: "index 3", "f0c0:7a01", "path /dev/x",
// "serial number KV-1".
std::string DescribeSelector(const DeviceSelector& selector);

} // namespace kelvara::tool
