// The Linux backend on a real kernel HID stack: virtual controllers on
// /dev/uhid, bound by hid-generic or hid-multitouch, read through hidraw.
// Runs inside the kernel lane's guest (scripts/kernel-lane.sh), one process
// per test case.
#include "lane_support.h"

#include "platform/linux/report_descriptor.h"

#include <kelvara/platform.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using kelvara::cases::CollectionOf;
using kelvara::lane::ControllerOptions;
using kelvara::lane::Events;
using kelvara::lane::kTimeout;
using kelvara::lane::kTimes;
using kelvara::lane::StartLibrary;
using kelvara::lane::WaitForNode;
using kelvara::lane::WaitForNodeGone;
using kelvara::lane::WaitUntil;
namespace sim = kelvara::sim;
namespace cases = kelvara::cases;
using Controller = cases::LaneControllerOf<sim::UhidController>;

// The largest size_t can't be a real index into the firmware's collections. It has to be tested
// before it is used as one, since firmware.collections[kSpare] would read far out of range.
constexpr std::size_t kSpare = static_cast<std::size_t>(-1);

// A descriptor that shows the firmware's collections (by their index in
// TouchControllerLayout) in another order; kSpare adds a vendor collection
// like the command ones that nothing answers on.
sim::UhidDescriptor Shown(const std::vector<std::size_t>& order)
{
    const sim::DeviceDescription firmware = sim::TouchControllerLayout();
    const std::vector<std::uint8_t> firmwareIds = sim::ControllerReportIds();
    sim::DeviceDescription shown = firmware;
    shown.collections.clear();
    std::vector<std::uint8_t> ids;
    // Spares take ids from 0x30 upwards, so two spares in one order would get 0x30 and 0x31. Real
    // collections keep the firmware's own ids wherever they are placed.
    std::uint8_t spareId = 0x30;
    for (const std::size_t index : order) {
        const bool spare = index == kSpare;
        // The spare copies the reply collection, so its lengths and usages look like those of a
        // working command collection and the library can't rule it out by its description.
        shown.collections.push_back(firmware.collections[spare ? sim::kReplyCollection : index]);
        ids.push_back(spare ? spareId++ : firmwareIds[index]);
    }
    sim::UhidDescriptor descriptor = sim::BuildUhidDescriptor(shown, ids);
    // The map has to lead from a report id to the firmware's index, not to the place in the
    // descriptor. With {kFeatureCollection, kSpare, ...} the first id maps to kFeatureCollection
    // although it stands at place 0. A spare's id gets no entry, so its reports belong to no
    // firmware collection.
    descriptor.reportCollections.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != kSpare)
            descriptor.reportCollections[ids[i]] = order[i];
    }
    return descriptor;
}

// Comparing the char arrays directly with EXPECT_EQ would compare their addresses; as strings
// their contents are compared.
std::string Text(const char* field) { return std::string(field); }

// Asks the library's own HID layer about one collection path. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value: when the path doesn't open, the test is marked
// failed, the caller gets default caps, and ids stays as it was.
kelvara::platform::HidCaps QueryCaps(const char* path,
                                     kelvara::platform::HidAttributes* ids = nullptr)
{
    auto system = kelvara::platform::MakeDefaultHidSystem();
    kelvara::platform::HidCaps caps;
    auto query = system->OpenQuery(path);
    EXPECT_NE(query, nullptr) << path;
    if (query) {
        EXPECT_TRUE(query->GetCaps(caps));
        if (ids != nullptr) {
            EXPECT_TRUE(query->GetAttributes(*ids));
        }
    }
    return caps;
}

void ExpectCaps(const kelvara::platform::HidCaps& got, const kelvara::platform::HidCaps& want)
{
    // Compared field by field so that a failure names the field that differs.
    EXPECT_EQ(got.usagePage, want.usagePage);
    EXPECT_EQ(got.usage, want.usage);
    EXPECT_EQ(got.inputReportLength, want.inputReportLength);
    EXPECT_EQ(got.outputReportLength, want.outputReportLength);
    EXPECT_EQ(got.featureReportLength, want.featureReportLength);
}

// A controller on /dev/uhid, its node once there (empty when it did not
// come), and after Start the library's records.
struct Plugged {
    // The serial must be the one inside options, because the node is looked up by it. With another
    // one the wait runs to its full timeout and node stays empty.
    Plugged(const std::string& serial, const sim::UhidOptions& options)
        : controller(options), lane(controller), node(WaitForNode(serial))
    {
    }
    explicit Plugged(const std::string& serial) : Plugged(serial, ControllerOptions(serial)) {}

    // Fatal failures unless the library holds this controller alone.
    void Start()
    {
        // A failed ASSERT leaves only Start, not the test that called it. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE before they use devices[0].
        ASSERT_FALSE(node.empty());
        devices = StartLibrary(1);
        ASSERT_EQ(devices.size(), 1u);
    }

    // The order of these members matters: they are initialised from top to bottom, so the
    // controller exists before lane is built from it and before WaitForNode looks for its node.
    // The destructor does not stop the library; the tests end it themselves while the controller
    // is still there.
    sim::UhidController controller;
    Controller lane;
    std::string node;
    std::vector<_DeviceInfo> devices;
};

// ---------------------------------------------------------------- recognition

TEST(KernelController, CollectionsInTheirRolesWithTheKernelsLengths)
{
    Plugged plugged("KV-LANE-1");
    const std::string& node = plugged.node;
    ASSERT_FALSE(node.empty());
    const std::vector<std::uint8_t> kernelDescriptor = kelvara::lane::KernelDescriptor(node);
    // The kernel must hold the same bytes the simulator builds, otherwise the comparisons further
    // down would be made against a different descriptor.
    EXPECT_EQ(
        kernelDescriptor,
        sim::BuildUhidDescriptor(sim::TouchControllerLayout(), sim::ControllerReportIds()).bytes);
    EXPECT_EQ(kelvara::lane::DriverOf(node), "hid-generic");

    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    const _DeviceInfo& device = plugged.devices[0];
    // The suffix is the collection's place in the descriptor counted from one, so layout index 0
    // is col01 and index 3 is col04.
    EXPECT_EQ(CollectionOf(device.touchScreenPath), "col01");
    EXPECT_EQ(CollectionOf(device.featurePath), "col02");
    EXPECT_EQ(CollectionOf(device.replyPath), "col03");
    EXPECT_EQ(CollectionOf(device.inputPath), "col04");
    EXPECT_EQ(Text(device.devicePath), Text(device.replyPath));
    // The reply, input and feature channels share one file of the node.
    EXPECT_EQ(kelvara::lane::OpenNodeFiles(), 1);

    // What the kernel's descriptor gives, collection by collection.
    const auto parsed = kelvara::platform::hidraw::ParseReportDescriptor(kernelDescriptor.data(),
                                                                         kernelDescriptor.size());
    // Fatal, because parsed is dereferenced next and the loop below indexes four collections.
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->collections.size(), 4u);
    const sim::DeviceDescription layout = sim::TouchControllerLayout();
    // Listed in descriptor order, col01 to col04, so that paths[i], parsed->collections[i] and
    // layout.collections[i] all mean the same collection.
    const char* paths[] = {device.touchScreenPath, device.featurePath, device.replyPath,
                           device.inputPath};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(paths[i]);
        // Two links of one chain: what the library reports for the path equals what the parser
        // reads from the kernel's bytes, and that equals the layout the controller was built from.
        ExpectCaps(QueryCaps(paths[i]), parsed->collections[i].caps);
        ExpectCaps(parsed->collections[i].caps, layout.collections[i].caps);
    }
    ExitTouch();
}

// One arrangement and the roles expected from it: collections is passed to Shown, and reply, input
// and feature are the path suffixes the library should choose.
struct Order {
    const char* name;
    std::vector<std::size_t> collections;
    const char* reply;
    const char* input;
    const char* feature;
};

class KernelCollectionOrder : public ::testing::TestWithParam<Order> {};

TEST_P(KernelCollectionOrder, RecognisedAndAnswering)
{
    sim::UhidOptions options = ControllerOptions("KV-LANE-O");
    // The expected suffixes follow from the places in the list. In FeatureFirstSpareVendor the
    // reply collection is third and the input collection fourth, giving col03 and col04, while the
    // feature collection comes first as col01.
    options.descriptor = Shown(GetParam().collections);
    Plugged plugged("KV-LANE-O", options);
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    const auto& devices = plugged.devices;
    EXPECT_EQ(CollectionOf(devices[0].replyPath), GetParam().reply);
    EXPECT_EQ(CollectionOf(devices[0].inputPath), GetParam().input);
    EXPECT_EQ(CollectionOf(devices[0].featurePath), GetParam().feature);
    // A model name set just for this test shows that the answer came from this firmware through
    // the chosen collections. Matching paths alone would not prove that commands get through.
    plugged.controller.Firmware().Update(
        [](sim::ControllerState& s) { s.productModel = "ORDER-7"; });
    char model[64] = {};
    EXPECT_GT(GetProductModel(devices[0], model, sizeof model, kTimeout), 0);
    EXPECT_STREQ(model, "ORDER-7");
    plugged.controller.Play(sim::Tap(0, 300, 400));
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); }));
    ExitTouch();
}

// The last argument turns Order::name into the test's suffix, so names must be unique and free of
// spaces and punctuation, or gtest rejects them.
INSTANTIATE_TEST_SUITE_P(
    Orders, KernelCollectionOrder,
    ::testing::Values(
        // The vendor list starts at col02: its second and last carry the traffic.
        Order{"FeatureFirstSpareVendor",
              {sim::kFeatureCollection, kSpare, sim::kReplyCollection, sim::kInputCollection, 0},
              "col03",
              "col04",
              "col01"},
        // Starts at col03: its first two, the spare after them unused.
        Order{"SpareVendorLast",
              {0, sim::kFeatureCollection, sim::kReplyCollection, sim::kInputCollection, kSpare},
              "col03",
              "col04",
              "col02"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real touch screen's descriptor (hid-multitouch binds it, and its input
// layer makes input devices of it) with the controller's vendor
// collections after it, under the screen's own ids.
sim::UhidOptions MultitouchOptions(const std::string& serial)
{
    std::ifstream file(std::string(KELVARA_LANE_DATA_DIR) + "/hid-data/touchscreens.json");
    // Not fatal, since this function returns a value. When the file can't be read, the parse that
    // follows throws and ends the test.
    EXPECT_TRUE(file.good());
    const auto screens = nlohmann::json::parse(file);
    // The screen is picked by its position, so adding or removing entries before it in the JSON
    // file selects another one. at() throws when the list is too short.
    const auto& screen = screens.at(45);
    std::vector<std::uint8_t> real;
    std::istringstream hex(screen.at("descriptor").get<std::string>());
    // Reads hex numbers separated by blanks, so "05 0d" gives the bytes 5 and 13. The loop stops
    // at the end or at the first piece that isn't hex.
    for (unsigned byte = 0; hex >> std::hex >> byte;)
        real.push_back(static_cast<std::uint8_t>(byte));

    sim::UhidOptions options = ControllerOptions(serial);
    const auto id = [&](const char* key) {
        return static_cast<std::uint16_t>(
            std::stoul(screen.at(key).get<std::string>(), nullptr, 16));
    };
    // Only the vendor and product ids come from the real screen. The version stays the 0x0312 set
    // by ControllerOptions, which HidVersionOfADeviceWithoutUsbParent relies on.
    options.layout.attributes.vendorId = id("vendorId");
    options.layout.attributes.productId = id("productId");
    // The controller's own touch collection, index 0, is left out because the real screen's
    // descriptor brings the touch part.
    options.descriptor =
        Shown({sim::kFeatureCollection, kSpare, sim::kReplyCollection, sim::kInputCollection});
    // Inserting the bytes in front leaves reportCollections unchanged, since it is keyed by report
    // id and not by position. The vendor collections move to higher col numbers.
    options.descriptor.bytes.insert(options.descriptor.bytes.begin(), real.begin(), real.end());
    return options;
}

TEST(KernelController, DigitizerBoundByHidMultitouch)
{
    Plugged plugged("KV-LANE-MT", MultitouchOptions("KV-LANE-MT"));
    ASSERT_FALSE(plugged.node.empty());
    EXPECT_EQ(kelvara::lane::DriverOf(plugged.node), "hid-multitouch");

    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    // Only checked for being set: its number depends on how many collections the real screen's
    // descriptor has.
    EXPECT_NE(Text(plugged.devices[0].touchScreenPath), "");
    EXPECT_GT(GetXLedTotal(plugged.devices[0], kTimeout), 0);
    plugged.controller.Play(sim::Tap(0, 300, 400));
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); }));
    ExitTouch();
}

// uhid devices have no USB parent; the kernel shows the version in the
// input devices of the HID device.
TEST(KernelController, HidVersionOfADeviceWithoutUsbParent)
{
    // Uses the multitouch descriptor because the version is read from input devices, which
    // hid-multitouch creates for this screen.
    Plugged plugged("KV-LANE-V", MultitouchOptions("KV-LANE-V"));
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    kelvara::platform::HidAttributes ids;
    // Called for the attributes alone; the returned caps are not needed.
    QueryCaps(plugged.devices[0].replyPath, &ids);
    EXPECT_EQ(ids.versionNumber, 0x0312);
    ExitTouch();
}

// ------------------------------------------------------------------- commands

TEST(KernelCommands, EveryFamilyEndToEnd)
{
    Plugged plugged("KV-LANE-C");
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    cases::ExpectEveryCommandFamily(plugged.devices[0], plugged.lane, kTimes);
    ExitTouch();
}

// ---------------------------------------------------------------------- touch

class KernelTouch : public ::testing::TestWithParam<bool> {};

TEST_P(KernelTouch, FramesOfOneAndTwoReports)
{
    // Whether width data is on for this run; the shared case receives it as a parameter.
    const bool width = GetParam();
    Plugged plugged("KV-LANE-T");
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    ASSERT_NO_FATAL_FAILURE(
        cases::ExpectFramesOfOneAndTwoReports(plugged.devices[0], plugged.lane, width, kTimes));
    ExitTouch();
}

INSTANTIATE_TEST_SUITE_P(WidthData, KernelTouch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A consumer slower than the reports: whole frames are lost, and no frame
// delivered mixes the reports of two.
TEST(KernelTouch, SlowConsumerLosesFramesNeverGluesThem)
{
    Plugged plugged("KV-LANE-S");
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    // With width data off, a frame of eight contacts takes two reports, which is what makes gluing
    // two frames together possible.
    ASSERT_TRUE(DisableTouchWidthData(plugged.devices[0], kTimeout));

    constexpr int kFrames = 2500; // 5000 reports: more than every queue on the way holds
    // Touches are held back while everything is sent, so the reports pile up instead of being
    // consumed.
    Events::Instance().HoldTouches(true);
    for (int frame = 0; frame < kFrames; ++frame) {
        // Tags are 10 apart and the contacts in a frame 1 apart: frame 0 has x from 10 to 17,
        // frame 1 from 20 to 27. Halves of two frames therefore can't form one unbroken row. No
        // tag repeats as long as kFrames stays at or below 3000, and the largest here, 25000, fits
        // 16 bits.
        const auto tag = static_cast<std::uint16_t>(10 + (frame % 3000) * 10);
        for (const sim::Report& report :
             sim::BuildTouchFrame(sim::ContactRow(8, sim::kStatusMove, {tag, 1}, 1)))
            ASSERT_TRUE(plugged.controller.SendInput(report));
    }
    Events::Instance().HoldTouches(false);
    std::size_t last = 0;
    // Delivered once nothing more comes for a while.
    while (
        Events::Instance().WaitFor([&](const Events& e) { return e.frames.size() > last; }, 1000))
        last = Events::Instance().Frames().size();
    const auto frames = Events::Instance().Frames();
    // If every frame had arrived, no queue would have overflowed and the test would have shown
    // nothing about loss. The next check keeps the loop over the frames from passing on an empty
    // list.
    EXPECT_LT(frames.size(), static_cast<std::size_t>(kFrames));
    EXPECT_GT(frames.size(), 0u);
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.contactCount, 8);
        // Fatal, because the loop below reads slots 0 to 7.
        ASSERT_GE(frame.slots.size(), 8u);
        for (int i = 1; i < 8; ++i)
            ASSERT_EQ(frame.slots[i].x, frame.slots[0].x + i) << "a frame glued from two";
    }
    std::printf("slow consumer: %zu of %d frames delivered\n", frames.size(), kFrames);
    ExitTouch();
}

// -------------------------------------------------------------------- hot-plug

TEST(KernelHotplug, UnplugWhileMonitoringThenReplugUnderTheSameNode)
{
    Plugged plugged("KV-LANE-H");
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    // Handed to the shared case to bring the controller back. The order counts: plugging in before
    // the old files are closed could give the device another node number, and the comparison with
    // plugged.node would fail. A failed ASSERT in here leaves only the lambda.
    const auto replug = [&] {
        EXPECT_TRUE(WaitUntil([] { return GetTouchDeviceCount() == 0; }));
        ASSERT_TRUE(WaitForNodeGone("KV-LANE-H"));
        // The kernel gives the node's number to a new device once every file
        // of the old one is closed.
        ASSERT_TRUE(kelvara::lane::WaitForNoOpenNode());
        plugged.controller.Plug();
        EXPECT_EQ(WaitForNode("KV-LANE-H"), plugged.node);
        EXPECT_TRUE(
            Events::Instance().WaitFor([](const Events& e) { return e.arrivals.size() == 1; }));
        EXPECT_TRUE(WaitUntil([] { return GetTouchDeviceCount() == 1; }));
    };
    cases::ExpectTouchesAcrossAnUnplug(
        plugged.lane, std::chrono::milliseconds(2), [] {}, replug, kTimes);
    ExitTouch();
}

TEST(KernelHotplug, UnplugDuringACommand)
{
    Plugged plugged("KV-LANE-U");
    ASSERT_NO_FATAL_FAILURE(plugged.Start());
    cases::ExpectCommandCutByAnUnplug(
        plugged.devices[0], plugged.lane, 2000, std::chrono::milliseconds(2500), [] {}, kTimes);

    // This plugs in again without waiting for the old node's files to close, so the node may get a
    // new number. The device is therefore looked up afresh below instead of reusing
    // plugged.devices[0].
    plugged.controller.Plug();
    char model[64] = {};
    // Arrivals at the start are not reported to InitTouch's callback.
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.arrivals.size() == 1; }));
    _DeviceInfo now[8];
    ASSERT_TRUE(WaitUntil([&] { return GetTouchDeviceInfos(now, 8) == 1; }));
    EXPECT_GT(GetProductModel(now[0], model, sizeof model, kTimeout), 0);
    ExitTouch();
}

TEST(KernelHotplug, UnplugDuringTheStartupHandshake)
{
    Plugged plugged("KV-LANE-K");
    // Start is not used in this test, so the node is checked here.
    ASSERT_FALSE(plugged.node.empty());
    cases::ExpectHandshakeCutByAnUnplug(plugged.lane, std::chrono::seconds(5), [] {});
    // The count has to reach 0 before the controller returns; otherwise the wait for 1 below could
    // be satisfied by the old device.
    EXPECT_TRUE(WaitUntil([] { return GetTouchDeviceCount() == 0; }));

    plugged.controller.Plug();
    ASSERT_TRUE(WaitUntil([] { return GetTouchDeviceCount() == 1; }));
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    // A count of 1 shows only that the device is listed; a successful command shows that it
    // answers after the interrupted handshake.
    EXPECT_GT(GetYLedTotal(now[0], kTimeout), 0);
    ExitTouch();
}

TEST(KernelHotplug, TwoControllersWithTheSameIds)
{
    // ControllerOptions gives both controllers the same vendor, product and version numbers, so
    // the serial number and this product name are what differ.
    sim::UhidOptions secondOptions = ControllerOptions("KV-LANE-B");
    secondOptions.layout.product = u"\u00C9cran tactile \u89E6\u6478"; // the kernel keeps UTF-8
    Plugged first("KV-LANE-A");
    Plugged second("KV-LANE-B", secondOptions);
    ASSERT_FALSE(first.node.empty());
    ASSERT_FALSE(second.node.empty());
    std::vector<_DeviceInfo> devices;
    std::uint16_t secondIndex = 0;
    ASSERT_NO_FATAL_FAILURE(cases::ExpectTwoControllersToldApart(first.lane, second.lane, devices,
                                                                 secondIndex, kTimes));
    for (const _DeviceInfo& device : devices) {
        // Only the second controller was given the non-ASCII name. It was set as UTF-16 and is
        // expected back as UTF-8 in the device info.
        if (device.deviceIndex == secondIndex) {
            EXPECT_NE(std::string(device.product).find("\u00C9cran tactile \u89E6\u6478"),
                      std::string::npos)
                << device.product;
        }
    }
    ExitTouch();
}

// ------------------------------------------------------------------ lifecycle

TEST(KernelLifecycle, NoThreadLeftAfterExitTouch)
{
    Plugged plugged("KV-LANE-L");
    ASSERT_FALSE(plugged.node.empty());
    // Neither Start nor ExitTouch is called in this test; the shared case receives the controller
    // with the library not yet started.
    cases::ExpectNoThreadLeftAfterExitTouch(plugged.lane, kTimes);
}

} // namespace
