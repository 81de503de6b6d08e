// The device interface path grammar: what Build makes, Parse takes apart,
// and the simulator's own builder agrees with both.
#include "platform/interface_path.h"

#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <string>

namespace kelvara::platform::interface_path {
namespace {

// Treats building and parsing a device interface path as two halves that have to undo each other.
// Known ids go through Build, the text is compared with a literal and then goes back through
// Parse, so a change made alike to both halves still fails. Near misses of a good path must give
// no result, and paths made by the simulator's devices are held to the same two functions.
struct BuildCase {
    HardwareIds ids;
    const char* groupKey;
    std::size_t index;
    const char* path;
};

TEST(InterfacePath, BuildsWhatParseTakesApart)
{
    // The number bases differ: interface 11 prints as mi_0b in hex, collection 17 as col17 in
    // decimal, and index 16 as 0010 in hex. Ids without a value leave their segment out.
    const BuildCase cases[] = {
        {{0xF0C1, 0x0001, 0, 2},
         "7&2f1e9c3&0",
         1,
         R"(\\?\hid#vid_f0c1&pid_0001&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {{0xF0C1, 0xABCD, std::nullopt, std::nullopt},
         "1a&0000beef",
         0,
         R"(\\?\hid#vid_f0c1&pid_abcd#1a&0000beef&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        {{0x0001, 0x0002, 11, 17},
         "k",
         16,
         R"(\\?\hid#vid_0001&pid_0002&mi_0b&col17#k&0010#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
    };
    for (const BuildCase& c : cases) {
        const std::string path = Build(c.ids, c.groupKey, c.index);
        EXPECT_EQ(path, c.path);
        const std::optional<Parts> parts = Parse(path);
        ASSERT_TRUE(parts.has_value()) << path;
        // The key may hold '&' itself, so the index splits off at the last one: 7&2f1e9c3&0&0001
        // gives 7&2f1e9c3&0 and 1.
        EXPECT_EQ(parts->groupKey, c.groupKey);
        EXPECT_EQ(parts->collectionIndex, c.index);
        EXPECT_EQ(GroupKeyOf(path), c.groupKey);
    }
}

TEST(InterfacePath, ParseRefusesWhatBuildNeverMakes)
{
    // A path that parses shows that the refusals below are not Parse refusing everything.
    const std::string good = Build({0xF0C1, 0x0001, 0, 2}, "3&0000000c", 1);
    ASSERT_TRUE(Parse(good).has_value());
    // Among the defects are an upper-case prefix or hex digit, swapped ids, an index that is
    // absent, empty or nine digits long, and a '#' inside the key.
    const char* bad[] = {
        R"(\\?\HID#vid_f0c1&pid_0001#3&c&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#3&c&0001#{00000000-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#3&c&0001{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#pid_0001&vid_f0c1#3&c&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#noindex#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#3&c&00A1#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#3&c&#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#3&c&000000001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#vid_f0c1&pid_0001#a#b&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        R"(\\?\hid#{4d1e55b2-f16f-11cf-88cb-001111000030})",
        "",
    };
    for (const char* path : bad)
        EXPECT_FALSE(Parse(path).has_value()) << path;
}

// The simulator builds its paths itself; they must read back as the
// description made them, collection by collection.
TEST(InterfacePath, SimulatorPathsParseToTheirInstanceAndIndex)
{
    sim::SimulatedHidSystem hid;
    sim::DeviceDescription description = sim::TouchControllerLayout(0xF0C1, 0x0001);
    description.instanceId = "7&5ca1ab1e&0";
    const auto device = hid.AddDevice(description);
    for (std::size_t i = 0; i < description.collections.size(); ++i) {
        const std::string& path = device->Collection(i).Path();
        const std::optional<Parts> parts = Parse(path);
        ASSERT_TRUE(parts.has_value()) << path;
        EXPECT_EQ(parts->groupKey, description.instanceId);
        EXPECT_EQ(parts->collectionIndex, i);
        // Collection numbers start at 1 and indexes at 0, so the first path has col01 and ends its
        // instance in &0000.
        EXPECT_EQ(path, Build({0xF0C1, 0x0001, 0, i + 1}, description.instanceId, i));
    }
}

} // namespace
} // namespace kelvara::platform::interface_path
