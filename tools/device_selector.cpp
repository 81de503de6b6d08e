/*
 * Turns the DEVICE text into a typed selector and finds the first matching record in a device
 * list. Parsing tries the strict forms first and takes whatever is left as a path, so a mistyped
 * id surfaces only when FindDevice matches nothing. Matches compares what the selector's kind
 * calls for, and DescribeSelector words the same selector for messages.
 */
#include "device_selector.h"

#include "device_text.h"
#include "hex.h"

#include <algorithm>

namespace kelvara::tool {

namespace {

constexpr unsigned kLargestIndex = 0xFFFF;
constexpr std::string_view kSerialPrefix = "serial:";

bool AllDigits(std::string_view text)
{
    // The empty check is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint16_t> ParseHexId(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // Four digits at most, counted without the 0x, keep the value within 16 bits, so the cast
    // below loses nothing.
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    auto value = ParseNumber("0x" + std::string(text), 0xFFFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

std::optional<DeviceSelector> ParseVidPid(std::string_view text)
{
    auto colon = text.find(':');
    // Exactly one colon is required. An empty result is no error here: "12345:1" has five digits
    // before the colon and goes on to be a path.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    auto vendor = ParseHexId(text.substr(0, colon));
    auto product = ParseHexId(text.substr(colon + 1));
    if (!vendor || !product) {
        return std::nullopt;
    }
    DeviceSelector selector;
    selector.kind = DeviceSelector::Kind::VidPid;
    selector.vendorId = *vendor;
    selector.productId = *product;
    return selector;
}

bool HasPath(const _DeviceInfo& device, const std::string& path)
{
    for (const auto* field : {device.devicePath, device.replyPath, device.inputPath,
                              device.featurePath, device.touchScreenPath}) {
        // The arrays have decayed to pointers in the list, so the size is passed explicitly.
        if (FieldText(field, KELVARA_PATH_SIZE) == path) {
            return true;
        }
    }
    return false;
}

bool Matches(const _DeviceInfo& device, const DeviceSelector& selector, const NodeOfDevice& nodeOf)
{
    switch (selector.kind) {
    case DeviceSelector::Kind::Index:
        return device.deviceIndex == selector.index;
    case DeviceSelector::Kind::VidPid:
        return device.vendorId == selector.vendorId && device.productId == selector.productId;
    case DeviceSelector::Kind::Path:
        // The node is looked up only when no stored path matches and a function was supplied;
        // calling an empty std::function would throw.
        return HasPath(device, selector.path) || (nodeOf && nodeOf(device) == selector.path);
    case DeviceSelector::Kind::Serial:
        return SerialNumberText(device) == selector.serial;
    }
    return false;
}

} // namespace

std::optional<DeviceSelector> ParseDeviceSelector(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    if (AllDigits(text)) {
        auto index = ParseNumber(text, kLargestIndex);
        if (!index) {
            // Too large an index, such as 70000, is refused here and does not fall through to a
            // path.
            return std::nullopt;
        }
        DeviceSelector selector;
        selector.index = *index;
        return selector;
    }
    // Must come before the path fallback. The prefix is also how to name a serial number made of
    // digits, since 123 alone is an index.
    if (text.substr(0, kSerialPrefix.size()) == kSerialPrefix) {
        if (text.size() == kSerialPrefix.size()) {
            return std::nullopt;
        }
        DeviceSelector selector;
        selector.kind = DeviceSelector::Kind::Serial;
        selector.serial = std::string(text.substr(kSerialPrefix.size()));
        return selector;
    }
    if (auto vidPid = ParseVidPid(text)) {
        return vidPid;
    }
    DeviceSelector selector;
    selector.kind = DeviceSelector::Kind::Path;
    selector.path = std::string(text);
    return selector;
}

std::optional<_DeviceInfo> FindDevice(const std::vector<_DeviceInfo>& devices,
                                      const DeviceSelector& selector, const NodeOfDevice& nodeOf)
{
    auto found = std::find_if(devices.begin(), devices.end(), [&](const _DeviceInfo& device) {
        return Matches(device, selector, nodeOf);
    });
    if (found == devices.end()) {
        return std::nullopt;
    }
    // A copy, so the result does not depend on the list staying alive.
    return *found;
}

std::string DescribeSelector(const DeviceSelector& selector)
{
    switch (selector.kind) {
    case DeviceSelector::Kind::Index:
        return "index " + std::to_string(selector.index);
    case DeviceSelector::Kind::VidPid: {
        // A zeroed record carrying just the ids lets VidPidText format them as DeviceLine does.
        _DeviceInfo ids{};
        ids.vendorId = selector.vendorId;
        ids.productId = selector.productId;
        return VidPidText(ids);
    }
    case DeviceSelector::Kind::Path:
        return "path " + Echoed(selector.path, 256);
    case DeviceSelector::Kind::Serial:
        return "serial number " + Echoed(selector.serial);
    }
    return {};
}

} // namespace kelvara::tool
