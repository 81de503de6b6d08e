// The Windows channel's overlapped I/O over a named pipe standing in for a
// HID collection: the pipe has no buffer, so a write waits until the other
// end reads, like a report the device has not taken yet.
#include "platform/windows/win_hid_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvara::platform;
using namespace kelvara::platform::windows;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint16_t kReportLength = 8;

// Each case gets a fresh pipe: channel_ holds the server end under test, and peer_ is the client
// end that plays the device. The helpers run the peer's blocking calls on other threads, so that a
// test can call the channel meanwhile.
class PipeChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs side by side from meeting on one pipe,
        // which allows a single instance.
        const std::string name = R"(\\.\pipe\kelvara-channel-)" +
                                 std::to_string(::GetCurrentProcessId()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                           0, 0, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        // Opened without the overlapped flag, so ReadFile and WriteFile on this end block their
        // thread.
        peer_ = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
        ASSERT_NE(peer_, INVALID_HANDLE_VALUE);
        channel_ = WinHidChannel::Create(UniqueHandle(server), {kReportLength, kReportLength},
                                         writeTimeoutMs_);
        ASSERT_NE(channel_, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion stopped SetUp, so the channel may be
        // null here.
        if (channel_)
            channel_->Close();
        ClosePeer();
    }

    void ClosePeer()
    {
        if (peer_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(peer_);
        // Marks the handle as gone, so that TearDown after a test that closed the peer itself does
        // not close it twice.
        peer_ = INVALID_HANDLE_VALUE;
    }

    // What the other end reads, on a thread of its own.
    std::future<std::vector<std::uint8_t>> PeerReads()
    {
        // The async policy matters: a deferred task would start only at get(), after the Write
        // that waits for this very read.
        return std::async(std::launch::async, [this] {
            std::vector<std::uint8_t> got(64);
            DWORD count = 0;
            if (!::ReadFile(peer_, got.data(), static_cast<DWORD>(got.size()), &count, nullptr))
                count = 0;
            // A failed read gives an empty vector, a good one just the bytes received.
            got.resize(count);
            return got;
        });
    }

    std::future<bool> PeerWrites(std::vector<std::uint8_t> report)
    {
        // The report is captured by copy, since the parameter is gone once this function returns.
        return std::async(std::launch::async, [this, report] {
            DWORD count = 0;
            return ::WriteFile(peer_, report.data(), static_cast<DWORD>(report.size()), &count,
                               nullptr) != FALSE;
        });
    }

    // Read by SetUp when it creates the channel; a later change needs a new channel to take
    // effect.
    int writeTimeoutMs_ = 300;
    HANDLE peer_ = INVALID_HANDLE_VALUE;
    std::shared_ptr<WinHidChannel> channel_;
};

TEST_F(PipeChannel, AWriteGoesOutAtTheOutputLengthOrFailsInBoundedTime)
{
    // One byte longer than the output report, so the oversized write at the end still points at
    // real data.
    const std::uint8_t report[kReportLength + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    // Nobody takes it: the write gives up after its time limit.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(channel_->Write(report, 5), -1);
    const auto waited = Clock::now() - start;
    // The lower bound sits a little under the 300 ms limit to allow for timer granularity; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(3000));

    // Taken: padded with zeros to the output report length.
    std::future<std::vector<std::uint8_t>> taken = PeerReads();
    // The result is the caller's count, 5, although 8 bytes go out.
    EXPECT_EQ(channel_->Write(report, 5), 5);
    const std::vector<std::uint8_t> sent{0, 1, 2, 3, 4, 0, 0, 0};
    EXPECT_EQ(taken.get(), sent);
    // Longer than the output report: never reaches the device.
    EXPECT_EQ(channel_->Write(report, kReportLength + 1), -1);
}

TEST_F(PipeChannel, CloseEndsAWaitingWrite)
{
    // Far beyond the 3 seconds waited below, so only Close can end the write in time. TearDown has
    // to come before SetUp, because the new pipe takes the same name.
    writeTimeoutMs_ = 20000;
    TearDown();
    SetUp();
    const std::uint8_t report[kReportLength] = {};
    std::future<int> write =
        std::async(std::launch::async, [&] { return channel_->Write(report, kReportLength); });
    // Gives the other thread time to be waiting inside Write before the channel is closed.
    std::this_thread::sleep_for(milliseconds(200));
    channel_->Close();
    ASSERT_EQ(write.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(write.get(), -1);
}

TEST_F(PipeChannel, AReportIsReadWholeIntoABufferOfTheInputLength)
{
    const std::vector<std::uint8_t> report{3, 1, 4, 1, 5, 9, 2, 6};
    std::future<bool> written = PeerWrites(report);
    std::uint8_t buffer[16] = {};
    // The buffer has 16 bytes, but the result is the report's length, 8.
    ASSERT_EQ(channel_->Read(buffer, sizeof buffer, 5000), kReportLength);
    EXPECT_TRUE(written.get());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + kReportLength), report);
    EXPECT_EQ(buffer[kReportLength], 0) << "nothing beyond the report";
    // Seven bytes cannot hold an 8-byte report, so this is a failure, not a time-out; the next
    // read, with room enough but no data, times out.
    EXPECT_EQ(channel_->Read(buffer, kReportLength - 1, 100), kReadFailed);
    EXPECT_EQ(channel_->Read(buffer, kReportLength, 100), kReadTimedOut);
}

TEST_F(PipeChannel, AGonePeerEndsTheWaitingReadAndTheLaterOnes)
{
    std::uint8_t buffer[kReportLength] = {};
    std::future<int> read = std::async(
        std::launch::async, [&] { return channel_->Read(buffer, kReportLength, kWaitForever); });
    std::this_thread::sleep_for(milliseconds(200));
    // The read has no time limit, so only the broken pipe can end it.
    ClosePeer();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(read.get(), kReadFailed);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(channel_->Read(buffer, kReportLength, 2000), kReadFailed);
    // Well below the 2000 ms limit: the later read has to fail at once instead of waiting its time
    // out.
    EXPECT_LT(Clock::now() - start, milliseconds(500));
}

} // namespace
