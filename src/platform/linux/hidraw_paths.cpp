/*
 * Turns a collection's place, as node number, sequence number and index, into a device interface
 * path and reads it back. interface_path handles the path as a whole; the code here only makes and
 * splits the group key inside it, in hexadecimal.
 */
#include "platform/linux/hidraw_paths.h"

#include "platform/interface_path.h"

#include <charconv>
#include <cstdio>

namespace kelvara::platform::hidraw {

namespace {

constexpr std::size_t kMaxHexDigits = 8;

// The digits are checked before from_chars, which would also take uppercase; eight of them at most
// fit 32 bits, so "0000000c" gives 12.
template <typename Number> std::optional<Number> ParseHexPart(std::string_view text)
{
    if (text.empty() || text.size() > kMaxHexDigits)
        return std::nullopt;
    for (const char c : text) {
        const bool lowerHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!lowerHex)
            return std::nullopt;
    }
    Number value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string CollectionPath(const PathParts& parts, std::size_t collection)
{
    interface_path::HardwareIds ids;
    ids.vendorId = parts.vendorId;
    ids.productId = parts.productId;
    ids.interfaceNumber = parts.interfaceNumber;
    // Index 1 of two collections becomes number 2, while Build still gets the index 1 itself.
    if (parts.collectionCount >= 2)
        ids.collectionNumber = collection + 1;
    // At most 8 digits, the ampersand, 8 digits and the terminator: 18 of the 32 bytes.
    char groupKey[32];
    std::snprintf(groupKey, sizeof groupKey, "%x&%08x", parts.nodeNumber,
                  static_cast<unsigned>(parts.sequence));
    return interface_path::Build(ids, groupKey, collection);
}

std::optional<CollectionAddress> ParseCollectionPath(std::string_view path)
{
    const std::optional<interface_path::Parts> parts = interface_path::Parse(path);
    if (!parts)
        return std::nullopt;
    // The group key is <node>&<sequence>.
    const std::size_t ampersand = parts->groupKey.find('&');
    if (ampersand == std::string_view::npos)
        return std::nullopt;
    const auto node = ParseHexPart<unsigned>(parts->groupKey.substr(0, ampersand));
    const auto sequence = ParseHexPart<std::uint32_t>(parts->groupKey.substr(ampersand + 1));
    if (!node || !sequence)
        return std::nullopt;
    return CollectionAddress{*node, *sequence, parts->collectionIndex};
}

} // namespace kelvara::platform::hidraw
