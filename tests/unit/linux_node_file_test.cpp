// One file per hidraw node shared by the channels of its collections, on a
// socket pair standing in for the node (and /dev/zero for an endless one).
#include "platform/linux/hidraw_channel.h"
#include "platform/linux/node_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelvara::platform::hidraw {
namespace {

using Bytes = std::vector<std::uint8_t>;

ChannelFormat Numbered(std::uint8_t id, std::uint16_t length = 64)
{
    ChannelFormat format;
    format.numbered = true;
    format.inputReportLength = length;
    format.inputIds.Add(id);
    return format;
}

class SharedNode : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        device_ = ends[1];
        file_ = NodeFile::Create(ends[0], true, 64, false);
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override { ::close(device_); }

    std::shared_ptr<HidrawChannel> Channel(std::size_t collection, std::uint8_t id)
    {
        return HidrawChannel::Join(file_, collection, true, Numbered(id), {});
    }

    void Send(std::uint8_t id, std::uint8_t fill = 0x11) const
    {
        Bytes report(64, fill);
        report[0] = id;
        ASSERT_EQ(::send(device_, report.data(), report.size(), MSG_NOSIGNAL), 64);
    }

    int device_ = -1;
    std::shared_ptr<NodeFile> file_;
};

TEST_F(SharedNode, EachReportIsReadOnceAndGoesToItsCollectionsChannel)
{
    auto reply = Channel(2, 0xFC);
    auto input = Channel(3, 0xFD);
    ASSERT_TRUE(reply && input);
    Bytes got(64);
    std::thread replyReader([&] {
        Bytes buffer(64);
        EXPECT_EQ(reply->Read(buffer.data(), 64, kWaitForever), 64);
        EXPECT_EQ(buffer[0], 0xFC);
        EXPECT_EQ(buffer[1], 0x22);
    });
    Send(0xFD, 0x01);
    Send(0xFD, 0x02);
    Send(0xFC, 0x22);
    for (std::uint8_t fill : {0x01, 0x02}) {
        ASSERT_EQ(input->Read(got.data(), 64, 2000), 64);
        EXPECT_EQ(got[0], 0xFD);
        EXPECT_EQ(got[1], fill);
    }
    replyReader.join();
    EXPECT_EQ(file_->ReportsRead(), 3u);
    // A read that must not wait still takes what has arrived.
    Send(0xFC, 0x33);
    EXPECT_EQ(reply->Read(got.data(), 64, kNoWait), 64);
    EXPECT_EQ(input->Read(got.data(), 64, kNoWait), kReadTimedOut);
}

TEST_F(SharedNode, ClosingOneChannelLeavesTheOthersReading)
{
    auto reply = Channel(2, 0xFC);
    auto input = Channel(3, 0xFD);
    std::thread waiting([&] {
        Bytes buffer(64);
        EXPECT_EQ(reply->Read(buffer.data(), 64, kWaitForever), kReadFailed);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply->Close();
    waiting.join();
    Send(0xFD);
    Bytes got(64);
    EXPECT_EQ(input->Read(got.data(), 64, 2000), 64);
    EXPECT_FALSE(file_->Closed());
    input->Close();
    EXPECT_TRUE(file_->Closed());
}

// While the leader waits in the file nothing needs looking at: a device that
// sends nothing wakes no other waiting channel (each such wake is a thread
// woken for nothing, ten times a second per channel), and either still gets
// its report at once.
TEST_F(SharedNode, AWaitingChannelSleepsWhileTheLeaderWaitsInTheFile)
{
    ReportIdSet inputIds;
    inputIds.Add(0xFD);
    ReportIdSet replyIds;
    replyIds.Add(0xFC);
    const auto input = file_->Join(3, inputIds, false);
    const auto reply = file_->Join(2, replyIds, false);
    ASSERT_TRUE(input && reply);
    const auto readOne = [&](NodeFile::Member& member, std::uint8_t id) {
        QueuedReport out;
        EXPECT_EQ(file_->Read(member, kWaitForever, out), NodeFile::ReadResult::Report);
        ASSERT_FALSE(out.bytes.empty());
        EXPECT_EQ(out.bytes[0], id);
    };
    std::thread leader([&] { readOne(*input, 0xFD); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread waiter([&] { readOne(*reply, 0xFC); });
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(file_->Wakeups(*reply), 0u);
    Send(0xFC);
    waiter.join();
    Send(0xFD);
    leader.join();
    file_->Close(*input);
    file_->Close(*reply);
}

// The channel that receives the most reports keeps the file between its
// reads, so that no other reader is woken for its reports. A channel that
// was already waiting still gets its report when that leader stays away,
// is cancelled or is closed between two reads.
TEST(SharedNodeLeader, AWaitingChannelGetsItsReportWhileTheLeaderIsAway)
{
    enum class Then { StaysAway, Cancelled, Closed };
    for (const Then then : {Then::StaysAway, Then::Cancelled, Then::Closed}) {
        SCOPED_TRACE(static_cast<int>(then));
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        const std::shared_ptr<NodeFile> file = NodeFile::Create(ends[0], true, 64, false);
        ASSERT_NE(file, nullptr);
        auto reply = HidrawChannel::Join(file, 2, true, Numbered(0xFC), {});
        auto input = HidrawChannel::Join(file, 3, true, Numbered(0xFD), {});
        ASSERT_TRUE(reply && input);
        const auto send = [&](std::uint8_t id) {
            Bytes report(64, 0x11);
            report[0] = id;
            ASSERT_EQ(::send(ends[1], report.data(), report.size(), MSG_NOSIGNAL), 64);
        };
        std::thread inputReader([&] {
            Bytes buffer(64);
            EXPECT_EQ(input->Read(buffer.data(), 64, 2000), 64);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::thread replyReader([&] {
            Bytes buffer(64);
            EXPECT_EQ(reply->Read(buffer.data(), 64, 2000), 64);
            EXPECT_EQ(buffer[0], 0xFC);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send(0xFD);
        inputReader.join();
        send(0xFC);
        if (then == Then::Cancelled)
            input->CancelReads();
        if (then == Then::Closed)
            input->Close();
        replyReader.join();
        EXPECT_EQ(file->ReportsRead(), 2u);
        reply->Close();
        input->Close();
        ::close(ends[1]);
    }
}

// hidraw keeps 63 reports per file: a report read after one at position
// 63 of a run without the file found empty may follow lost ones, also when
// the file was found empty just before it.
TEST_F(SharedNode, ALongRunMarksReportsThatMayFollowLostOnes)
{
    auto input = Channel(3, 0xFD);
    for (int i = 0; i < 70; ++i)
        Send(0xFD, static_cast<std::uint8_t>(i));
    Bytes got(64);
    for (int i = 1; i <= 70; ++i) {
        ASSERT_EQ(input->Read(got.data(), 64, 2000), 64);
        EXPECT_EQ(input->LostBeforeLastRead(), i >= 64) << i;
    }
    // Found empty: the next report may still follow lost ones (the kernel
    // dropped what came after the 63 it held); the count then starts again.
    EXPECT_EQ(input->Read(got.data(), 64, kNoWait), kReadTimedOut);
    for (const bool marked : {true, false}) {
        Send(0xFD);
        ASSERT_EQ(input->Read(got.data(), 64, 2000), 64);
        EXPECT_EQ(input->LostBeforeLastRead(), marked);
        EXPECT_EQ(input->Read(got.data(), 64, kNoWait), kReadTimedOut);
    }
}

TEST_F(SharedNode, AChannelThatQueuesTooManyMarksTheGap)
{
    auto reply = Channel(2, 0xFC);
    auto input = Channel(3, 0xFD);
    // The reply channel reads; the input channel's queue overflows meanwhile.
    for (std::size_t i = 0; i < NodeFile::kQueuedPerChannel + 5; ++i) {
        Send(0xFD, static_cast<std::uint8_t>(i));
        if (i % 16 == 0)
            Send(0xFC); // keeps the run short
    }
    Send(0xFC);
    Bytes got(64);
    while (reply->Read(got.data(), 64, kNoWait) == 64) {
    }
    // Room for one more: the next report is the first after the gap.
    ASSERT_EQ(input->Read(got.data(), 64, kNoWait), 64);
    Send(0xFD, 0xEE);
    EXPECT_EQ(reply->Read(got.data(), 64, kNoWait), kReadTimedOut);
    std::size_t delivered = 1;
    bool markedAtTheGap = false;
    while (input->Read(got.data(), 64, kNoWait) == 64) {
        ++delivered;
        if (got[1] == 0xEE)
            markedAtTheGap = input->LostBeforeLastRead();
    }
    EXPECT_EQ(delivered, NodeFile::kQueuedPerChannel + 1);
    EXPECT_TRUE(markedAtTheGap);
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec now{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &now) != 0)
        return 0;
    return now.tv_sec + now.tv_nsec / 1e9;
}

// An endless stream of other collections' reports (/dev/zero: report 0,
// again and again) keeps a waiting read from returning, not a core busy.
TEST(EndlessNode, AWaitingReadDoesNotSpinOnOtherCollectionsReports)
{
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto channel = HidrawChannel::Create(fd, Numbered(0x21), {});
    ASSERT_NE(channel, nullptr);
    std::atomic<int> result{0};
    std::thread reader([&] {
        Bytes buffer(64);
        result = channel->Read(buffer.data(), 64, kWaitForever);
    });
    const double cpuBefore = ThreadCpuSeconds(reader.native_handle());
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double cpu = ThreadCpuSeconds(reader.native_handle()) - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    channel->CancelReads();
    reader.join();
    EXPECT_EQ(result.load(), kReadFailed);
    EXPECT_LT(cpu, 0.5 * wall) << "the waiting read used " << cpu << " s of CPU in " << wall
                               << " s";
}

} // namespace
} // namespace kelvara::platform::hidraw
