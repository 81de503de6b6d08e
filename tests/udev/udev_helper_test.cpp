// kelvara-udev-id over sysfs trees laid out in a temporary folder: which
// nodes it calls controllers, which arguments it refuses, and what the
// built helper prints for udev.
#include "controller_node.h"
#include "linux_descriptor_builder.h"
#include "linux_sysfs_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kelvara::udev {
namespace {

using testing::DescriptorBuilder;
using testing::FakeHidrawNode;
using testing::FakeSysfs;

// Appends one top-level collection with a single input report of four 8-bit values. The report id
// is a parameter because several collections in one descriptor need different ids.
DescriptorBuilder AddTopLevel(DescriptorBuilder builder, std::uint16_t page, std::uint16_t usage,
                              std::uint8_t id)
{
    return builder.UsagePage(page)
        .Usage(usage)
        .Collection()
        .ReportId(id)
        .ReportSize(8)
        .ReportCount(4)
        .Usage(0x30)
        .Input()
        .EndCollection();
}

// Each number packs a usage page in its high byte and a usage in its low byte: 0x0D04 splits into
// page 0x0D and usage 0x04. Report ids start at 1, since HID reserves 0, and the two vendor
// collections always come last.
std::vector<std::uint8_t> VendorPairWith(std::initializer_list<std::uint16_t> desktopOrDigitizer)
{
    DescriptorBuilder builder;
    std::uint8_t id = 1;
    for (std::uint16_t which : desktopOrDigitizer) {
        // 0x0D04 a touch screen, 0x0102 a mouse, 0x0106 a keyboard.
        builder = AddTopLevel(builder, static_cast<std::uint16_t>(which >> 8),
                              static_cast<std::uint16_t>(which & 0xFF), id++);
    }
    return builder.VendorCollection(0xFC, 64).VendorCollection(0xFD, 64).Bytes();
}

// The sequence differs from the node number on purpose of the arithmetic alone: node 0 gets
// sequence 1, so the two values are not equal within one node.
FakeHidrawNode NodeWith(unsigned number, std::vector<std::uint8_t> descriptor)
{
    FakeHidrawNode node;
    node.number = number;
    node.sequence = number + 1;
    node.descriptor = std::move(descriptor);
    return node;
}

std::string ClassEntry(const FakeSysfs& sysfs, unsigned number)
{
    return sysfs.SysRoot() + "/class/hidraw/" + FakeSysfs::Name(number);
}

// A node counts as a controller when it has two vendor collections and a single touch screen or
// mouse. The rows each break one part of that: a keyboard instead, two touch screens, one vendor
// collection, or none. A descriptor that cannot be parsed to its end is Unreadable, which is kept
// apart from NotController.
TEST(UdevHelper, CallsANodeAControllerByItsCollectionsOnly)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> descriptor;
        NodeVerdict verdict;
    };
    const Case cases[] = {
        {"touch controller", testing::TouchControllerDescriptor(), NodeVerdict::Controller},
        {"vendor pair and a mouse", VendorPairWith({0x0102}), NodeVerdict::Controller},
        {"vendor pair and a keyboard", VendorPairWith({0x0106}), NodeVerdict::NotController},
        {"vendor pair, two touch screens", VendorPairWith({0x0D04, 0x0D04}),
         NodeVerdict::NotController},
        {"one vendor collection and a touch screen",
         AddTopLevel(DescriptorBuilder().VendorCollection(0xFC, 64), 0x0D, 0x04, 1).Bytes(),
         NodeVerdict::NotController},
        {"a plain touch screen", AddTopLevel(DescriptorBuilder(), 0x0D, 0x04, 1).Bytes(),
         NodeVerdict::NotController},
        {"a collection left open", DescriptorBuilder().UsagePage(0x0D).Collection().Bytes(),
         NodeVerdict::Unreadable},
    };
    FakeSysfs sysfs;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        // All cases share one tree, so each gets its own node number and leaves the earlier nodes
        // in place.
        sysfs.Add(NodeWith(i, cases[i].descriptor));
        EXPECT_EQ(ClassifyHidrawNode(sysfs.SysRoot(), FakeSysfs::Name(i)), cases[i].verdict)
            << cases[i].what;
    }
    // A node that does not exist is Unreadable too, not a device judged to be something else.
    EXPECT_EQ(ClassifyHidrawNode(sysfs.SysRoot(), "hidraw99"), NodeVerdict::Unreadable);
}

// udev hands over the node's sysfs folder; only that very folder, inside
// the tree, names a node.
TEST(UdevHelper, TakesOnlyANodeFolderInsideSysfs)
{
    FakeSysfs sysfs;
    sysfs.Add(NodeWith(0, testing::TouchControllerDescriptor()));
    const std::string entry = ClassEntry(sysfs, 0);
    // A folder named like a node, elsewhere in the tree and outside it.
    std::filesystem::create_directories(sysfs.Root() / "sys/devices/stray/hidraw0");
    std::filesystem::create_directories(sysfs.Root() / "outside/hidraw0");
    // A path through this link begins with the sysfs root as text but resolves outside it, so
    // comparing prefixes without resolving links would let it in.
    std::filesystem::create_directory_symlink(sysfs.Root() / "outside",
                                              sysfs.Root() / "sys/devices/link");
    const std::string root = sysfs.SysRoot();
    // Three spellings lead to the same name: the class entry itself, a path with .. that resolves
    // to it, and the bare node name.
    EXPECT_EQ(HidrawNodeName(root, entry), "hidraw0");
    EXPECT_EQ(HidrawNodeName(root, root + "/class/hidraw/../hidraw/hidraw0"), "hidraw0");
    EXPECT_EQ(HidrawNodeName(root, "hidraw0"), "hidraw0");
    // The refused values include a real folder in the wrong place, a node that was never added, a
    // number with a leading zero, trailing text, and an empty string. The last one is longer than
    // Linux's 4096-byte path limit, so resolving it fails.
    for (const std::string& refused :
         {root + "/devices/stray/hidraw0", root + "/devices/link/hidraw0",
          (sysfs.Root() / "outside/hidraw0").string(), root + "/class/hidraw/hidraw1",
          std::string("hidraw"), std::string("hidraw01"), std::string("hidraw0 x"),
          std::string("../hidraw0"), std::string("/etc/passwd"), std::string(),
          "/" + std::string(5000, 'a') + "/hidraw0"}) {
        EXPECT_FALSE(HidrawNodeName(root, refused)) << refused;
    }
}

// A node whose device link leaves the tree is not read.
TEST(UdevHelper, ReadsNoDescriptorFromOutsideTheTree)
{
    FakeSysfs sysfs;
    const FakeHidrawNode node = NodeWith(0, testing::TouchControllerDescriptor());
    const std::filesystem::path hid = sysfs.Add(node);
    const std::filesystem::path outside = sysfs.Root() / "outside";
    // The copy outside is complete and holds a valid controller descriptor, so only its location
    // can be the reason for the Unreadable verdict.
    std::filesystem::copy(hid, outside, std::filesystem::copy_options::recursive);
    const std::filesystem::path link = ClassEntry(sysfs, 0) + "/device";
    // remove deletes the link itself and not the folder it points to, which frees the name for the
    // new link.
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(outside, link);
    EXPECT_EQ(ClassifyHidrawNode(sysfs.SysRoot(), "hidraw0"), NodeVerdict::Unreadable);
}

// status is the helper's exit code, or -1 when it did not exit normally, for example when a signal
// killed it.
struct HelperRun {
    int status = -1;
    std::string out;
};

// Runs the built helper as udev would, as a separate process, with its standard output sent to a
// file in the temporary tree. The parent reads the file only after the child has ended, so the
// text is complete.
HelperRun RunHelper(const FakeSysfs& sysfs, const std::string& node)
{
    const std::filesystem::path out = sysfs.Root() / "helper-out";
    const pid_t child = ::fork();
    if (child == 0) {
        // Runs in one tree reuse this file. Without O_TRUNC the output of an earlier run would
        // show up in a later one that prints nothing.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves through _exit so that it does not run the test program's exit handlers
        // or flush its copied output buffers a second time. Codes 98 and 99 differ from the 0 and
        // 2 that the tests expect, so a failed setup is not taken for the helper's answer.
        if (fd < 0 || ::dup2(fd, 1) < 0)
            ::_exit(98);
        const std::string root = sysfs.SysRoot();
        ::execl(KELVARA_UDEV_HELPER, KELVARA_UDEV_HELPER, "--sysfs-root", root.c_str(),
                node.c_str(), static_cast<char*>(nullptr));
        ::_exit(99);
    }
    int status = 0;
    // A signal can interrupt waitpid before the child has ended, so the call is repeated.
    while (child > 0 && ::waitpid(child, &status, 0) < 0) {
    }
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Exit code 0 means the node was read, whatever it is; the printed KEY=value line alone marks a
// controller. A refused path or a node that is not there, such as number 7, gives 2 and no
// property.
TEST(UdevHelper, PrintsThePropertyForAControllerAndNothingElse)
{
    FakeSysfs sysfs;
    sysfs.Add(NodeWith(0, testing::TouchControllerDescriptor()));
    sysfs.Add(NodeWith(1, VendorPairWith({0x0106})));
    const HelperRun controller = RunHelper(sysfs, ClassEntry(sysfs, 0));
    EXPECT_EQ(controller.status, 0);
    EXPECT_EQ(controller.out, "KELVARA_CONTROLLER=1\n");
    const HelperRun other = RunHelper(sysfs, ClassEntry(sysfs, 1));
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "");
    const HelperRun refused = RunHelper(sysfs, "/etc/passwd");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(RunHelper(sysfs, ClassEntry(sysfs, 7)).status, 2);
}

} // namespace
} // namespace kelvara::udev
