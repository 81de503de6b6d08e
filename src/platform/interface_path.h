// Device interface paths of HID collections, the form Windows gives each
// top-level collection and the other backends copy, so that the enumeration
// groups and orders collections the same way everywhere:
//
//   \\?\hid#vid_f0c0&pid_7a01&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2-...}
//   prefix  hardware ids                  instance           interface class
//
// The instance is <group key>&<collection index>: the group key, everything
// up to its last '&', is shared by the collections of one device and by no
// other device. colNN (from 01, in descriptor order) appears only when the
// device has two or more collections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::platform::interface_path {

inline constexpr std::string_view kPrefix = "\\\\?\\hid#";
// GUID_DEVINTERFACE_HID, the interface class of every HID collection.
inline constexpr std::string_view kHidInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct HardwareIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::uint8_t> interfaceNumber;
    std::optional<std::size_t> collectionNumber; // colNN, from 1
};

inline std::string Build(const HardwareIds& ids, std::string_view groupKey,
                         std::size_t collectionIndex)
{
    char hardware[64];
    int used =
        std::snprintf(hardware, sizeof hardware, "vid_%04x&pid_%04x", ids.vendorId, ids.productId);
    if (ids.interfaceNumber)
        used += std::snprintf(hardware + used, sizeof hardware - static_cast<std::size_t>(used),
                              "&mi_%02x", static_cast<unsigned>(*ids.interfaceNumber));
    if (ids.collectionNumber)
        std::snprintf(hardware + used, sizeof hardware - static_cast<std::size_t>(used),
                      "&col%02zu", *ids.collectionNumber);
    char index[24];
    std::snprintf(index, sizeof index, "&%04zx", collectionIndex);

    std::string path(kPrefix);
    path += hardware;
    path += '#';
    path += groupKey;
    path += index;
    path += '#';
    path += kHidInterfaceClass;
    return path;
}

// The group key of any path that looks like a device interface path: the
// third non-empty '#' token up to its last '&', provided the second names
// "vid" and "pid" (anywhere, case-sensitive). Empty when there is none.
// Tolerant, as paths from the system vary; allocates nothing.
constexpr std::string_view GroupKeyOf(std::string_view path)
{
    std::string_view tokens[3];
    std::size_t found = 0;
    std::size_t start = 0;
    while (found < 3 && start <= path.size()) {
        std::size_t end = path.find('#', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            tokens[found++] = path.substr(start, end - start);
        start = end + 1;
    }
    if (found < 3)
        return {};
    const std::string_view ids = tokens[1];
    if (ids.find("vid") == std::string_view::npos || ids.find("pid") == std::string_view::npos)
        return {};
    const std::string_view instance = tokens[2];
    const std::size_t lastAmpersand = instance.rfind('&');
    if (lastAmpersand == std::string_view::npos)
        return instance;
    return instance.substr(0, lastAmpersand);
}

struct Parts {
    std::string_view hardware; // "vid_...", up to the second '#'
    std::string_view groupKey;
    std::size_t collectionIndex = 0;
};

// The parts of a path of exactly the form Build makes (lower-case hex, the
// HID interface class); nullopt for anything else.
inline std::optional<Parts> Parse(std::string_view path)
{
    const std::size_t suffix = kHidInterfaceClass.size() + 1;
    if (path.substr(0, kPrefix.size()) != kPrefix || path.size() < kPrefix.size() + suffix ||
        path[path.size() - suffix] != '#' ||
        path.substr(path.size() - kHidInterfaceClass.size()) != kHidInterfaceClass)
        return std::nullopt;
    const std::string_view middle =
        path.substr(kPrefix.size(), path.size() - kPrefix.size() - suffix);
    const std::size_t hash = middle.find('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    const std::string_view hardware = middle.substr(0, hash);
    const std::string_view instance = middle.substr(hash + 1);
    const std::size_t ampersand = instance.rfind('&');
    if (hardware.substr(0, 4) != "vid_" || instance.find('#') != std::string_view::npos ||
        ampersand == std::string_view::npos)
        return std::nullopt;

    const std::string_view index = instance.substr(ampersand + 1);
    if (index.empty() || index.size() > 8)
        return std::nullopt;
    std::size_t value = 0;
    for (const char c : index) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'a' && c <= 'f';
        if (!digit && !letter)
            return std::nullopt;
        value = value * 16 + static_cast<std::size_t>(digit ? c - '0' : c - 'a' + 10);
    }
    return Parts{hardware, instance.substr(0, ampersand), value};
}

} // namespace kelvara::platform::interface_path
