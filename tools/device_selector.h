// DEVICE on the command line: a device index, a path, or vid:pid in hex.
#pragma once

#include <kelvara/kelvara.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::tool {

struct DeviceSelector {
    enum class Kind { Index, VidPid, Path };
    Kind kind = Kind::Index;
    unsigned index = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string path;
};

// Digits alone are an index; two hex numbers around one ':' are vid:pid
// ("1209:7a01", "0x1209:0x7a01"); anything else is a path. Nothing when
// the text is empty or an index too large to be one.
std::optional<DeviceSelector> ParseDeviceSelector(std::string_view text);

// The first controller the selector names, in list order; a path matches
// the record's device path or the path of any of its interfaces.
std::optional<_DeviceInfo> FindDevice(const std::vector<_DeviceInfo>& devices,
                                      const DeviceSelector& selector);

// How the selector reads in a message: "index 3", "1209:7a01", "path /dev/x".
std::string DescribeSelector(const DeviceSelector& selector);

} // namespace kelvara::tool
