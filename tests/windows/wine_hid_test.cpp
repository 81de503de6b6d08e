// The Windows HID backend on the HID devices Wine itself presents: its
// virtual mouse and keyboard (vendor 845e). Real Windows has neither, so
// there every case is skipped; under Wine they must be found.
#include "discovery/enumeration.h"
#include "platform/interface_path.h"
#include "platform/windows/win_hid_system.h"
#include "platform/windows/win32_hid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvara::platform;
using Clock = std::chrono::steady_clock;

bool UnderWine()
{
    // Wine's ntdll exports wine_get_version and that of Windows does not, so the export's presence
    // tells them apart. The module is already loaded in the process, so no handle has to be freed.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct WineDevice {
    const char* name;
    // Matched twice: as hex digits in the interface path and against the attributes the device
    // reports.
    std::uint16_t productId;
    std::uint16_t usage; // on the generic desktop page
};
constexpr WineDevice kMouse{"mouse", 0x0001, 2};
constexpr WineDevice kKeyboard{"keyboard", 0x0002, 6};

// SetUp leaves the listed paths in paths_, and the helpers find and open devices from that list,
// so a test body works on the snapshot in which both devices were seen.
class WineHid : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!UnderWine())
            GTEST_SKIP() << "Wine's own HID devices exist only under Wine";
        // Wine's bus driver brings its devices up on its own time after the
        // prefix starts.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        // Lists at least once, then every 100 ms until both devices are there. Running out of time
        // is no failure here; the tests' own checks on the path or the channel then report the
        // missing device.
        do {
            ASSERT_TRUE(system_.ListPaths(paths_));
            if (!PathOf(kMouse).empty() && !PathOf(kKeyboard).empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < deadline);
    }

    // Gives the first listed path with the device's ids, or an empty string. For kKeyboard the
    // part searched for is "vid_845e&pid_0002"; the search is case-sensitive, so it relies on
    // lower-case paths.
    std::string PathOf(const WineDevice& device) const
    {
        char part[32];
        std::snprintf(part, sizeof part, "vid_845e&pid_%04x", device.productId);
        for (const std::string& path : paths_) {
            if (path.find(part) != std::string::npos)
                return path;
        }
        return {};
    }

    // The mouse opened for I/O, with its input report length.
    std::shared_ptr<HidChannel> OpenMouse(std::uint16_t& inputLength)
    {
        const std::string path = PathOf(kMouse);
        HidCaps caps;
        std::unique_ptr<HidQuery> query = system_.OpenQuery(path);
        // On failure inputLength keeps the caller's value, so callers check the channel before
        // they use the length.
        if (!query || !query->GetCaps(caps))
            return nullptr;
        inputLength = caps.inputReportLength;
        return system_.OpenChannel(path, true);
    }

    windows::WinHidSystem system_;
    std::vector<std::string> paths_;
};

TEST_F(WineHid, MouseAndKeyboardAreListedWithTheirAttributesAndCaps)
{
    for (const WineDevice& device : {kMouse, kKeyboard}) {
        SCOPED_TRACE(device.name);
        const std::string path = PathOf(device);
        ASSERT_FALSE(path.empty()) << "not among " << paths_.size() << " paths";
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(path.rfind(R"(\\?\hid#)", 0), 0u) << path;
        std::unique_ptr<HidQuery> query = system_.OpenQuery(path);
        ASSERT_NE(query, nullptr);
        HidAttributes attributes;
        ASSERT_TRUE(query->GetAttributes(attributes));
        EXPECT_EQ(attributes.vendorId, 0x845e);
        EXPECT_EQ(attributes.productId, device.productId);
        HidCaps caps;
        ASSERT_TRUE(query->GetCaps(caps));
        EXPECT_EQ(caps.usagePage, 1);
        EXPECT_EQ(caps.usage, device.usage);
        EXPECT_GT(caps.inputReportLength, 0);
    }
    // A well-formed path that names no device gives null instead of a query.
    EXPECT_EQ(system_.OpenQuery(R"(\\?\hid#vid_f0c1&pid_0000#none#{0})"), nullptr);
    // The explicit length of 3 keeps the embedded NUL, where a plain literal would end at "a".
    // Such a path has to be refused, not cut short.
    EXPECT_EQ(system_.OpenQuery(std::string("a\0b", 3)), nullptr);
}

TEST_F(WineHid, StringsComeFromTheDevice)
{
    std::uint16_t inputLength = 0;
    const std::shared_ptr<HidChannel> mouse = OpenMouse(inputLength);
    ASSERT_NE(mouse, nullptr);
    std::u16string product;
    ASSERT_TRUE(mouse->GetString(HidString::Product, product));
    EXPECT_EQ(product, u"Wine HID mouse");
}

TEST_F(WineHid, ReadsTimeOutAtTheirLimitAndRefuseShortBuffers)
{
    std::uint16_t inputLength = 0;
    const std::shared_ptr<HidChannel> mouse = OpenMouse(inputLength);
    ASSERT_NE(mouse, nullptr);
    // Keeps inputLength - 1 at one or more, so the short-buffer case below is not an empty buffer.
    ASSERT_GT(inputLength, 1);
    std::vector<std::uint8_t> buffer(inputLength);

    const Clock::time_point start = Clock::now();
    // Counts on the virtual mouse being idle, since a report arriving within the 100 ms would end
    // the read early.
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength, 100), kReadTimedOut);
    const auto waited = Clock::now() - start;
    // Ten milliseconds of slack for a timer that fires slightly early.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(3));

    // With no wait allowed, an empty queue counts as a time-out, not as a failure.
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength, kNoWait), kReadTimedOut);
    // A buffer shorter than the collection's reports never reaches the
    // driver, which would refuse it.
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength - 1, 100), kReadFailed);
    // The mouse has no output report.
    EXPECT_EQ(mouse->Write(buffer.data(), 1), -1);
    // After the time-outs the channel still reads.
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength, 10), kReadTimedOut);
}

// A read waiting without limit, ended from another thread.
int WaitingReadEndedBy(HidChannel& channel, std::uint16_t length, void (HidChannel::*end)())
{
    // Declared before the future, so it is destroyed after it: the future's destructor waits for
    // the thread that may still write here.
    std::vector<std::uint8_t> buffer(length);
    std::future<int> read = std::async(
        std::launch::async, [&] { return channel.Read(buffer.data(), length, kWaitForever); });
    // Lets the read get into its wait; ending it sooner would test a read that starts on an
    // already ended channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (channel.*end)();
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the waiting read did not end";
        // Without this, get() below would block for good on a read that `end` did not stop.
        channel.Close();
    }
    return read.get();
}

TEST_F(WineHid, CancelReadsEndsAWaitingReadAndEveryLaterOne)
{
    std::uint16_t inputLength = 0;
    const std::shared_ptr<HidChannel> mouse = OpenMouse(inputLength);
    ASSERT_NE(mouse, nullptr);
    // CancelReads has to reach a read that is already waiting; the read after it shows that the
    // cancellation stays in force.
    EXPECT_EQ(WaitingReadEndedBy(*mouse, inputLength, &HidChannel::CancelReads), kReadFailed);
    std::vector<std::uint8_t> buffer(inputLength);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength, 2000), kReadFailed);
    // The limit was 2000 ms, so a quick return shows that the read was refused and did not time
    // out.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    std::u16string product;
    EXPECT_TRUE(mouse->GetString(HidString::Product, product)) << "the channel stays open";
}

TEST_F(WineHid, CloseEndsAWaitingReadAndTheChannel)
{
    std::uint16_t inputLength = 0;
    const std::shared_ptr<HidChannel> mouse = OpenMouse(inputLength);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(WaitingReadEndedBy(*mouse, inputLength, &HidChannel::Close), kReadFailed);
    std::vector<std::uint8_t> buffer(inputLength);
    // An open, idle channel would answer kReadTimedOut here, so kReadFailed tells that the channel
    // is closed.
    EXPECT_EQ(mouse->Read(buffer.data(), inputLength, kNoWait), kReadFailed);
    std::u16string product;
    EXPECT_FALSE(mouse->GetString(HidString::Product, product));
    // A second Close has to be harmless.
    mouse->Close();
}

TEST_F(WineHid, NeitherDeviceIsAController)
{
    // Wine gives both devices one instance part, so their collections fall
    // into one group, which is no controller.
    const std::string mouse = PathOf(kMouse);
    const std::string keyboard = PathOf(kKeyboard);
    ASSERT_FALSE(mouse.empty());
    ASSERT_FALSE(keyboard.empty());
    // The equal keys are what puts two separate devices into one group, so ClassifyGroup is given
    // both paths together.
    EXPECT_EQ(interface_path::GroupKeyOf(mouse), interface_path::GroupKeyOf(keyboard));
    const kelvara::InterfaceGroup group = kelvara::ClassifyGroup(system_, {mouse, keyboard});
    EXPECT_EQ(group.mouseCount, 1);
    EXPECT_EQ(group.keyboardCount, 1);
    EXPECT_FALSE(kelvara::IsController(group));

    // The same answer is expected from the whole search, which works on a system object of its
    // own, not on the paths gathered in SetUp.
    kelvara::ControllerEnumerator enumerator(std::make_shared<windows::WinHidSystem>());
    _DeviceInfo found[KELVARA_MAX_DEVICES] = {};
    EXPECT_EQ(enumerator.FindControllers(found), 0);
}

} // namespace
