// Device interface paths (platform/interface_path.h) for the collections of
// hidraw nodes:
//   \\?\hid#vid_f0c0&pid_7a01&mi_00&col02#3&0000000c&0001#{4d1e55b2-...}
// The group key is <node>&<sequence>: it differs between nodes, and the
// kernel's device sequence number changes with every device it adds, also
// when a node name is reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::platform::hidraw {

struct PathParts {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::optional<std::uint8_t> interfaceNumber;
    std::size_t collectionCount = 0;
    unsigned nodeNumber = 0;
    std::uint32_t sequence = 0;
};

// Where a path leads; the caller checks that the node still is that device.
struct CollectionAddress {
    unsigned nodeNumber = 0;
    std::uint32_t sequence = 0;
    std::size_t collection = 0;
};

// colNN appears only when the node has two or more collections, numbered
// from 01 in descriptor order.
std::string CollectionPath(const PathParts& parts, std::size_t collection);

// nullopt for anything CollectionPath does not make.
std::optional<CollectionAddress> ParseCollectionPath(std::string_view path);

} // namespace kelvara::platform::hidraw
