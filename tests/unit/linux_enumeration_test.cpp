// The hidraw HID system over a sysfs tree laid out in a temporary folder.
#include "platform/interface_path.h"
#include "linux_descriptor_builder.h"
#include "linux_hid_data.h"
#include "linux_sysfs_tree.h"
#include "unprivileged_child.h"

#include "util/text_field.h"
#include "discovery/enumeration.h"
#include "platform/linux/hidraw_paths.h"
#include "platform/linux/hidraw_system.h"
#include "transport/hid_device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kelvara::platform::hidraw {
namespace {

using testing::FakeHidrawNode;
using testing::FakeSysfs;

// Drives HidrawSystem from the path listing up to the controller enumerator, with two node
// factories supplying typical devices. Paths from a listing are the handles for later queries and
// opens, and tests pick them by position, so node numbers and the order of collections in a
// descriptor decide what an index means. Several tests change the tree under a living system and
// read its walk and node-read counters to tell kept answers from fresh ones. The last test turns
// recorded Windows interfaces into nodes and compares grouping and report lengths.
auto CapsTuple(const HidCaps& caps)
{
    return std::make_tuple(caps.usagePage, caps.usage, caps.inputReportLength,
                           caps.outputReportLength, caps.featureReportLength);
}

// Number and sequence together become the group key of the node's paths: 2 and 0x1f give
// 2&0000001f. Bus, ids and interface number stay at the defaults of FakeHidrawNode, which the
// expected paths below show as f0c0, 7a01 and interface 00.
FakeHidrawNode ControllerNode(unsigned number = 0, std::uint32_t sequence = 5)
{
    FakeHidrawNode node;
    node.number = number;
    node.sequence = sequence;
    node.bcdDevice = "0213";
    node.manufacturer = "Kelvara";
    node.product = "Touch Controller";
    node.serial = "KV-0001";
    node.hidName = "Kelvara Touch Controller";
    // This one descriptor holds four top-level collections, so the node accounts for four paths in
    // a listing.
    node.descriptor = testing::TouchControllerDescriptor();
    return node;
}

// A device with a single collection and no USB parent, used beside the controller as the neighbour
// that must stay listed and must not be taken for a controller.
FakeHidrawNode I2cTouchScreenNode(unsigned number, std::uint32_t sequence)
{
    FakeHidrawNode node;
    node.number = number;
    node.sequence = sequence;
    node.bus = 0x0018;
    node.vendorId = 0xF0C3;
    node.productId = 0x2A5B;
    // Without an interface number the path has no mi_ part; as the descriptor has one collection,
    // there is no col part either.
    node.interfaceNumber.reset();
    node.hidName = "TPNL0001:00 F0C3:2A5B";
    // With no USB strings to read, this becomes the serial number and hidName the product.
    node.hidUniq = "unique-7";
    node.descriptor = testing::DescriptorBuilder()
                          .UsagePage(0x0D)
                          .Usage(0x04)
                          .Collection()
                          .ReportId(1)
                          .ReportSize(8)
                          .ReportCount(9)
                          .Input()
                          .EndCollection()
                          .Bytes();
    return node;
}

std::vector<std::string> Paths(HidSystem& system)
{
    std::vector<std::string> paths;
    // A fatal assertion needs a function returning void, so a failed listing is noted here and the
    // test goes on. Callers therefore check the size before they index the result.
    EXPECT_TRUE(system.ListPaths(paths));
    return paths;
}

std::optional<HidCaps> CapsOf(HidSystem& system, const std::string& path)
{
    const std::unique_ptr<HidQuery> query = system.OpenQuery(path);
    HidCaps caps;
    // No query for the path and a query without capabilities both come out as no value.
    if (!query || !query->GetCaps(caps))
        return std::nullopt;
    return caps;
}

TEST(LinuxEnumeration, ListsEveryCollectionOfEveryNodeInNodeOrder)
{
    FakeSysfs sysfs;
    // Node 10 is added before node 2, and as text "hidraw10" also sorts before "hidraw2". Just an
    // order by number puts the controller's four paths first.
    sysfs.Add(I2cTouchScreenNode(10, 0x21));
    sysfs.Add(ControllerNode(2, 0x1f));
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());

    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 5u);
    const std::string usb = R"(\\?\hid#vid_f0c0&pid_7a01&mi_00&col0)";
    const std::string guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // The instance reads as node number, sequence and collection index, all in hex: node 2 with
    // sequence 0x1f gives 2&0000001f&0000. In the same way node 10 below begins with a, and the
    // fourth collection pairs col04 with index 0003.
    EXPECT_EQ(paths[0], usb + "1#2&0000001f&0000" + guid);
    EXPECT_EQ(paths[3], usb + "4#2&0000001f&0003" + guid);
    EXPECT_EQ(paths[4], R"(\\?\hid#vid_f0c3&pid_2a5b#a&00000021&0000)" + guid);

    // Lengths count the identifier byte: 13 data bytes give 14, the feature collection's 6 and 4
    // give 7 and 5, and the screen's 9 give 10. A 0 means the collection has no report of that
    // kind.
    const std::tuple<int, int, int, int, int> expected[] = {
        {0x0D, 0x04, 14, 0, 0}, {0xFF00, 0, 7, 0, 5},   {0xFF00, 0, 64, 64, 0},
        {0xFF00, 0, 64, 64, 0}, {0x0D, 0x04, 10, 0, 0},
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::optional<HidCaps> caps = CapsOf(system, paths[i]);
        ASSERT_TRUE(caps.has_value()) << paths[i];
        EXPECT_EQ(CapsTuple(*caps), expected[i]) << paths[i];
    }

    HidAttributes usbAttributes, i2cAttributes;
    // The version text "0213" is read as hex and comes out as 0x0213.
    ASSERT_TRUE(system.OpenQuery(paths[0])->GetAttributes(usbAttributes));
    ASSERT_TRUE(system.OpenQuery(paths[4])->GetAttributes(i2cAttributes));
    EXPECT_EQ(std::make_tuple(usbAttributes.vendorId, usbAttributes.productId,
                              usbAttributes.versionNumber),
              std::make_tuple(0xF0C0, 0x7A01, 0x0213));
    // Only USB devices show a version in sysfs.
    EXPECT_EQ(std::make_tuple(i2cAttributes.vendorId, i2cAttributes.productId,
                              i2cAttributes.versionNumber),
              std::make_tuple(0xF0C3, 0x2A5B, 0));
}

TEST(LinuxEnumeration, StringsComeFromUsbElseFromTheHidDevice)
{
    FakeSysfs sysfs;
    FakeHidrawNode usb = ControllerNode();
    // The last character takes four bytes in UTF-8 and a surrogate pair in UTF-16, so the
    // conversion is tried beyond single code units.
    usb.manufacturer = "K\xC3\xA9lvara \xF0\x9F\x96\x90"; // é and U+1F590
    sysfs.Add(usb);
    sysfs.Add(I2cTouchScreenNode(1, 9));
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 5u);

    const auto text = [&](const std::string& path,
                          HidString which) -> std::optional<std::u16string> {
        // Strings come from an open channel, while capabilities and attributes come from a query.
        // The channel is released when the lambda returns, so the next call opens afresh.
        const std::shared_ptr<HidChannel> channel = system.OpenChannel(path, true);
        std::u16string out;
        if (!channel || !channel->GetString(which, out))
            return std::nullopt;
        return out;
    };
    EXPECT_EQ(text(paths[3], HidString::Manufacturer), u"K\u00E9lvara \U0001F590");
    EXPECT_EQ(text(paths[3], HidString::Product), u"Touch Controller");
    EXPECT_EQ(text(paths[3], HidString::SerialNumber), u"KV-0001");
    // A string the device does not have is reported as absent, not as empty text.
    EXPECT_EQ(text(paths[4], HidString::Manufacturer), std::nullopt);
    EXPECT_EQ(text(paths[4], HidString::Product), u"TPNL0001:00 F0C3:2A5B");
    EXPECT_EQ(text(paths[4], HidString::SerialNumber), u"unique-7");
}

// Off USB the version is in the input devices made of the HID device; the
// USB device's bcdDevice comes first.
TEST(LinuxEnumeration, VersionFromTheInputDevicesWithoutAUsbParent)
{
    FakeSysfs sysfs;
    FakeHidrawNode i2c = I2cTouchScreenNode(1, 9);
    // "x1" is no hex number and is passed over; the next one, 0312, is taken and 0400 is left
    // unused.
    i2c.inputVersions = {"x1", "0312", "0400"};
    FakeHidrawNode bare = I2cTouchScreenNode(2, 10);
    FakeHidrawNode usb = ControllerNode();
    usb.bcdDevice = "0205";
    usb.inputVersions = {"0999"};
    sysfs.Add(i2c);
    sysfs.Add(bare);
    sysfs.Add(usb);
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 6u);
    const auto version = [&](const std::string& path) {
        HidAttributes attributes;
        const auto query = system.OpenQuery(path);
        EXPECT_TRUE(query && query->GetAttributes(attributes)) << path;
        return attributes.versionNumber;
    };
    // Node 0 owns paths 0 to 3, so path 4 is the screen with input devices and path 5 the one
    // without. The controller reports 0x0205 although its input device says 0999, and a node with
    // no version anywhere reports 0.
    EXPECT_EQ(version(paths[0]), 0x0205);
    EXPECT_EQ(version(paths[4]), 0x0312);
    EXPECT_EQ(version(paths[5]), 0);
}

TEST(LinuxEnumeration, SkipsNodesThatVanishOrCannotBeRead)
{
    FakeSysfs sysfs;
    const FakeHidrawNode vanishing = ControllerNode(0, 1);
    FakeHidrawNode broken = ControllerNode(1, 2);
    broken.descriptor = {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01}; // never closed
    FakeHidrawNode unnamed = ControllerNode(2, 3);
    sysfs.Add(vanishing);
    sysfs.Add(broken);
    const std::filesystem::path unnamedFolder = sysfs.Add(unnamed);
    // This text has a driver and a name but no HID_ID line, so the node's bus and ids cannot be
    // told and no path can be made for it.
    FakeSysfs::WriteText(unnamedFolder / "uevent", "DRIVER=hid-generic\nHID_NAME=x\n");
    sysfs.Add(I2cTouchScreenNode(3, 4));
    // Listed in the class folder, but the device is already gone.
    sysfs.RemoveDeviceFolder(vanishing);

    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    // Paths also expects the listing itself to succeed: three bad nodes cost their own entries,
    // not the whole result.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("vid_f0c3"), std::string::npos);
}

// A FIFO in place of an attribute would block an open without O_NONBLOCK
// until something writes to it; if the listing is stuck, the test writes
// nothing and just opens and closes each FIFO so that it ends.
TEST(LinuxEnumeration, SkipsNodesWhoseAttributesAreNotRegularFiles)
{
    FakeSysfs sysfs;
    const std::filesystem::path fifoDescriptor = sysfs.Add(ControllerNode(0, 1));
    const std::filesystem::path fifoUevent = sysfs.Add(ControllerNode(1, 2));
    sysfs.Add(I2cTouchScreenNode(3, 4));
    // One node has its descriptor replaced and the other its uevent, so both reads are tried.
    std::vector<std::filesystem::path> fifos = {fifoDescriptor / "report_descriptor",
                                                fifoUevent / "uevent"};
    for (const std::filesystem::path& fifo : fifos) {
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }

    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    // The listing runs on its own thread so that the wait for it can time out. The future's
    // destructor waits for that thread, which is why a stuck listing has to be released before the
    // test can end.
    std::future<std::vector<std::string>> listed =
        std::async(std::launch::async, [&] { return Paths(system); });
    // The verdict is taken before the loop below releases anything, so a listing that had to be
    // helped still counts as stuck.
    const bool ended = listed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening the write end lets a blocked open for reading return, and closing it gives that
    // reader end of file. This repeats because the listing may reach the second FIFO after it has
    // left the first. With no reader present the open fails with -1, and closing that has no
    // effect.
    while (listed.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const std::filesystem::path& fifo : fifos)
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(ended) << "the listing waited on a FIFO";
    const std::vector<std::string> paths = listed.get();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0].find("vid_f0c3"), std::string::npos);
}

// "hidraw07" beside "hidraw7" names the same device folder a second time.
TEST(LinuxEnumeration, AcceptsOnlyTheKernelsNodeNames)
{
    FakeSysfs sysfs;
    const FakeHidrawNode node = I2cTouchScreenNode(7, 4);
    const std::filesystem::path folder = sysfs.Add(node);
    // The aliases get a device link and a file under dev just like a real node, so the name is the
    // one ground for leaving them out.
    for (const char* alias : {"hidraw07", "hidraw+7", "hidraw 7", "hidraw7x", "hidraw"}) {
        const std::filesystem::path entry = sysfs.Root() / "sys/class/hidraw" / alias;
        std::filesystem::create_directories(entry);
        std::filesystem::create_directory_symlink(folder, entry / "device");
        FakeSysfs::WriteText(sysfs.Root() / "dev" / alias, "");
    }
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    EXPECT_EQ(Paths(system).size(), 1u);

    // 4294967295 is the largest 32-bit unsigned value, and the name one above it is refused below
    // instead of wrapping to 0. A leading zero is allowed when it is the whole number: hidraw0
    // passes and hidraw00 does not.
    for (const char* name : {"hidraw0", "hidraw7", "hidraw4294967295"})
        EXPECT_TRUE(HidrawNumber(name).has_value()) << name;
    for (const char* name : {"hidraw00", "hidraw07", "hidraw-1", "hidraw4294967296", "hid7"})
        EXPECT_FALSE(HidrawNumber(name).has_value()) << name;
}

TEST(LinuxEnumeration, NoHidrawClassMeansNoDevicesAndAnUnreadableOneFails)
{
    FakeSysfs sysfs;
    std::filesystem::remove_all(sysfs.Root() / "sys/class/hidraw");
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    // The entry put in beforehand shows that ListPaths replaces what the vector held instead of
    // adding to it.
    std::vector<std::string> paths = {"left over"};
    EXPECT_TRUE(system.ListPaths(paths));
    EXPECT_TRUE(paths.empty());

    // A plain file where the folder belongs exists but cannot be listed. That must fail, so a
    // caller can tell it from a machine without devices.
    FakeSysfs::WriteText(sysfs.Root() / "sys/class/hidraw", "not a folder");
    EXPECT_FALSE(system.ListPaths(paths));
}

// A listing walks the class folder only when the kernel has told of a
// change (here: the folders' inotify events) since the last; a folder it
// cannot watch has every listing walk.
TEST(LinuxEnumeration, ListingsWalkOnlyAfterAToldChange)
{
    FakeSysfs sysfs;
    sysfs.Add(ControllerNode(0, 0x30));
    const ListingTimes noSettle{std::chrono::milliseconds(0), std::chrono::hours(1)};
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot(), noSettle);
    const std::vector<std::string> first = Paths(system);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(Paths(system), first);
    // Two listings, one walk: the second was answered from the first.
    EXPECT_EQ(system.Walks(), 1u);
    EXPECT_TRUE(system.ListingUnchanged());
    // Between quiet listings a query takes the walked node as it is.
    const std::unique_ptr<HidQuery> query = system.OpenQuery(first[0]);
    ASSERT_NE(query, nullptr);

    const FakeHidrawNode screen = I2cTouchScreenNode(1, 0x31);
    sysfs.Add(screen);
    // Asked first, the change is kept for the listing that follows.
    EXPECT_FALSE(system.ListingUnchanged());
    EXPECT_EQ(Paths(system).size(), 5u);
    EXPECT_TRUE(system.ListingUnchanged());
    // The two listings since the start of the test that met a fresh tree account for both walks;
    // asking ListingUnchanged adds none.
    EXPECT_EQ(system.Walks(), 2u);
    sysfs.RemoveNode(screen);
    // Removal counts as a change just as an addition does. The first listing after it walks, the
    // repeat does not, and the total becomes 3.
    EXPECT_EQ(Paths(system), first);
    EXPECT_EQ(Paths(system), first);
    EXPECT_EQ(system.Walks(), 3u);

    // The dev folder named here does not exist, so it cannot be watched. With no way to hear of a
    // change, both listings walk and the system never claims that nothing changed.
    HidrawSystem unwatched(sysfs.SysRoot(), (sysfs.Root() / "no-dev").string(), noSettle);
    Paths(unwatched);
    Paths(unwatched);
    EXPECT_EQ(unwatched.Walks(), 2u);
    EXPECT_FALSE(unwatched.ListingUnchanged());
}

TEST(LinuxEnumeration, APassOverUnchangedNodesReadsNothingAgain)
{
    FakeSysfs sysfs;
    const FakeHidrawNode controller = ControllerNode(0, 0x30);
    const std::filesystem::path folder = sysfs.Add(controller);
    sysfs.Add(I2cTouchScreenNode(1, 0x31));
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> first = Paths(system);
    ASSERT_EQ(first.size(), 5u);
    // Five paths but two reads: a node is read once, not once for each of its collections.
    EXPECT_EQ(system.NodeReads(), 2u);

    // Spoiling the files in place leaves the device folders as they were: a
    // pass that read them again would lose the controller's collections.
    FakeSysfs::WriteBytes(folder / "report_descriptor", {0xC0});
    FakeSysfs::WriteText(folder / "uevent", "");
    EXPECT_EQ(Paths(system), first);
    EXPECT_TRUE(CapsOf(system, first[2]).has_value());
    EXPECT_TRUE(system.OpenChannel(first[2], true) != nullptr);
    EXPECT_EQ(system.NodeReads(), 2u);

    // The same node name given to a new device: read afresh, and the old
    // device's paths lead nowhere.
    sysfs.RemoveNode(controller);
    // The name hidraw0 stays while the sequence goes from 0x30 to 0x32. That turns the group key
    // from 0&00000030 into 0&00000032, which keeps the two devices apart.
    FakeHidrawNode successor = ControllerNode(0, 0x32);
    successor.productId = 0x7A02;
    sysfs.Add(successor);
    const std::vector<std::string> second = Paths(system);
    // Of the two nodes now present, the new one is read and the screen keeps its earlier result,
    // so the count rises by one.
    EXPECT_EQ(system.NodeReads(), 3u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_NE(second[0], first[0]);
    EXPECT_NE(platform::interface_path::GroupKeyOf(second[0]),
              platform::interface_path::GroupKeyOf(first[0]));
    EXPECT_EQ(second[4], first[4]);
    // A path kept from before the swap must not reach the new device, even though its node has the
    // same number.
    EXPECT_FALSE(CapsOf(system, first[2]).has_value());
    EXPECT_EQ(system.OpenChannel(first[2], true), nullptr);
    EXPECT_TRUE(CapsOf(system, second[2]).has_value());
}

TEST(LinuxEnumeration, RefusesPathsOfNoPresentCollection)
{
    FakeSysfs sysfs;
    sysfs.Add(ControllerNode(0, 0x40));
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 4u);

    PathParts parts;
    parts.vendorId = 0xF0C0;
    parts.productId = 0x7A01;
    parts.interfaceNumber = 0;
    parts.collectionCount = 4;
    parts.sequence = 0x40;
    // The parts match the node, which has collections 0 to 3. Index 4 therefore gives a
    // well-formed path one past the last.
    const std::string beyondLast = CollectionPath(parts, 4);
    std::string otherProduct = paths[1];
    // Node number and sequence still fit here; the wrong product id alone must be enough for a
    // refusal.
    otherProduct.replace(otherProduct.find("7a01"), 4, "7a09");
    for (const std::string& path :
         {beyondLast, otherProduct, std::string("hidraw0"), CollectionPath(PathParts{}, 0)}) {
        EXPECT_EQ(system.OpenQuery(path), nullptr) << path;
        EXPECT_EQ(system.OpenChannel(path, true), nullptr) << path;
    }
}

// Windows share modes hold per collection; so do the backend's locks.
TEST(LinuxEnumeration, ExclusiveOpensKeepOthersOffTheirOwnCollectionOnly)
{
    FakeSysfs sysfs;
    sysfs.Add(ControllerNode());
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 4u);

    // The second argument tells whether others may share the collection; false asks for it alone.
    std::shared_ptr<HidChannel> exclusive = system.OpenChannel(paths[2], false);
    ASSERT_NE(exclusive, nullptr);
    // While it is held alone, a shared open is turned away as well as another exclusive one.
    EXPECT_EQ(system.OpenChannel(paths[2], true), nullptr);
    EXPECT_EQ(system.OpenChannel(paths[2], false), nullptr);
    // Collections 1, 2 and 3 belong to the same hidraw node, so these opens would fail if the lock
    // covered the node. The channel stays in a variable so that it is still open during the checks
    // that follow.
    const std::shared_ptr<HidChannel> neighbour = system.OpenChannel(paths[3], false);
    EXPECT_NE(neighbour, nullptr);
    EXPECT_NE(system.OpenChannel(paths[1], true), nullptr);

    // Both shared channels must live until the exclusive attempt below, since it is their hold
    // that makes it fail.
    const std::shared_ptr<HidChannel> sharedA = system.OpenChannel(paths[0], true);
    const std::shared_ptr<HidChannel> sharedB = system.OpenChannel(paths[0], true);
    EXPECT_NE(sharedA, nullptr);
    EXPECT_NE(sharedB, nullptr);
    EXPECT_EQ(system.OpenChannel(paths[0], false), nullptr);

    // Closing gives the collection free, even while the object lives on.
    exclusive->Close();
    EXPECT_NE(system.OpenChannel(paths[2], false), nullptr);
}

TEST(LinuxEnumeration, MissingDeviceNodeCannotBeOpened)
{
    FakeSysfs sysfs;
    sysfs.Add(ControllerNode());
    // Just the file under dev goes; the sysfs side stays. That is enough for listing and queries,
    // while a channel needs the device node itself.
    std::filesystem::remove(sysfs.Root() / "dev/hidraw0");
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_NE(system.OpenQuery(paths[0]), nullptr);
    EXPECT_EQ(system.OpenChannel(paths[0], true), nullptr);
}

// Why an open failed is kept per path for the tool to tell; a later
// success forgets it, and so does the node's going.
TEST(LinuxEnumeration, TellsABusyCollectionFromAGoneNode)
{
    FakeSysfs sysfs;
    const FakeHidrawNode node = ControllerNode();
    sysfs.Add(node);
    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(system);
    ASSERT_EQ(paths.size(), 4u);
    // Failures and descriptions name the node by this path, not by the interface path used to ask
    // for them.
    const std::string devicePath = sysfs.DevRoot() + "/hidraw0";

    std::shared_ptr<HidChannel> exclusive = system.OpenChannel(paths[2], false);
    ASSERT_NE(exclusive, nullptr);
    // A success leaves no failure behind, so an empty answer also stands for a path that opened.
    EXPECT_FALSE(system.LastOpenFailure(paths[2]));
    EXPECT_EQ(system.OpenChannel(paths[2], true), nullptr);
    std::optional<OpenFailure> failure = system.LastOpenFailure(paths[2]);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, OpenError::Busy);
    EXPECT_EQ(failure->node, devicePath);
    EXPECT_EQ(OpenErrorText(*failure), "busy");
    exclusive->Close();
    // The channel is a temporary and closes at the end of the statement. Its success is what
    // clears the busy record, as the next line checks.
    EXPECT_NE(system.OpenChannel(paths[2], true), nullptr);
    EXPECT_FALSE(system.LastOpenFailure(paths[2]));

    // The sysfs entry stays, so the path is still known and the open fails at the device node.
    // This is also why Describe still answers below.
    std::filesystem::remove(devicePath);
    EXPECT_EQ(system.OpenChannel(paths[3], true), nullptr);
    failure = system.LastOpenFailure(paths[3]);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, OpenError::Gone);
    EXPECT_EQ(OpenErrorText(*failure), "gone");

    const std::optional<NodeDescription> description = system.Describe(paths[0]);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->node, devicePath);
    EXPECT_EQ(description->product, u"Touch Controller");
    EXPECT_EQ(description->serialNumber, u"KV-0001");

    sysfs.RemoveNode(node);
    // The listing is called for its effect: it is how the system learns that the node has left and
    // drops what it kept for its paths.
    Paths(system);
    EXPECT_FALSE(system.LastOpenFailure(paths[3]));
    EXPECT_FALSE(system.Describe(paths[0]));
}

// A plain user meets hidraw nodes of mode 0600: the collections are listed
// and queried from sysfs, and an open is refused for want of permission,
// which is not the node's being gone.
TEST(LinuxEnumeration, ANodeThisUserMayNotOpenIsPermissionDenied)
{
    FakeSysfs sysfs;
    sysfs.Add(ControllerNode());
    // The rest of the tree is opened to everyone so that the mode of the one device node is all
    // that stands in the way. Root would pass over file modes, hence the unprivileged run.
    testing::OpenTreeToEveryone(sysfs.Root());
    testing::MakeNodeUnopenable(sysfs.Root() / "dev/hidraw0");
    enum Outcome { kDenied = 0, kNoPaths, kOpened, kNoFailure, kOtherFailure };
    // A failed expectation inside a child process would not reach this test, so the lambda reports
    // by return value, with a code of its own for each way to go wrong. The system is created
    // inside, so the listing and the open both happen without privileges.
    const int outcome = testing::RunUnprivileged([&] {
        HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
        std::vector<std::string> paths;
        if (!system.ListPaths(paths) || paths.size() != 4 || !system.OpenQuery(paths[2]))
            return kNoPaths;
        if (system.OpenChannel(paths[2], true))
            return kOpened;
        const std::optional<OpenFailure> failure = system.LastOpenFailure(paths[2]);
        if (!failure)
            return kNoFailure;
        return failure->error == OpenError::PermissionDenied &&
                       failure->node == sysfs.DevRoot() + "/hidraw0" &&
                       OpenErrorText(*failure) == "permission denied"
                   ? kDenied
                   : kOtherFailure;
    });
    // Failing to drop privileges is checked first, since it says nothing about the backend.
    ASSERT_NE(outcome, testing::kCouldNotDropPrivileges) << "cannot run as an unprivileged user";
    EXPECT_EQ(outcome, kDenied);
}

// The core's enumeration over this backend finds a controller as it does
// on Windows: the "col03" pair, reply below input, feature and touch screen.
TEST(LinuxEnumeration, TheEnumerationFindsAControllerOnHidraw)
{
    FakeSysfs sysfs;
    // The screen takes node 0 and so path 0, which moves the controller's collections to paths 1
    // to 4. It has a touch screen usage too, but must not produce a second record.
    sysfs.Add(I2cTouchScreenNode(0, 1));
    sysfs.Add(ControllerNode(1, 2));
    auto system = std::make_shared<HidrawSystem>(sysfs.SysRoot(), sysfs.DevRoot());
    const std::vector<std::string> paths = Paths(*system);
    ASSERT_EQ(paths.size(), 5u);

    ControllerEnumerator enumerator(system);
    _DeviceInfo records[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(enumerator.FindControllers(records), 1);
    const _DeviceInfo& record = records[0];
    // The four paths follow the descriptor: col01 is the touch screen, col02 the feature
    // collection, col03 the reply and col04 the input. The device path repeats the reply path.
    EXPECT_EQ(FieldText(record.touchScreenPath), paths[1]);
    EXPECT_EQ(FieldText(record.featurePath), paths[2]);
    EXPECT_EQ(FieldText(record.replyPath), paths[3]);
    EXPECT_EQ(FieldText(record.inputPath), paths[4]);
    EXPECT_EQ(FieldText(record.devicePath), paths[3]);
    EXPECT_EQ(std::make_tuple(record.vendorId, record.productId, record.version),
              std::make_tuple(0xF0C0, 0x7A01, 0x0213));
    // Enumerating again must give the same result from nodes already read, so repeated scans cost
    // no further reads of unchanged devices.
    const std::uint64_t reads = system->NodeReads();
    EXPECT_EQ(enumerator.FindControllers(records), 1);
    EXPECT_EQ(system->NodeReads(), reads);
}

// Strings from sysfs reach the record as UTF-8, whole where they fit: text
// beyond Latin-1 is neither cut at its first such character nor mangled,
// and bytes that are not UTF-8 become U+FFFD.
TEST(LinuxEnumeration, DeviceStringsReachTheRecordAsUtf8)
{
    FakeSysfs sysfs;
    FakeHidrawNode node = ControllerNode();
    // The literal is split after \x89 because a hex escape runs on over hex digits, and the c of
    // "cran" would be taken into it.
    node.product = "\xC3\x89"
                   "cran tactile \xE8\xA7\xA6\xE6\x91\xB8";
    // The byte 0xFF cannot occur in UTF-8; it becomes the three bytes EF BF BD, while the text on
    // both sides is kept.
    node.manufacturer = "Kel\xFFvara";
    sysfs.Add(node);
    auto system = std::make_shared<HidrawSystem>(sysfs.SysRoot(), sysfs.DevRoot());
    ControllerEnumerator enumerator(system);
    _DeviceInfo records[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(enumerator.FindControllers(records), 1);

    HidDevice transport(system);
    ASSERT_TRUE(transport.Open(&records[0], true));
    // The record goes in before the two strings are read, and the expectations look at the
    // transport's own record afterwards, not at the array the enumerator filled.
    transport.SetRecord(records[0]);
    transport.ReadManufacturer();
    transport.ReadProduct();
    const _DeviceInfo held = transport.Record();
    EXPECT_EQ(FieldText(held.product), node.product);
    EXPECT_EQ(FieldText(held.manufacturer), "Kel\xEF\xBF\xBDvara");
}

// The third '#' token up to its last '&', whatever the case of the rest.
std::string InstancePart(const std::string& path)
{
    // From \\?\hid#vid_f0c1&pid_0001#7&2f1e9c3&0&0001#{...} this takes 7&2f1e9c3&0, the part that
    // the collections of one interface share. Case is kept, so two spellings would count as two
    // interfaces.
    const std::size_t second = path.find('#', path.find('#') + 1);
    const std::size_t third = path.find('#', second + 1);
    const std::string instance = path.substr(second + 1, third - second - 1);
    return instance.substr(0, instance.rfind('&'));
}

// Gives the hardware part, such as vid_f0c1&pid_0001&mi_00&col02, in lower case so that Windows
// paths compare equal to the backend's whatever their case. The argument is a copy because it is
// changed in place.
std::string SecondToken(std::string path)
{
    // The cast matters: std::tolower is undefined for negative values, which a plain char can
    // hold.
    for (char& c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t first = path.find('#');
    return path.substr(first + 1, path.find('#', first + 1) - first - 1);
}

// The real interfaces of windows-caps.json, each laid out as one node: the
// collections Windows showed under one interface come out as one group with
// Windows' lengths, colNN and collection index, and no two interfaces
// share a group.
TEST(LinuxEnumeration, RealInterfacesGroupAsOnWindows)
{
    // Collections with the same instance part form one interface. The map is ordered, so the same
    // data gives the interfaces the same node numbers on each run.
    std::map<std::string, std::vector<testing::WindowsCollection>> interfaces;
    for (testing::WindowsCollection& c : testing::LoadWindowsCollections())
        interfaces[InstancePart(c.path)].push_back(std::move(c));

    FakeSysfs sysfs;
    std::map<unsigned, std::vector<testing::WindowsCollection>> nodes;
    unsigned number = 0;
    for (auto& entry : interfaces) {
        std::vector<testing::WindowsCollection>& members = entry.second;
        // One member without descriptor bytes rules out the whole interface, since a node built
        // from the rest would have too few collections and shifted indexes.
        const bool complete = std::all_of(members.begin(), members.end(),
                                          [](const auto& m) { return !m.descriptor.empty(); });
        if (!complete)
            continue;
        // Descriptors are joined in this order, and the backend numbers collections as they appear
        // in the descriptor. Unsorted members would get indexes other than those Windows gave
        // them.
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return testing::WindowsCollectionIndex(a.path) <
                   testing::WindowsCollectionIndex(b.path);
        });
        FakeHidrawNode node;
        node.number = number;
        node.sequence = 0x100 + number;
        node.vendorId = members[0].vendorId;
        node.productId = members[0].productId;
        const std::string hardware = SecondToken(members[0].path);
        // The default interface number must go first, or interfaces without an mi_ part would gain
        // one. Where the part exists, its two digits are hex: &mi_0b gives 11.
        node.interfaceNumber.reset();
        if (const std::size_t mi = hardware.find("&mi_"); mi != std::string::npos)
            node.interfaceNumber =
                static_cast<std::uint8_t>(std::stoul(hardware.substr(mi + 4, 2), nullptr, 16));
        if (hardware.find("{00001124") != std::string::npos)
            node.bus = 0x0005; // Bluetooth
        // Either every member carries the interface's whole descriptor, or
        // each only its own collection's.
        const bool whole = std::all_of(members.begin(), members.end(), [&](const auto& m) {
            // Comparing with the first member tells the two forms apart. A whole descriptor is
            // then added once, because adding it for every member would multiply the collections;
            // partial ones are joined one after another.
            return m.descriptor == members[0].descriptor;
        });
        for (const auto& member : members) {
            const std::vector<std::uint8_t> bytes = testing::CleanDescriptor(member);
            node.descriptor.insert(node.descriptor.end(), bytes.begin(), bytes.end());
            if (whole)
                break;
        }
        sysfs.Add(node);
        // The number moves on only for interfaces that became nodes, so skipped ones leave no gap
        // and the map's keys are the hidraw numbers found again in the paths.
        nodes[number++] = members;
    }
    // 3 of the 13 interfaces come without descriptor bytes.
    ASSERT_EQ(nodes.size(), 10u);

    HidrawSystem system(sysfs.SysRoot(), sysfs.DevRoot());
    std::map<unsigned, std::vector<std::string>> pathsByNode;
    std::set<std::string> keys;
    for (const std::string& path : Paths(system)) {
        // The path gives back the node number, which ties a listed collection to the Windows
        // interface it was built from.
        const std::optional<CollectionAddress> address = ParseCollectionPath(path);
        ASSERT_TRUE(address.has_value()) << path;
        // Paths arrive in collection order within a node, so a position in this vector serves as
        // the collection index below.
        pathsByNode[address->nodeNumber].push_back(path);
        keys.insert(std::string(platform::interface_path::GroupKeyOf(path)));
    }
    // Two interfaces sharing a group would make the set smaller, and one interface split over
    // several groups would make it larger.
    EXPECT_EQ(keys.size(), nodes.size());

    for (const auto& [node, members] : nodes) {
        // A node missing from the listing gives an empty vector here, and the bound check below
        // then stops the test before anything is indexed.
        const std::vector<std::string>& paths = pathsByNode[node];
        for (const testing::WindowsCollection& member : members) {
            SCOPED_TRACE(member.name);
            const std::size_t index = testing::WindowsCollectionIndex(member.path);
            ASSERT_LT(index, paths.size());
            const std::string& path = paths[index];
            EXPECT_EQ(platform::interface_path::GroupKeyOf(path),
                      platform::interface_path::GroupKeyOf(paths[0]));
            EXPECT_EQ(testing::WindowsCollectionIndex(path), index);
            const std::optional<HidCaps> caps = CapsOf(system, path);
            ASSERT_TRUE(caps.has_value());
            EXPECT_EQ(CapsTuple(*caps), CapsTuple(member.caps));
            // On Windows the hardware part of a Bluetooth path carries a service GUID and so has
            // another form. For those members just the grouping, index and capabilities are
            // compared.
            if (member.path.find("{00001124") == std::string::npos) {
                EXPECT_EQ(SecondToken(path), SecondToken(member.path));
            }
        }
    }
}

} // namespace
} // namespace kelvara::platform::hidraw
