// Windows-form paths for the collections of hidraw nodes, and back.
#include "platform/interface_path.h"
#include "discovery/enumeration.h"
#include "platform/linux/hidraw_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::platform::hidraw {
namespace {

// Turns the parts of a hidraw node into Windows-style HID path text and checks that text in three
// ways. UsbNode supplies the parts, which the tests vary. CollectionPath writes one path for a
// collection index, and the result is compared with literal text, handed to ParseCollectionPath to
// get the numbers back, or handed to GroupKeyOf to see which paths the enumeration would put
// together. The tests share no state.
PathParts UsbNode(std::size_t collections, unsigned node = 3, std::uint32_t sequence = 0x0c)
{
    PathParts parts;
    parts.vendorId = 0xF0C0;
    parts.productId = 0x7A01;
    parts.interfaceNumber = 0;
    parts.collectionCount = collections;
    parts.nodeNumber = node;
    parts.sequence = sequence;
    return parts;
}

TEST(LinuxPaths, NamesCollectionsInTheWindowsForm)
{
    // With no interface number the path has no mi part, and with one collection it has no col
    // part, so the second '#' part is just vid_f0c3&pid_2abc.
    PathParts i2c = UsbNode(1, 0x1a, 0xbeef);
    i2c.interfaceNumber.reset();
    i2c.vendorId = 0xF0C3;
    i2c.productId = 0x2ABC;
    PathParts composite = UsbNode(1);
    composite.interfaceNumber = 0x0B;

    // The collection index counts from 0 and appears twice in different bases: colNN is the index
    // plus one in decimal, the last '&' part is the index itself in four hex digits. Index 10
    // therefore gives col11 and 000a, which index 2 (col03, 0002) could not tell apart from a
    // mix-up of the bases.
    const struct {
        PathParts parts;
        std::size_t collection;
        const char* expected;
    } cases[] = {
        {UsbNode(4), 0,
         R"(\\?\hid#vid_f0c0&pid_7a01&mi_00&col01#3&0000000c&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {UsbNode(4), 2,
         R"(\\?\hid#vid_f0c0&pid_7a01&mi_00&col03#3&0000000c&0002#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {UsbNode(12), 10,
         R"(\\?\hid#vid_f0c0&pid_7a01&mi_00&col11#3&0000000c&000a#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {composite, 0,
         R"(\\?\hid#vid_f0c0&pid_7a01&mi_0b#3&0000000c&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {i2c, 0,
         R"(\\?\hid#vid_f0c3&pid_2abc#1a&0000beef&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CollectionPath(c.parts, c.collection), c.expected);
    }
}

TEST(LinuxPaths, MapsEveryPathBackToItsNodeAndCollection)
{
    // The cases reach both ends of the 32-bit node and sequence numbers. With 300 collections the
    // index runs up to 299, which is 012b in hex, so a parser that reads only two digits of it
    // fails.
    for (const PathParts& parts :
         {UsbNode(1), UsbNode(5, 0, 0), UsbNode(300, 0xffffffff, 0xffffffff)}) {
        for (std::size_t collection = 0; collection < parts.collectionCount; ++collection) {
            const std::string path = CollectionPath(parts, collection);
            const std::optional<CollectionAddress> address = ParseCollectionPath(path);
            ASSERT_TRUE(address.has_value()) << path;
            EXPECT_EQ(address->nodeNumber, parts.nodeNumber);
            EXPECT_EQ(address->sequence, parts.sequence);
            EXPECT_EQ(address->collection, collection);
            EXPECT_LT(path.size(), 160u);
        }
    }
}

TEST(LinuxPaths, RefusesPathsItDoesNotMake)
{
    // A path that parses comes first, so the refusals below cannot come from a parser that refuses
    // everything.
    const std::string good = CollectionPath(UsbNode(2), 1);
    ASSERT_TRUE(ParseCollectionPath(good).has_value());
    // Several entries are close to an acceptable path: 0000000C differs from a real sequence only
    // by letter case, -1 carries a sign that some number parsers accept, and 100000000 has nine
    // hex digits, one more than the largest 32-bit value.
    const char* const bad[] = {
        "",
        R"(\\?\hid#)",
        R"(\\?\HID#vid_f0c0&pid_7a01&col02#3&0000000c&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&0000000c&0001#{745a17a0-74d3-11d0-b6fe-00a0c90f57da})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&0000000c&0001)",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&0000000c#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&0&c&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&0000000C&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&-1&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&100000000&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c0&pid_7a01&col02#3&c&0001#x#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#usb#3&c&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
    };
    for (const char* path : bad)
        EXPECT_FALSE(ParseCollectionPath(path).has_value()) << path;
}

// The enumeration groups by the third '#' part up to its last '&', picks
// its pair by "col03" and splits it by byte order: the paths must give it
// what Windows would.
TEST(LinuxPaths, GroupAndOrderAsTheEnumerationExpects)
{
    const PathParts controller = UsbNode(4);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < 4; ++i)
        paths.push_back(CollectionPath(controller, i));
    // The third '#' part of this path is 3&0000000c&0000, and dropping the collection index after
    // its last '&' leaves the node and sequence.
    const std::string key(platform::interface_path::GroupKeyOf(paths[0]));
    EXPECT_EQ(key, "3&0000000c");
    for (const std::string& path : paths)
        EXPECT_EQ(platform::interface_path::GroupKeyOf(path), key);
    EXPECT_NE(paths[2].find("col03"), std::string::npos);
    // These paths first differ in the colNN digits, so comparing bytes gives the order of the
    // collections.
    EXPECT_LT(paths[1], paths[2]);
    EXPECT_LT(paths[2], paths[3]);

    // Another node, and the same node name given to a new device.
    EXPECT_NE(platform::interface_path::GroupKeyOf(CollectionPath(UsbNode(4, 4, 0x0c), 0)), key);
    // Only the sequence differs here, so the key ends in 0000000d and a device that takes over
    // node 3 does not join the old one's group.
    EXPECT_NE(platform::interface_path::GroupKeyOf(CollectionPath(UsbNode(4, 3, 0x0d), 0)), key);
    // A single collection has no colNN and still a key.
    EXPECT_EQ(platform::interface_path::GroupKeyOf(CollectionPath(UsbNode(1), 0)), key);
}

} // namespace
} // namespace kelvara::platform::hidraw
