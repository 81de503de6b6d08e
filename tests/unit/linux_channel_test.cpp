// The hidraw channel on real kernel descriptors: a SOCK_SEQPACKET socket
// pair keeps report boundaries and supports poll, so its one end stands in
// for a hidraw node and the other for the device.
#include "platform/linux/hidraw_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace kelvara::platform::hidraw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t kOwnId = 0xFC;
constexpr std::uint8_t kOtherId = 0xFD;

ChannelFormat Numbered(std::uint16_t length = 64)
{
    ChannelFormat format;
    format.numbered = true;
    format.inputReportLength = length;
    format.inputIds.Add(kOwnId);
    return format;
}

ChannelFormat Unnumbered(std::uint16_t length)
{
    ChannelFormat format;
    format.inputReportLength = length;
    format.inputIds.Add(0);
    return format;
}

Bytes Report(std::uint8_t id, std::size_t size, std::uint8_t fill = 0x11)
{
    Bytes report(size, fill);
    report[0] = id;
    return report;
}

class LinuxChannel : public ::testing::Test {
protected:
    void Open(ChannelFormat format, DeviceStrings strings = {})
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        device_ = ends[1];
        channel_ = HidrawChannel::Create(ends[0], std::move(format), std::move(strings));
        ASSERT_NE(channel_, nullptr);
    }

    void TearDown() override
    {
        channel_.reset();
        if (device_ >= 0)
            ::close(device_);
    }

    void Send(const Bytes& report) const
    {
        ASSERT_EQ(::send(device_, report.data(), report.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(report.size()));
    }

    // What the channel wrote, as the device got it; empty after 2 s.
    Bytes Received() const
    {
        pollfd wait = {device_, POLLIN, 0};
        if (::poll(&wait, 1, 2000) != 1)
            return {};
        Bytes report(1024);
        const ssize_t got = ::recv(device_, report.data(), report.size(), 0);
        report.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return report;
    }

    // The channel's end of the pair is closed: the device sees it hang up.
    bool NodeClosed() const
    {
        pollfd wait = {device_, POLLIN, 0};
        return ::poll(&wait, 1, 2000) == 1 && (wait.revents & POLLHUP) != 0;
    }

    int Read(Bytes& out, int timeoutMs = kWaitForever)
    {
        out.assign(64, 0xEE);
        return channel_->Read(out.data(), static_cast<int>(out.size()), timeoutMs);
    }

    int device_ = -1;
    std::shared_ptr<HidrawChannel> channel_;
};

TEST_F(LinuxChannel, KeepsOnlyItsCollectionsReportsPaddedToTheirLength)
{
    Open(Numbered());
    Send(Report(kOtherId, 64));
    Send(Report(kOwnId, 10, 0x22));
    Send(Report(0x01, 8));
    Send(Report(kOwnId, 80, 0x33));

    Bytes got;
    ASSERT_EQ(Read(got), 64);
    Bytes expected = Report(kOwnId, 10, 0x22);
    expected.resize(64, 0x00);
    EXPECT_EQ(got, expected);

    // Longer than declared: what the collection's reports hold, no more.
    ASSERT_EQ(Read(got), 64);
    EXPECT_EQ(got, Report(kOwnId, 64, 0x33));
    EXPECT_EQ(Read(got, kNoWait), kReadTimedOut);
}

TEST_F(LinuxChannel, ReportsOfAnUnnumberedDeviceGetAZeroIdentifierByte)
{
    Open(Unnumbered(8));
    Send({0x01, 0x02, 0x03});
    Bytes got;
    ASSERT_EQ(Read(got), 8);
    got.resize(8);
    EXPECT_EQ(got, (Bytes{0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00}));

    Send(Bytes(20, 0x44));
    ASSERT_EQ(Read(got), 8);
    got.resize(8);
    EXPECT_EQ(got, (Bytes{0x00, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}));
}

TEST_F(LinuxChannel, ReadsTimeOutAndTakeWhatHasArrived)
{
    Open(Numbered());
    Bytes got;
    EXPECT_EQ(Read(got, kNoWait), kReadTimedOut);

    // Reports of other collections do not end the wait.
    Send(Report(kOtherId, 64));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(got, 30), kReadTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // Without waiting, a report of its own behind other ones is found.
    Send(Report(kOtherId, 64));
    Send(Report(kOtherId, 64));
    Send(Report(kOwnId, 64));
    EXPECT_EQ(Read(got, kNoWait), 64);

    // A report that comes while the read waits ends the wait.
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        Send(Report(kOwnId, 64, 0x55));
    });
    EXPECT_EQ(Read(got, 10000), 64);
    EXPECT_EQ(got, Report(kOwnId, 64, 0x55));
    late.join();
}

TEST_F(LinuxChannel, CloseWakesAWaitingReadAndEndsAllIo)
{
    Open(Numbered());
    std::atomic<bool> started{false};
    auto reader = std::async(std::launch::async, [&] {
        Bytes got(64);
        started = true;
        return channel_->Read(got.data(), 64, kWaitForever);
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    // The one reader a channel allows is busy.
    Bytes second(64);
    EXPECT_EQ(channel_->Read(second.data(), 64, kNoWait), kReadFailed);

    channel_->Close();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), kReadFailed);
    // Once no read is left in it, the node is closed although the object lives.
    EXPECT_TRUE(NodeClosed());

    Bytes got;
    EXPECT_EQ(Read(got, kNoWait), kReadFailed);
    EXPECT_EQ(channel_->Write(Report(kOwnId, 64).data(), 64), -1);
    std::u16string text;
    EXPECT_FALSE(channel_->GetString(HidString::Product, text));
    channel_->Close();
}

TEST_F(LinuxChannel, CancelledReadsFailWhileWritesGoOn)
{
    Open(Numbered());
    auto reader = std::async(std::launch::async, [&] {
        Bytes got(64);
        return channel_->Read(got.data(), 64, kWaitForever);
    });
    std::this_thread::sleep_for(20ms);
    channel_->CancelReads();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), kReadFailed);

    Send(Report(kOwnId, 64));
    Bytes got;
    EXPECT_EQ(Read(got, kNoWait), kReadFailed);
    const Bytes command = Report(kOwnId, 64, 0x66);
    EXPECT_EQ(channel_->Write(command.data(), 64), 64);
    EXPECT_EQ(Received(), command);
}

TEST_F(LinuxChannel, APeerThatHangsUpEndsReadsAfterWhatItSent)
{
    Open(Numbered());
    Send(Report(kOwnId, 64, 0x77));
    ::close(device_);
    device_ = -1;
    Bytes got;
    EXPECT_EQ(Read(got), 64);
    EXPECT_EQ(got, Report(kOwnId, 64, 0x77));
    EXPECT_EQ(Read(got), kReadFailed);
    EXPECT_EQ(Read(got, 1000), kReadFailed);
}

TEST_F(LinuxChannel, WritesGoToTheNodeAsGiven)
{
    Open(Unnumbered(4));
    // hidraw takes the leading 0 of an unnumbered device and leaves it off
    // the wire itself.
    const Bytes unnumbered = {0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(channel_->Write(unnumbered.data(), 4), 4);
    EXPECT_EQ(Received(), unnumbered);
    const Bytes numbered = Report(kOwnId, 64, 0x12);
    EXPECT_EQ(channel_->Write(numbered.data(), 64), 64);
    EXPECT_EQ(Received(), numbered);

    EXPECT_EQ(channel_->Write(nullptr, 4), -1);
    EXPECT_EQ(channel_->Write(unnumbered.data(), 0), -1);
    EXPECT_EQ(channel_->Write(unnumbered.data(), -4), -1);
}

TEST_F(LinuxChannel, RefusesBadReadsWithoutLosingAReport)
{
    Open(Numbered());
    Send(Report(kOwnId, 64, 0x21));
    Bytes small(63);
    EXPECT_EQ(channel_->Read(small.data(), 63, kNoWait), kReadFailed);
    EXPECT_EQ(channel_->Read(nullptr, 64, kNoWait), kReadFailed);
    Bytes got(64);
    EXPECT_EQ(channel_->Read(got.data(), -1, kNoWait), kReadFailed);
    EXPECT_EQ(channel_->Read(got.data(), 64, -2), kReadFailed);
    EXPECT_EQ(Read(got, kNoWait), 64);
    EXPECT_EQ(got, Report(kOwnId, 64, 0x21));
}

TEST_F(LinuxChannel, ACollectionWithoutInputReportsDeliversNone)
{
    ChannelFormat outputOnly;
    outputOnly.numbered = true;
    Open(outputOnly);
    Send(Report(kOwnId, 64));
    Bytes got;
    EXPECT_EQ(Read(got, kWaitForever), kReadFailed);
}

TEST_F(LinuxChannel, FeatureRequestsCheckTheirArguments)
{
    Open(Numbered());
    std::uint8_t feature[5] = {0x02};
    // Not a hidraw node: the kernel refuses the request.
    EXPECT_FALSE(channel_->GetFeature(feature, 5));
    EXPECT_FALSE(channel_->SetFeature(feature, 5));
    EXPECT_FALSE(channel_->GetFeature(nullptr, 5));
    EXPECT_FALSE(channel_->SetFeature(nullptr, 5));
    EXPECT_FALSE(channel_->GetFeature(feature, 0));
    EXPECT_FALSE(channel_->SetFeature(feature, -1));
    std::vector<std::uint8_t> huge(1 << 14);
    EXPECT_FALSE(channel_->GetFeature(huge.data(), static_cast<int>(huge.size())));
}

TEST_F(LinuxChannel, GivesTheStringsItWasOpenedWith)
{
    Open(Numbered(), DeviceStrings{u"Kelvara", u"Touch Controller", std::nullopt});
    std::u16string text;
    ASSERT_TRUE(channel_->GetString(HidString::Manufacturer, text));
    EXPECT_EQ(text, u"Kelvara");
    ASSERT_TRUE(channel_->GetString(HidString::Product, text));
    EXPECT_EQ(text, u"Touch Controller");
    EXPECT_FALSE(channel_->GetString(HidString::SerialNumber, text));
}

// A firmware echoing every command as a reply, a reader and a writer on
// their own threads, and a close in the middle of it all.
TEST_F(LinuxChannel, OneReaderAndOneWriterRunTogetherUntilClosed)
{
    Open(Numbered());
    constexpr int kRounds = 200;
    std::thread firmware([&] {
        for (int i = 0; i < kRounds; ++i) {
            const Bytes command = Received();
            if (command.empty())
                return;
            Send(command);
        }
    });
    std::atomic<int> replies{0};
    std::thread reader([&] {
        Bytes got(64);
        while (channel_->Read(got.data(), 64, kWaitForever) == 64)
            ++replies;
    });
    for (int i = 0; i < kRounds; ++i) {
        Bytes command = Report(kOwnId, 64, static_cast<std::uint8_t>(i));
        ASSERT_EQ(channel_->Write(command.data(), 64), 64);
    }
    firmware.join();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (replies < kRounds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(replies, kRounds);
    channel_->Close();
    reader.join();
}

} // namespace
} // namespace kelvara::platform::hidraw

namespace kelvara::platform::hidraw {
namespace {

// A hidraw node whose device has left reads EIO; the master side of a
// pseudo-terminal does the same once its other side is closed. Such a
// channel says the device is gone (so that the library lets the controller
// go), not just that the read failed; a cancelled read says nothing of it.
TEST(LinuxChannelGone, ANodeThatReadsEioIsGone)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int other = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const std::shared_ptr<HidrawChannel> channel = HidrawChannel::Create(master, Numbered(), {});
    ASSERT_NE(channel, nullptr);
    Bytes got(64);
    EXPECT_EQ(channel->Read(got.data(), 64, kNoWait), kReadTimedOut);

    ::close(other);
    EXPECT_EQ(channel->Read(got.data(), 64, 1000), kReadGone);
    EXPECT_EQ(channel->Read(got.data(), 64, kNoWait), kReadGone);
    channel->CancelReads();
    EXPECT_EQ(channel->Read(got.data(), 64, kNoWait), kReadFailed);
}

} // namespace
} // namespace kelvara::platform::hidraw
