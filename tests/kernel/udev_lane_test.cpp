// kelvara-udev-id's verdict and the open errors of the Linux backend on a
// real kernel: nodes that uhid controllers make, as udev and a plain user
// meet them. Runs inside the kernel lane's guest, one process per case.
#include "controller_node.h"
#include "lane_support.h"

#include "platform/linux/hidraw_system.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

using kelvara::lane::ControllerOptions;
using kelvara::lane::WaitForNode;
namespace hidraw = kelvara::platform::hidraw;
namespace sim = kelvara::sim;
namespace udev = kelvara::udev;

// The node's own folder, as udev names it with %S%p.
std::string SysfsFolder(const std::string& node)
{
    char resolved[PATH_MAX];
    const std::string entry = "/sys/class/hidraw/" + node;
    return ::realpath(entry.c_str(), resolved) != nullptr ? resolved : std::string();
}

TEST(KernelUdev, TheHelperCallsAUhidControllerAControllerFromItsSysfsFolder)
{
    sim::UhidController controller(ControllerOptions("KV-UDEV-1"));
    const std::string node = WaitForNode("KV-UDEV-1");
    ASSERT_FALSE(node.empty());
    const std::string folder = SysfsFolder(node);
    ASSERT_EQ(folder.rfind("/sys/devices/", 0), 0u) << folder;
    EXPECT_EQ(udev::HidrawNodeName("/sys", folder), node);
    EXPECT_EQ(udev::ClassifyHidrawNode("/sys", node), udev::NodeVerdict::Controller);
}

TEST(KernelUdev, ADeviceWithOneVendorCollectionIsNoController)
{
    sim::UhidOptions options = ControllerOptions("KV-UDEV-2");
    // The touch screen and the command collection only.
    options.descriptor = sim::BuildUhidDescriptor(
        [] {
            sim::DeviceDescription shown = sim::TouchControllerLayout();
            shown.collections = {shown.collections[0], shown.collections[sim::kReplyCollection]};
            return shown;
        }(),
        {sim::ControllerReportIds()[0], sim::ControllerReportIds()[sim::kReplyCollection]});
    options.descriptor.reportCollections = {
        {sim::ControllerReportIds()[0], 0},
        {sim::ControllerReportIds()[sim::kReplyCollection], sim::kReplyCollection}};
    sim::UhidController device(options);
    const std::string node = WaitForNode("KV-UDEV-2");
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(udev::ClassifyHidrawNode("/sys", node), udev::NodeVerdict::NotController);
}

// The kernel makes hidraw nodes root's, mode 0600: a plain user lists and
// queries the controller from sysfs, and is refused the node itself for
// want of permission.
TEST(KernelUdev, APlainUserIsRefusedTheRealNodeForWantOfPermission)
{
    sim::UhidController controller(ControllerOptions("KV-UDEV-3"));
    const std::string node = WaitForNode("KV-UDEV-3");
    ASSERT_FALSE(node.empty());
    ASSERT_EQ(::geteuid(), 0u) << "the guest runs its cases as root";
    enum Outcome { kDenied = 0, kNoPaths, kOpened, kOtherFailure, kCouldNotDrop };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(kCouldNotDrop);
        hidraw::HidrawSystem system("/sys", "/dev");
        std::vector<std::string> paths;
        std::string path;
        if (system.ListPaths(paths)) {
            for (const std::string& candidate : paths) {
                const auto description = system.Describe(candidate);
                if (description && description->node == "/dev/" + node)
                    path = candidate;
            }
        }
        if (path.empty() || !system.OpenQuery(path))
            ::_exit(kNoPaths);
        if (system.OpenChannel(path, true))
            ::_exit(kOpened);
        const auto failure = system.LastOpenFailure(path);
        ::_exit(failure && failure->error == hidraw::OpenError::PermissionDenied ? kDenied
                                                                                 : kOtherFailure);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kDenied);
}

} // namespace
