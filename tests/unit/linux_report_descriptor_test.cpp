// The report-descriptor parser against what Windows reported for real
// devices, against real touch screens, and against broken descriptors.
#include "linux_descriptor_builder.h"
#include "linux_hid_data.h"

#include "platform/linux/report_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace kelvara::platform::hidraw {
namespace {

using testing::DescriptorBuilder;

// Feeds report descriptors to ParseReportDescriptor and compares the collections, report lengths
// and report identifiers it returns with known answers. The input comes from Windows captures,
// touch screen samples, descriptors assembled by DescriptorBuilder and short malformed byte lists.
// The tests parse through Parse, apart from two direct calls that check a null pointer and a zero
// size. CapsTuple reduces a collection's caps to five values, so that one comparison covers usage
// and lengths together.
auto CapsTuple(const HidCaps& caps)
{
    return std::make_tuple(caps.usagePage, caps.usage, caps.inputReportLength,
                           caps.outputReportLength, caps.featureReportLength);
}

// The copy is gone when this returns, so the parsed result must own what it holds and may not
// point into the descriptor bytes.
std::optional<ReportDescriptor> Parse(const std::vector<std::uint8_t>& bytes)
{
    // An exact-size copy, so that a read past the end is a read past the
    // allocation for the sanitizers.
    const std::vector<std::uint8_t> copy(bytes);
    // For an empty vector data() may be null, but the size is then 0, which the parser has to
    // accept.
    return ParseReportDescriptor(copy.data(), copy.size());
}

TEST(LinuxReportDescriptor, EveryGoldenCollectionHasTheCapsWindowsReported)
{
    // Counts the entries really compared, so that a loop that skips too much fails at the end
    // instead of passing with nothing checked.
    std::size_t checked = 0;
    for (const testing::WindowsCollection& golden : testing::LoadWindowsCollections()) {
        if (golden.descriptor.empty())
            continue;
        SCOPED_TRACE(golden.name);
        const std::size_t stray = testing::StrayLeadingBytes(golden.name);
        if (stray != 0) {
            // 0x05 is the prefix of a Usage Page item with one data byte, taken here as the sign
            // of where the descriptor proper begins. If the capture is replaced by one without the
            // extra bytes, this stops the test before CleanDescriptor's result is used.
            ASSERT_EQ(golden.descriptor.at(stray), 0x05) << "the stray bytes are no longer there";
        }
        const std::vector<std::uint8_t> bytes = testing::CleanDescriptor(golden);
        const std::optional<ReportDescriptor> parsed = Parse(bytes);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_FALSE(parsed->collections.empty());
        // A descriptor of several collections is the whole interface's: the
        // path's last '&' part tells which one this is.
        const std::size_t index =
            parsed->collections.size() == 1 ? 0 : testing::WindowsCollectionIndex(golden.path);
        // Must stay an ASSERT: the next line indexes with a number taken from the path text.
        ASSERT_LT(index, parsed->collections.size());
        EXPECT_EQ(CapsTuple(parsed->collections[index].caps), CapsTuple(golden.caps));
        ++checked;
    }
    // Three of the 25 come without descriptor bytes.
    EXPECT_EQ(checked, 22u);
}

TEST(LinuxReportDescriptor, EveryRealTouchScreenParsesIntoPlausibleCollections)
{
    const std::vector<testing::TouchScreenDescriptor> screens =
        testing::LoadTouchScreenDescriptors();
    // The exact count makes a missing or shortened data file fail here, where the loop alone would
    // pass on an empty list.
    ASSERT_EQ(screens.size(), 86u);
    for (const testing::TouchScreenDescriptor& screen : screens) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << screen.vendorId << ":" << screen.productId);
        const std::optional<ReportDescriptor> parsed = Parse(screen.descriptor);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_FALSE(parsed->collections.empty());
        // Reports of all collections arrive on the same node, and the identifier in the first byte
        // is what tells them apart.
        if (parsed->collections.size() > 1) {
            EXPECT_TRUE(parsed->numbered) << "several collections need report identifiers";
        }
        // Usage page 0x0D is the HID digitizer page. One such collection is enough, since a touch
        // screen may also expose mouse or vendor collections.
        bool digitizer = false;
        for (const TopLevelCollection& collection : parsed->collections) {
            const HidCaps& caps = collection.caps;
            digitizer = digitizer || caps.usagePage == 0x0D;
            EXPECT_GT(caps.inputReportLength + caps.outputReportLength + caps.featureReportLength,
                      0);
            // Length and identifier set must agree: a length of 0 means that no report of that
            // kind exists. Unnumbered reports still pass, because they are filed under identifier
            // 0 and so leave the set non-empty.
            EXPECT_EQ(caps.inputReportLength == 0, collection.inputIds.Empty());
            EXPECT_EQ(caps.outputReportLength == 0, collection.outputIds.Empty());
            EXPECT_EQ(caps.featureReportLength == 0, collection.featureIds.Empty());
            EXPECT_LE(caps.inputReportLength, 4096);
            EXPECT_LE(caps.featureReportLength, 4096);
        }
        EXPECT_TRUE(digitizer);
    }
}

// One descriptor with the caps expected of it. The name is shown when the case fails, and the
// expected list is in the order in which the collections appear.
struct LengthCase {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    // Per collection: usage page, usage, input, output, feature lengths.
    std::vector<std::tuple<int, int, int, int, int>> expected;
};

// Each length follows from the same sum: add up the bits of one report identifier, round up to
// bytes, add one for the identifier byte, then take the largest report of that kind in the
// collection. In the second case report 2 has 16 + 1 = 17 bits, so 3 bytes plus 1 gives 4, and
// feature report 3 has 9 bits, so 2 plus 1 gives 3. A kind without reports stays 0.
std::vector<LengthCase> LengthCases()
{
    // In the Push case the feature report uses the changed count, 20 + 1 = 21. Pop then brings
    // back page 0x0D, identifier 1 and count 4, so both inputs give 5. Those inputs share
    // identifier 1 across two collections, and a sum not kept per collection would give 9 for the
    // second.
    return {
        {"the identifier byte counts also when reports are unnumbered",
         DescriptorBuilder()
             .UsagePage(0x01)
             .Usage(0x02)
             .Collection()
             .ReportSize(8)
             .ReportCount(3)
             .Input()
             .EndCollection()
             .Bytes(),
         {{0x01, 0x02, 4, 0, 0}}},
        {"the largest identifier wins, rounded up to whole bytes",
         DescriptorBuilder()
             .UsagePage(0xFF00)
             .Usage(0x01)
             .Collection()
             .ReportId(1)
             .ReportSize(1)
             .ReportCount(3)
             .Input()
             .ReportId(2)
             .ReportSize(8)
             .ReportCount(2)
             .Input()
             .ReportSize(1)
             .ReportCount(1)
             .Input()
             .ReportId(3)
             .ReportCount(9)
             .Feature()
             .EndCollection()
             .Bytes(),
         {{0xFF00, 0x01, 4, 0, 3}}},
        {"globals carry from one collection into the next",
         DescriptorBuilder()
             .UsagePage(0xFF00)
             .Usage(0x01)
             .Collection()
             .ReportId(1)
             .ReportSize(8)
             .ReportCount(7)
             .Output()
             .EndCollection()
             .Usage(0x02)
             .Collection()
             .Input()
             .EndCollection()
             .Bytes(),
         {{0xFF00, 0x01, 0, 8, 0}, {0xFF00, 0x02, 8, 0, 0}}},
        {"Pop restores what Push saved",
         DescriptorBuilder()
             .UsagePage(0x0D)
             .Usage(0x04)
             .Collection()
             .ReportId(1)
             .ReportSize(8)
             .ReportCount(4)
             .Push()
             .ReportId(2)
             .ReportCount(20)
             .UsagePage(0x01)
             .Feature()
             .Pop()
             .Input()
             .EndCollection()
             .Usage(0x05)
             .Collection()
             .Input()
             .EndCollection()
             .Bytes(),
         {{0x0D, 0x04, 5, 0, 21}, {0x0D, 0x05, 5, 0, 0}}},
        {"a long item is stepped over",
         DescriptorBuilder()
             .UsagePage(0x0C)
             .Usage(0x01)
             .Collection()
             .LongItem(0xF0, 6)
             .ReportSize(16)
             .ReportCount(1)
             .Input()
             .EndCollection()
             .Bytes(),
         {{0x0C, 0x01, 3, 0, 0}}},
        {"a 4-byte usage names its own page",
         DescriptorBuilder()
             .UsagePage(0x01)
             .ExtendedUsage(0x0D, 0x04)
             .Collection()
             .ReportSize(8)
             .ReportCount(1)
             .Input()
             .EndCollection()
             .Bytes(),
         {{0x0D, 0x04, 2, 0, 0}}},
        {"nested collections belong to their top-level collection",
         DescriptorBuilder()
             .UsagePage(0x01)
             .Usage(0x02)
             .Collection()
             .Usage(0x01)
             .Collection(0x00)
             .ReportSize(8)
             .ReportCount(3)
             .Input()
             .EndCollection()
             .ReportCount(1)
             .Input()
             .EndCollection()
             .Bytes(),
         {{0x01, 0x02, 5, 0, 0}}},
        {"the collection takes its first usage",
         DescriptorBuilder()
             .UsagePage(0x01)
             .Usage(0x06)
             .Usage(0x07)
             .Collection()
             .EndCollection()
             .Bytes(),
         {{0x01, 0x06, 0, 0, 0}}},
        {"items outside every collection belong to none",
         DescriptorBuilder()
             .ReportSize(8)
             .ReportCount(9)
             .Input()
             .UsagePage(0x01)
             .Usage(0x02)
             .Collection()
             .ReportCount(1)
             .Input()
             .EndCollection()
             .Raw({0x00, 0x00})
             .Bytes(),
         {{0x01, 0x02, 2, 0, 0}}},
    };
}

TEST(LinuxReportDescriptor, ReportLengthsFollowTheWindowsRule)
{
    for (const LengthCase& c : LengthCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<ReportDescriptor> parsed = Parse(c.descriptor);
        ASSERT_TRUE(parsed.has_value());
        // Comparing the whole list at once also catches a missing, extra or misplaced collection.
        // The caps values are converted to int on the way in, to match the expected tuples.
        std::vector<std::tuple<int, int, int, int, int>> got;
        for (const TopLevelCollection& collection : parsed->collections)
            got.emplace_back(CapsTuple(collection.caps));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(LinuxReportDescriptor, KeepsTheReportIdentifiersOfEachCollection)
{
    const std::optional<ReportDescriptor> parsed = Parse(testing::TouchControllerDescriptor());
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->collections.size(), 4u);
    EXPECT_TRUE(parsed->numbered);
    const TopLevelCollection& touch = parsed->collections[0];
    const TopLevelCollection& feature = parsed->collections[1];
    const TopLevelCollection& reply = parsed->collections[2];
    EXPECT_TRUE(touch.inputIds.Contains(1));
    // The count matters beside Contains: it shows that identifiers of later collections were not
    // added to the first one.
    EXPECT_EQ(touch.inputIds.Count(), 1u);
    EXPECT_TRUE(feature.inputIds.Contains(2));
    EXPECT_TRUE(feature.featureIds.Contains(2));
    EXPECT_FALSE(feature.inputIds.Contains(1));
    EXPECT_TRUE(reply.inputIds.Contains(0xFC));
    EXPECT_TRUE(reply.outputIds.Contains(0xFC));
    // 0xFC and 0xFD are neighbours that belong to different collections, so a set that is off by
    // one shows up here.
    EXPECT_FALSE(reply.inputIds.Contains(0xFD));
    EXPECT_TRUE(parsed->collections[3].inputIds.Contains(0xFD));

    // Without a Report ID item the report is filed under identifier 0. A descriptor may not
    // declare 0 itself, as the malformed cases below show, so the value cannot be confused with a
    // numbered report.
    const std::optional<ReportDescriptor> unnumbered = Parse(
        DescriptorBuilder().Usage(1).Collection().ReportCount(1).Input().EndCollection().Bytes());
    ASSERT_TRUE(unnumbered.has_value());
    EXPECT_FALSE(unnumbered->numbered);
    EXPECT_TRUE(unnumbered->collections.at(0).inputIds.Contains(0));
}

TEST(LinuxReportDescriptor, MalformedDescriptorsAreRejected)
{
    // The low two bits of an item's prefix give its data size, with 3 meaning four bytes: 0x05
    // needs one byte, 0x06 two and 0x07 four. A long item starts with 0xFE and a size byte, so the
    // one announcing 4 data bytes fails with only 3 left. In the last case each Input adds 255 *
    // 255 = 65025 bits; nine make 585225 bits, over 65535 bytes, though no single item is that
    // large. The limit must therefore apply to the running total.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"1-byte item without its data", {0x05}},
        {"2-byte item cut short", {0x06, 0x00}},
        {"4-byte item cut short", {0x07, 0x00, 0xFF, 0x00}},
        {"long item header cut short", {0xFE, 0x02}},
        {"long item data past the end", {0xFE, 0x04, 0xF0, 0x01, 0x02, 0x03}},
        {"Pop without Push", {0xA4, 0xB4, 0xB4}},
        {"End Collection without a collection", {0xA1, 0x01, 0xC0, 0xC0}},
        {"collection never closed", {0x09, 0x01, 0xA1, 0x01, 0xA1, 0x00, 0xC0}},
        {"report identifier 0", {0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"report identifier beyond a byte", {0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
        {"report too large to describe",
         {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,
          0xC0}},
        {"report growing too large item by item",
         {0xA1, 0x01, 0x76, 0xFF, 0x00, 0x96, 0xFF, 0x00, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02,
          0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0x81, 0x02, 0xC0}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Parse(bytes).has_value());
    }
    // The byte alone would be a truncated item, so success with size 0 shows that it is not read.
    // An empty descriptor counts as valid, while a null pointer with a size is refused.
    const std::uint8_t byte = 0x05;
    EXPECT_FALSE(ParseReportDescriptor(nullptr, 1).has_value());
    EXPECT_TRUE(ParseReportDescriptor(&byte, 0).has_value());
}

// Every cut of a real descriptor is either refused or a consistent
// beginning of the whole: never a read past the cut.
TEST(LinuxReportDescriptor, CutDescriptorsAreRefusedOrAPrefixOfTheWhole)
{
    for (const testing::TouchScreenDescriptor& screen : testing::LoadTouchScreenDescriptors()) {
        const std::optional<ReportDescriptor> whole = Parse(screen.descriptor);
        ASSERT_TRUE(whole.has_value());
        // Starts at 0, the empty descriptor, and stops one byte short of the whole.
        for (std::size_t cut = 0; cut < screen.descriptor.size(); ++cut) {
            const std::vector<std::uint8_t> prefix(
                screen.descriptor.begin(), screen.descriptor.begin() + static_cast<long>(cut));
            const std::optional<ReportDescriptor> part = Parse(prefix);
            // Refusal is the expected outcome when the cut falls inside an item or leaves a
            // collection open.
            if (!part)
                continue;
            // Strictly fewer holds only while a sample's last byte closes its last collection. A
            // sample with padding after it would give an accepted cut with all collections and
            // fail here.
            ASSERT_LT(part->collections.size(), whole->collections.size());
            // A closed collection's caps may not depend on anything that follows it, so they must
            // already equal those from the whole descriptor.
            for (std::size_t i = 0; i < part->collections.size(); ++i)
                ASSERT_EQ(CapsTuple(part->collections[i].caps),
                          CapsTuple(whole->collections[i].caps));
        }
    }
}

} // namespace
} // namespace kelvara::platform::hidraw
