// The Windows-form paths the hidraw backend gives collections, both ways.
//
// Properties:
//   - Every path CollectionPath makes, for any ids, interface, collection
//     count, node number, sequence and collection, parses back to that
//     node, sequence and collection, and is printable ASCII no longer than
//     a record's path field.
//   - Paths that differ in node, sequence or collection are different.
//   - Any other text either does not parse or parses to an address whose
//     own path parses to the same address again.
//
// Input: 17 bytes of parts (vendor 2, product 2, interface 1 with 0xFF for
// none, collection count 2, node 4, sequence 4, collection 2), then a text.
#include "platform/linux/hidraw_paths.h"

#include <kelvara/kelvara.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace kelvara::platform::hidraw;

constexpr std::size_t kPartsBytes = 17;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "hidraw paths fuzzer: %s\n", what);
        std::abort();
    }
}

std::uint32_t Take(const std::uint8_t*& data, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(*data++) << (8 * i);
    return value;
}

bool PrintableAscii(std::string_view text)
{
    for (const char c : text) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

void CheckBuilt(PathParts parts, std::size_t collection)
{
    const std::string path = CollectionPath(parts, collection);
    Require(PrintableAscii(path), "path not printable ASCII");
    Require(path.size() < KELVARA_PATH_SIZE, "path longer than a record holds");
    const auto address = ParseCollectionPath(path);
    Require(address && address->nodeNumber == parts.nodeNumber &&
                address->sequence == parts.sequence && address->collection == collection,
            "built path does not parse back");

    PathParts other = parts;
    other.nodeNumber ^= 1;
    Require(CollectionPath(other, collection) != path, "two nodes share a path");
    other = parts;
    other.sequence ^= 0x100;
    Require(CollectionPath(other, collection) != path, "two sequences share a path");
    if (parts.collectionCount >= 2) {
        const std::size_t neighbour = collection == 0 ? 1 : collection - 1;
        Require(CollectionPath(parts, neighbour) != path, "two collections share a path");
    }
}

void CheckText(std::string_view text)
{
    const auto address = ParseCollectionPath(text);
    if (!address)
        return;
    PathParts parts;
    parts.nodeNumber = address->nodeNumber;
    parts.sequence = address->sequence;
    parts.collectionCount = address->collection + 1;
    const auto again = ParseCollectionPath(CollectionPath(parts, address->collection));
    Require(again && again->nodeNumber == address->nodeNumber &&
                again->sequence == address->sequence && again->collection == address->collection,
            "parsed address does not survive a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= kPartsBytes) {
        const std::uint8_t* cursor = data;
        PathParts parts;
        parts.vendorId = static_cast<std::uint16_t>(Take(cursor, 2));
        parts.productId = static_cast<std::uint16_t>(Take(cursor, 2));
        const std::uint32_t interface = Take(cursor, 1);
        if (interface != 0xFF)
            parts.interfaceNumber = static_cast<std::uint8_t>(interface);
        // A report descriptor of 4 KiB holds at most a few hundred
        // collections; the count is bounded the same way here.
        parts.collectionCount = 1 + Take(cursor, 2) % 512;
        parts.nodeNumber = Take(cursor, 4);
        parts.sequence = Take(cursor, 4);
        CheckBuilt(parts, Take(cursor, 2) % parts.collectionCount);
    }
    CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
