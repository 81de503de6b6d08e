// Grouping HID collections into controllers, over the simulated HID system.
#include "platform/interface_path.h"
#include "discovery/enumeration.h"

#include "util/text_field.h"

#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <cstring>

namespace kelvara {
namespace {

using platform::HidCaps;
using sim::CollectionDescription;
using sim::DeviceDescription;

// The fields are usage page, usage, and the input, output and feature report lengths. This is the
// shape the enumerator counts as a vendor collection: page 0xFF00, usage 0, 64 bytes each way.
const HidCaps kVendor{0xFF00, 0, 64, 64, 0};
// Shares page and usage with the vendor collections, so only the report lengths tell it apart.
const HidCaps kFeature{0xFF00, 0, 7, 0, 5};
const HidCaps kTouchScreen{0x0D, 0x04, 64, 0, 2};
const HidCaps kMouse{0x01, 0x02, 5, 0, 0};
const HidCaps kKeyboard{0x01, 0x06, 9, 2, 0};
// Closes a path the way Windows device interface paths end, with the interface class in braces.
constexpr const char* kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Devices built without an instance id all share one, and therefore one group key. Several tests
// rely on this to spread a single group over two devices.
DeviceDescription DeviceOf(const std::vector<HidCaps>& collections,
                           std::string instanceId = "7&abc&0")
{
    DeviceDescription description;
    description.attributes = {0xF0C0, 0x7A01, 0x0100};
    description.instanceId = std::move(instanceId);
    for (const HidCaps& caps : collections)
        description.collections.push_back(CollectionDescription{caps, ""});
    return description;
}

// A path of the usual form with the given collection token and index.
std::string PathOf(const std::string& col, int index, const std::string& instance = "7&abc&0")
{
    // For "col02" and 1 the part after the ids is #7&abc&0&0001#. The index sits behind the last
    // '&' of its token, so collections with different indexes still share the key 7&abc&0.
    return "\\\\?\\hid#vid_f0c0&pid_7a01&mi_00&" + col + "#" + instance + "&000" +
           std::to_string(index) + kGuid;
}

class EnumerationTest : public ::testing::Test {
protected:
    // Clears the array before each pass, so slots that were not written read as zero and nothing
    // from an earlier pass is mistaken for a new result.
    int Find()
    {
        std::memset(out, 0, sizeof out);
        return enumerator.FindControllers(out);
    }

    // Has to be declared before the enumerator, whose initializer uses it, because members are
    // initialized in order of declaration.
    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    // Lives as long as the test, so its cache of groups carries over from one Find to the next.
    ControllerEnumerator enumerator{hid};
    _DeviceInfo out[KELVARA_MAX_DEVICES];
};

struct KeyCase {
    const char* path;
    const char* key;
};

// The key is taken from the path's third token, split at '#' with empty tokens skipped, and cut at
// its last '&'. The second token must contain both "vid" and "pid" in lower case, or the key is
// empty. So 7&2f1e9c3&0&0001 gives 7&2f1e9c3&0, and a token without '&' is used whole.
TEST(GroupKeyOf, Cases)
{
    const KeyCase cases[] = {
        {"\\\\?\\hid#vid_f0c0&pid_7a01&mi_00&col02#7&2f1e9c3&0&0001#{4d1e55b2}", "7&2f1e9c3&0"},
        {"##a##vid_1&pid_2##k&1&2##", "k&1"}, // empty tokens separate nothing
        {"x#pidvid#k&1", "k"},                // both names anywhere in the second token
        {"x#vid_1&pid_2#noampersand#y", "noampersand"},
        {"x#vid_1&pid_2#a&#y", "a"},
        {"x#vid_1&pid_2#&0001#y", ""}, // the last '&' is the first character
        {"x#VID_1&PID_2#k&1&2#y", ""}, // the search is case-sensitive
        {"x#vid_1&mi_00#k&1&2#y", ""}, // no "pid"
        {"#vid_1&pid_2#k&1", ""},      // two tokens only
        {"", ""},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(platform::interface_path::GroupKeyOf(c.path), c.key) << c.path;
}

TEST_F(EnumerationTest, FindsTheSimulatedControllerWithItsWholeRecord)
{
    auto device = hid->AddDevice(sim::TouchControllerLayout(0xF0C0, 0x7A01, 0x0105));
    ASSERT_EQ(Find(), 1);

    // Fields left at zero here are expected to be zero in the result too, the device index among
    // them: enumeration does not assign one.
    _DeviceInfo expected{};
    expected.deviceType = 1;
    expected.vendorId = 0xF0C0;
    expected.productId = 0x7A01;
    expected.version = 0x0105;
    expected.maxPoints = 32;
    CopyTextField(expected.touchScreenPath, device->Collection(0).Path());
    CopyTextField(expected.featurePath, device->Collection(sim::kFeatureCollection).Path());
    CopyTextField(expected.replyPath, device->Collection(sim::kReplyCollection).Path());
    CopyTextField(expected.inputPath, device->Collection(sim::kInputCollection).Path());
    CopyTextField(expected.devicePath, device->Collection(sim::kReplyCollection).Path());
    // Compares every byte of the record, so stray text behind a path's NUL would fail as well.
    EXPECT_EQ(std::memcmp(&out[0], &expected, sizeof expected), 0);
    // Finding controllers uses query opens only; no collection is opened for reading or writing
    // reports.
    EXPECT_EQ(hid->IoOpenCount(), 0u);
}

// Expected result for vendor collections listed in a given order; reply and input are the
// collection tokens that should end up in those two paths.
struct PairCase {
    const char* name;
    std::vector<std::string> vendorCols; // in enumeration order
    std::string reply;
    std::string input;
};

class PairChoiceTest : public EnumerationTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairChoiceTest, ChoosesAndOrdersTheVendorPair)
{
    const PairCase& c = GetParam();
    DeviceDescription description = DeviceOf({});
    int index = 0;
    for (const std::string& col : c.vendorCols)
        description.collections.push_back(CollectionDescription{kVendor, PathOf(col, index++)});
    // The group needs this touch screen to be accepted at all; without it there would be no record
    // to look at.
    description.collections.push_back(CollectionDescription{kTouchScreen, PathOf("col09", index)});
    hid->AddDevice(description);

    ASSERT_EQ(Find(), 1);
    const auto colOf = [](std::string_view path) {
        // Skips the six characters of "mi_00&" and takes the next five, the token such as "col02".
        return std::string(path.substr(path.find("mi_00&") + 6, 5));
    };
    EXPECT_EQ(colOf(FieldText(out[0].replyPath)), c.reply);
    EXPECT_EQ(colOf(FieldText(out[0].inputPath)), c.input);
    EXPECT_EQ(FieldText(out[0].devicePath), FieldText(out[0].replyPath));
    EXPECT_EQ(out[0].featurePath[0], '\0');
    EXPECT_EQ(out[0].touchScreenPath[0], '\0'); // no feature interface, so no touch screen
}

// The pair is the second and the last vendor collection, or the first two when the first is col03.
// The smaller path in byte order then becomes the reply path. For col03, col01, col07 the first
// two are taken and swapped, giving col01 and col03. For col02, col03 the second is also the last,
// so both paths are the same. COL03 is not col03, so that row takes col05 and col04 and swaps
// them.
INSTANTIATE_TEST_SUITE_P(
    Orders, PairChoiceTest,
    ::testing::Values(
        PairCase{"SecondAndLastUnlessFirstIsCol03", {"col01", "col02", "col03"}, "col02", "col03"},
        PairCase{"FirstTwoWhenFirstIsCol03", {"col03", "col04"}, "col03", "col04"},
        PairCase{"SamePathTwice", {"col02", "col03"}, "col03", "col03"},
        PairCase{"SmallerInByteOrderReplies", {"col03", "col01", "col07"}, "col01", "col03"},
        PairCase{"Col03TestIsCaseSensitive", {"COL03", "col05", "col04"}, "col04", "col05"},
        PairCase{"FourVendorCollections", {"col01", "col03", "col02", "col04"}, "col03", "col04"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AcceptanceCase {
    const char* name;
    std::vector<HidCaps> collections;
    bool reported;
};

class AcceptanceTest : public EnumerationTest,
                       public ::testing::WithParamInterface<AcceptanceCase> {};

TEST_P(AcceptanceTest, NeedsTwoVendorCollectionsAndOneMouseOrTouchScreen)
{
    hid->AddDevice(DeviceOf(GetParam().collections));
    EXPECT_EQ(Find(), GetParam().reported ? 1 : 0);
    // A rejected group is remembered as well, which spares classifying it again on the next pass.
    EXPECT_EQ(enumerator.CachedGroupCount(), 1u); // kept either way
}

// These three each differ from kVendor in one value. A feature report makes no difference, while
// another usage or a shorter output report keeps the collection from counting.
const HidCaps kVendorWithFeature{0xFF00, 0, 64, 64, 5};
const HidCaps kVendorUsage1{0xFF00, 1, 64, 64, 0};
const HidCaps kVendorShortOutput{0xFF00, 0, 64, 32, 0};

// Besides two vendor collections, a group needs exactly one touch screen or exactly one mouse. Two
// touch screens alone fail but pass when a single mouse joins them; two mice fail, and a keyboard
// neither helps nor harms.
INSTANTIATE_TEST_SUITE_P(
    Groups, AcceptanceTest,
    ::testing::Values(
        AcceptanceCase{"TwoVendorOneTouchScreen", {kVendor, kVendor, kTouchScreen}, true},
        AcceptanceCase{
            "TwoTouchScreensNoMouse", {kVendor, kVendor, kTouchScreen, kTouchScreen}, false},
        AcceptanceCase{"TwoTouchScreensOneMouse",
                       {kVendor, kVendor, kTouchScreen, kTouchScreen, kMouse},
                       true},
        AcceptanceCase{"TwoMice", {kVendor, kVendor, kMouse, kMouse}, false},
        AcceptanceCase{"MouseAndKeyboard", {kVendor, kVendor, kMouse, kKeyboard}, true},
        AcceptanceCase{"KeyboardOnly", {kVendor, kVendor, kKeyboard}, false},
        AcceptanceCase{"OneVendor", {kVendor, kFeature, kTouchScreen}, false},
        AcceptanceCase{
            "VendorWithFeatureReportIsVendor", {kVendor, kVendorWithFeature, kTouchScreen}, true},
        AcceptanceCase{"VendorUsageOtherThanZero", {kVendor, kVendorUsage1, kTouchScreen}, false},
        AcceptanceCase{"OutputLengthDiffers", {kVendor, kVendorShortOutput, kTouchScreen}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnumerationTest, FeatureAndTouchScreenPathsComeTogether)
{
    // Two touch screens need the mouse to pass; the later one is named.
    auto device = hid->AddDevice(
        DeviceOf({kTouchScreen, kFeature, kFeature, kVendor, kVendor, kTouchScreen, kMouse}));
    // By position the group is touch screen 0, features 1 and 2, vendors 3 and 4, touch screen 5,
    // mouse 6. The first feature collection wins but the last touch screen does, so the record
    // names 1 and 5.
    ASSERT_EQ(Find(), 1);
    EXPECT_EQ(FieldText(out[0].featurePath), device->Collection(1).Path()); // the first one
    EXPECT_EQ(FieldText(out[0].touchScreenPath), device->Collection(5).Path());
}

TEST_F(EnumerationTest, CollectionsThatDoNotAnswerAreNotCounted)
{
    // The ids come from the last collection that opened and read them.
    DeviceDescription first = DeviceOf({kVendor, kVendor, kTouchScreen});
    // Has the same instance id as the first device, so both form one group of five collections.
    DeviceDescription second = DeviceOf({kFeature, kVendor});
    second.attributes = {0xF0C8, 0x3333, 0x0444};
    second.interfaceNumber = 1; // same group key, other paths
    hid->AddDevice(first);
    auto tail = hid->AddDevice(second);
    // This vendor collection cannot report its ids but still reports its capabilities. It
    // therefore counts as a vendor collection, while the ids stay those of the collection read
    // before it.
    tail->Collection(1).SetQueryFault(/*attributesFail=*/true, /*capsFail=*/false);
    ASSERT_EQ(Find(), 1);
    EXPECT_EQ(out[0].vendorId, 0xF0C8); // the feature collection of the second device
    // Three vendor collections: the second and the last make the pair.
    EXPECT_EQ(FieldText(out[0].inputPath), tail->Collection(1).Path());

    // Unopenable or capless collections drop out: one vendor is left.
    hid->RemoveAllDevices();
    // A pass over the empty system makes the enumerator forget the old group, so the next device,
    // which has the same key, is not answered from the cache.
    Find();
    auto device = hid->AddDevice(DeviceOf({kVendor, kVendor, kVendor, kTouchScreen}));
    device->Collection(0).SetOpenFault(sim::OpenFault::Gone);
    // Of the three vendor collections the first cannot be opened and the second gives no
    // capabilities. One is left, too few for a pair.
    device->Collection(1).SetQueryFault(false, true);
    EXPECT_EQ(Find(), 0);
}

TEST_F(EnumerationTest, IgnoresSingleCollectionsAndPathsWithoutIds)
{
    hid->AddDevice(DeviceOf({kKeyboard}, "8&kbd&0"));
    // Its collections would make a controller, but the upper-case VID and PID give every path an
    // empty key, so they join no group.
    DeviceDescription noIds = DeviceOf({kVendor, kVendor, kTouchScreen});
    for (int i = 0; i < 3; ++i)
        noIds.collections[static_cast<std::size_t>(i)].path = "\\\\?\\hid#VID_F0C0&PID_7A01&col0" +
                                                              std::to_string(i) + "#7&abc&0&000" +
                                                              std::to_string(i) + kGuid;
    hid->AddDevice(noIds);
    EXPECT_EQ(Find(), 0);
    // Both devices are ruled out by their paths alone, before anything is opened or cached.
    EXPECT_EQ(hid->QueryOpenCount(), 0u);
    EXPECT_EQ(enumerator.CachedGroupCount(), 0u);
}

TEST_F(EnumerationTest, RecordsComeInUnsignedByteOrderOfTheirKeys)
{
    // The devices are added out of order, so the sorted result cannot come from the enumeration
    // order.
    const std::vector<std::string> instances = {"\xC3&1", "z&10", "z&1", "A&5"};
    for (const std::string& instance : instances) {
        DeviceDescription description = sim::TouchControllerLayout();
        description.instanceId = instance;
        hid->AddDevice(description);
    }
    ASSERT_EQ(Find(), 4);
    // Bytes compare as unsigned: 'A' is 0x41, 'z' is 0x7A and 0xC3 comes last, where a signed char
    // would put it first. A key that is a prefix of another, z&1 of z&10, goes before it.
    const std::vector<std::string> expected = {"A&5", "z&1", "z&10", "\xC3&1"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(platform::interface_path::GroupKeyOf(FieldText(out[i].devicePath)), expected[i])
            << i;
}

TEST_F(EnumerationTest, OnlyTheFirstEightKeysInEnumerationOrderCount)
{
    // The ninth comes last but would sort first.
    for (int i = 1; i <= 9; ++i) {
        DeviceDescription description = sim::TouchControllerLayout();
        // The first eight keys run downwards from 7&9 to 7&2 and the ninth is 0&first. If the
        // limit were applied after sorting, the ninth would push out 7&9.
        description.instanceId = i == 9 ? "0&first" : "7&" + std::to_string(10 - i);
        hid->AddDevice(description);
    }
    ASSERT_EQ(Find(), 8);
    // Sorted, the eight run upwards, so record 0 has key 7&2 and record 7 has 7&9.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(platform::interface_path::GroupKeyOf(FieldText(out[i].devicePath)),
                  "7&" + std::to_string(i + 2));
    }
    // Each of the eight: its first collection stamped, its four classified;
    // the ninth is never opened.
    EXPECT_EQ(hid->QueryOpenCount(), 8u * (1u + 4u));
    EXPECT_EQ(enumerator.CachedGroupCount(), 8u);
}

// The eight keyboards have eight different keys, as many as the limit on groups, so counting
// single-collection groups would leave no room for the controller.
TEST_F(EnumerationTest, OtherHidDevicesListedFirstDoNotHideAController)
{
    // Eight single-collection keyboards and a two-collection mouse come
    // first; none of them can be a controller, so none takes a place.
    for (int i = 0; i < 8; ++i)
        hid->AddDevice(DeviceOf({kKeyboard}, "1&k" + std::to_string(i)));
    hid->AddDevice(DeviceOf({kMouse, kKeyboard}, "1&mouse"));
    DeviceDescription controller = sim::TouchControllerLayout();
    controller.instanceId = "9&late";
    hid->AddDevice(controller);

    ASSERT_EQ(Find(), 1);
    EXPECT_EQ(platform::interface_path::GroupKeyOf(FieldText(out[0].devicePath)), "9&late");
    // The mouse's two collections and the controller's four, and the first
    // of each stamped; a cached pass stamps the two groups again.
    const std::uint64_t opened = hid->QueryOpenCount();
    EXPECT_EQ(opened, (1u + 2u) + (1u + 4u));
    ASSERT_EQ(Find(), 1);
    EXPECT_EQ(hid->QueryOpenCount(), opened + 2u);
}

TEST_F(EnumerationTest, CachedPassStampsOneCollectionPerGroupAndRepeatsTheRecords)
{
    hid->AddDevice(sim::TouchControllerLayout());
    DeviceDescription other = sim::TouchControllerLayout(0xF0C2, 0x0002);
    hid->AddDevice(other);
    ASSERT_EQ(Find(), 2);
    _DeviceInfo first[KELVARA_MAX_DEVICES];
    std::memcpy(first, out, sizeof out);
    std::uint64_t opens = hid->QueryOpenCount();
    // A full pass over two groups costs ten opens, five for each; a cached pass costs only the two
    // stamps.
    EXPECT_EQ(opens, 2u * (1u + 4u));

    ASSERT_EQ(Find(), 2);
    EXPECT_EQ(std::memcmp(first, out, sizeof out), 0);
    // The assignment inside the macro is fine because EXPECT_EQ evaluates each argument once. It
    // moves the running total on for the next check.
    EXPECT_EQ(hid->QueryOpenCount(), opens += 2u);

    // A failed enumeration writes nothing, opens nothing and keeps the cache.
    hid->SetEnumerationFails(true);
    // Fills the array with a pattern and calls the enumerator directly, since Find would clear it
    // first. A deviceType still reading 0x5A5A5A5A proves that nothing was written.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(enumerator.FindControllers(out), 0);
    EXPECT_EQ(out[0].deviceType, 0x5A5A5A5A);
    EXPECT_EQ(enumerator.CachedGroupCount(), 2u);
    hid->SetEnumerationFails(false);
    // Two more opens instead of ten show that the cache outlived the failed enumeration.
    ASSERT_EQ(Find(), 2);
    EXPECT_EQ(hid->QueryOpenCount(), opens += 2u);

    EXPECT_EQ(enumerator.FindControllers(nullptr), 0);
    // An enumeration that succeeds and lists nothing does empty the cache, unlike one that fails.
    hid->RemoveAllDevices();
    EXPECT_EQ(Find(), 0);
    EXPECT_EQ(enumerator.CachedGroupCount(), 0u);
    EXPECT_EQ(hid->IoOpenCount(), 0u);
}

// Between two passes a device goes and another comes at the same paths: the
// cache must not answer for it.
struct SwapCase {
    // found is the number of controllers expected after the swap; version is looked at only when
    // that number is 1.
    const char* name;
    DeviceDescription replacement;
    int found;
    std::uint16_t version;
};

class SwapAtTheSamePathsTest : public EnumerationTest,
                               public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapAtTheSamePathsTest, TheNewDeviceIsClassifiedAfresh)
{
    DeviceDescription before = sim::TouchControllerLayout(0xF0C1, 0x0001, 0x0100);
    before.instanceId = "7&swap&0";
    auto device = hid->AddDevice(before);
    ASSERT_EQ(Find(), 1);
    ASSERT_EQ(out[0].version, 0x0100);
    // Copied into a string because the next Find clears the array the text lives in.
    const std::string path = FieldText(out[0].devicePath).data();

    // No pass runs between removal and arrival, so the enumerator sees the same list of paths both
    // times. Only the stamp read from the group's first collection can show that the device is
    // another one.
    hid->RemoveDevice(device);
    hid->AddDevice(GetParam().replacement);
    ASSERT_EQ(Find(), GetParam().found);
    if (GetParam().found == 1) {
        EXPECT_EQ(FieldText(out[0].devicePath), path); // the same paths
        EXPECT_EQ(out[0].version, GetParam().version);
    }
}

// Keeps the ids, the instance id and the number of collections. A replacement that is no
// controller gets keyboard capabilities for every collection.
DeviceDescription SwappedIn(std::uint16_t version, bool controller)
{
    DeviceDescription after = sim::TouchControllerLayout(0xF0C1, 0x0001, version);
    after.instanceId = "7&swap&0";
    if (!controller) {
        for (CollectionDescription& collection : after.collections)
            collection.caps = kKeyboard;
    }
    return after;
}

// The second replacement even has the old version, 0x0100, so vendor, product, version and paths
// all match the earlier device, and the change must be noticed without their help.
INSTANTIATE_TEST_SUITE_P(
    Replacements, SwapAtTheSamePathsTest,
    ::testing::Values(SwapCase{"OtherVersion", SwappedIn(0x0200, true), 1, 0x0200},
                      SwapCase{"NoController", SwappedIn(0x0100, false), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnumerationTest, GroupIsClassifiedAfreshWhenItsCollectionsChange)
{
    // Two devices share one group key: the vendor half comes first, the
    // touch screen later.
    DeviceDescription vendorHalf = DeviceOf({kVendor, kVendor});
    DeviceDescription touchHalf = DeviceOf({kTouchScreen});
    touchHalf.interfaceNumber = 1;
    auto vendor = hid->AddDevice(vendorHalf);
    EXPECT_EQ(Find(), 0);
    // One open for the stamp and two to classify the vendor collections. There is no touch screen
    // or mouse yet, so nothing is reported.
    EXPECT_EQ(hid->QueryOpenCount(), 1u + 2u);

    auto touch = hid->AddDevice(touchHalf);
    EXPECT_EQ(Find(), 1); // three collections now: a controller
    // The new path makes the cached answer invalid for the whole group: one stamp and all three
    // collections again, not just the one that was added, for 7 opens in total.
    EXPECT_EQ(hid->QueryOpenCount(), 3u + 1u + 3u);
    hid->RemoveDevice(vendor);
    EXPECT_EQ(Find(), 0); // one path left: never a controller, never opened
    EXPECT_EQ(hid->QueryOpenCount(), 7u);
    // A known group that shrinks to a single path stays in the cache, though it is neither opened
    // nor reported. It is forgotten once its last path is gone.
    EXPECT_EQ(enumerator.CachedGroupCount(), 1u);

    hid->RemoveAllDevices();
    EXPECT_EQ(Find(), 0); // gone: forgotten
    EXPECT_EQ(enumerator.CachedGroupCount(), 0u);
}

struct LongPathCase {
    const char* name;
    std::size_t length;
    bool reported;
};

class LongPathTest : public EnumerationTest, public ::testing::WithParamInterface<LongPathCase> {};

// A path field holds 260 bytes including the NUL, so 259 characters fit and 260 do not. Leaving
// out the long input collection leaves one vendor collection, and the whole controller goes
// unreported instead of carrying a cut path that could not be opened.
TEST_P(LongPathTest, PathsTooLongForTheRecordAreSkipped)
{
    DeviceDescription description = sim::TouchControllerLayout();
    description.instanceId = "7&1a2b3c4&0";
    std::string path = PathOf("col04", 3, description.instanceId);
    // Pads behind the closing brace, so the group key stays that of the other collections. The
    // wanted length must not be below the unpadded one, or the unsigned subtraction would wrap.
    path += std::string(GetParam().length - path.size(), 'x');
    description.collections[sim::kInputCollection].path = path;
    hid->AddDevice(description);

    ASSERT_EQ(Find(), GetParam().reported ? 1 : 0);
    if (GetParam().reported) {
        EXPECT_EQ(FieldText(out[0].inputPath), path); // whole, not cut
    }
    // A skipped path is never opened; the first is also stamped.
    EXPECT_EQ(hid->QueryOpenCount(), GetParam().reported ? 1u + 4u : 1u + 3u);
}

// The first two lengths sit on either side of the limit; the third makes sure that a path far
// beyond it is skipped in the same way.
INSTANTIATE_TEST_SUITE_P(Lengths, LongPathTest,
                         ::testing::Values(LongPathCase{"FitsTheField", 259, true},
                                           LongPathCase{"OneTooMany", 260, false},
                                           LongPathCase{"FarTooLong", 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvara
