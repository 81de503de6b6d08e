// The built kelvara tool over a sysfs and /dev laid out in a temporary
// folder: the node names it shows and accepts, and what it says of a node
// the user may not open.
#include "linux_descriptor_builder.h"
#include "linux_sysfs_tree.h"
#include "unprivileged_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kelvara::testing::FakeHidrawNode;
using kelvara::testing::FakeSysfs;

// The status stays -1 until a run has filled it in, so it cannot pass for a successful exit.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, so a lost output shows up in the checks on its
// contents.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the real program in a child process. SetUp lays out one node in a temporary tree, Tool
// points the program at that tree and collects its exit status and both output streams, and the
// tests compare texts. GoogleTest builds a new fixture for each test, so changes to the node do
// not carry over.
class ToolOverHidraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHidrawNode node;
        node.number = 0;
        node.sequence = 3;
        node.manufacturer = "Kelvara";
        node.product = "\xc3\x89"
                       "cran tactile \xe8\xa7\xa6\xe6\x91\xb8";
        node.serial = "KV-0042";
        node.descriptor = kelvara::testing::TouchControllerDescriptor();
        sysfs.Add(node);
        kelvara::testing::OpenTreeToEveryone(sysfs.Root());
    }

    std::string Node() const { return sysfs.DevRoot() + "/hidraw0"; }

    // The tool with `args`, as this user or as one without privileges.
    ToolRun Tool(const std::vector<std::string>& args, bool unprivileged)
    {
        // The options for the whole tool go first and the command with its own arguments is
        // appended after them. The first element doubles as the path that execv runs.
        std::vector<std::string> argv = {KELVARA_TOOL, "--hidraw-root", sysfs.Root().string(),
                                         "--timeout", "5"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::filesystem::path out = sysfs.Root() / "out";
        const std::filesystem::path err = sysfs.Root() / "err";
        // Made here: the unprivileged child may not create files in the tree.
        for (const std::filesystem::path& file : {out, err}) {
            FakeSysfs::WriteText(file, "");
            ::chmod(file.c_str(), 0666);
        }
        // Runs in the child. Output goes to files, so the parent needs no pipes to drain. 98 means
        // the redirection failed and 99 that the program could not be started; both differ from
        // the 0 and 1 that the tests expect of the tool.
        const auto start = [&] {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_TRUNC);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_TRUNC);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
                return 98;
            // execv wants an array of writable pointers ending in a null one. They point into the
            // strings of argv, which must not change from here on.
            std::vector<char*> pointers;
            for (std::string& arg : argv)
                pointers.push_back(arg.data());
            pointers.push_back(nullptr);
            ::execv(pointers[0], pointers.data());
            return 99;
        };
        ToolRun run;
        // The output files are read after the child has run, since before that they hold nothing
        // or just a part.
        run.status = kelvara::testing::RunInChild(start, unprivileged);
        run.out = Slurp(out);
        run.err = Slurp(err);
        return run;
    }

    FakeSysfs sysfs;
};

TEST_F(ToolOverHidraw, ANodeTheUserMayNotOpenIsNamedWithWhyAndWhatSysfsTells)
{
    kelvara::testing::MakeNodeUnopenable(Node());
    const std::string denied = "kelvara: cannot open " + Node() + ": permission denied";
    // No selector, the node's path and the serial number must all lead to the same message, so the
    // controller has to be found without opening its node.
    for (const std::string& selector : {std::string(), Node(), std::string("serial:KV-0042")}) {
        std::vector<std::string> info = {"info"};
        // An empty string would be passed on as a real argument, so it is left out to mean "no
        // selector".
        if (!selector.empty())
            info.push_back(selector);
        const ToolRun run = Tool(info, true);
        // Stops here if the child could not give up its privileges, since the status would then
        // say nothing about the tool.
        ASSERT_NE(run.status, kelvara::testing::kCouldNotDropPrivileges)
            << "cannot run as an unprivileged user";
        EXPECT_EQ(run.status, 1) << selector << run.err;
        EXPECT_NE(run.err.find(denied), std::string::npos) << selector << run.err;
        // A refused open must not also be reported as a controller that failed to answer.
        EXPECT_EQ(run.err.find("did not answer"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("\xc3\x89"
                               "cran tactile \xe8\xa7\xa6\xe6\x91\xb8"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("KV-0042"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("node               " + Node()), std::string::npos) << run.out;
    }

    // The list still prints the controller on standard output, but exits with 1 and gives the
    // reason on standard error.
    const ToolRun list = Tool({"list"}, true);
    EXPECT_EQ(list.status, 1) << list.err;
    // The text ends at the start of the device path, so the rest of the path is not compared.
    EXPECT_NE(list.out.find("\"\xc3\x89"
                            "cran tactile \xe8\xa7\xa6\xe6\x91\xb8\" points 32 "
                            "width-data off " +
                            Node() + " \\\\?\\hid#"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.err.find(denied), std::string::npos) << list.err;
    // Watching every controller goes on, after saying which cannot be heard.
    const ToolRun monitor = Tool({"monitor", "--seconds", "0.2"}, true);
    // Unlike the commands above, monitor ends with 0 after its 0.2 seconds: a controller it cannot
    // hear is a message, not a failure.
    EXPECT_EQ(monitor.status, 0) << monitor.err;
    EXPECT_NE(
        monitor.err.find("kelvara: controller 0: cannot open " + Node() + ": permission denied"),
        std::string::npos)
        << monitor.err;
    // Commands that need the controller stop at the node.
    const ToolRun get = Tool({"get", "touch"}, true);
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find(denied), std::string::npos) << get.err;
}

// The node is left as SetUp made it and the tool runs as the current user, so opening it succeeds
// and the status is 0. The text form shows the node just before the path.
TEST_F(ToolOverHidraw, AnOpenedNodeIsShownBesideThePath)
{
    const ToolRun text = Tool({"list"}, false);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(" width-data off " + Node() + " \\\\?\\hid#"), std::string::npos)
        << text.out;
    // --json belongs to the tool as a whole, so it stands before the command. The node then has a
    // key of its own, and the product name stays readable UTF-8.
    const ToolRun json = Tool({"--json", "list"}, false);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"node\":\"" + Node() + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"product\":\"\xc3\x89"
                            "cran tactile \xe8\xa7\xa6\xe6\x91\xb8\""),
              std::string::npos)
        << json.out;
}

} // namespace
