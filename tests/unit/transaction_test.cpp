// The command transaction: emptying, writes and resend, the pass structure
// of the wait, and which queued packet is taken.
#include "protocol/command_packet.h"
#include "protocol/transaction.h"

#include "commands/identity_commands.h"

#include "util/text_field.h"
#include "support/held_controllers.h"
#include "manager/touch_manager.h"
#include "support/test_support.h"

#include <kelvara/sim/controller.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::array<unsigned char, 64>;
using testing::HeldControllers;
using testing::WaitUntil;

// Bytes after the given head are zero. The copy has no bounds check, so the head must not exceed
// 64 bytes.
Bytes Header(std::initializer_list<unsigned char> head)
{
    Bytes bytes{};
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

// Builds a packet as if the given device had sent it, which lets a test choose sender and content
// separately. Length is always the full report; tests of other lengths overwrite it afterwards.
_TouchData Queued(const _DeviceInfo& from, const Bytes& bytes)
{
    _TouchData packet{};
    packet.device = from;
    packet.length = 64;
    std::memcpy(packet.data, bytes.data(), bytes.size());
    return packet;
}

// Records made here differ in their path alone, so a test that tells "self" from "other" shows
// that equal ids and version do not make two controllers the same.
_DeviceInfo NamedRecord(const char* path)
{
    _DeviceInfo record{};
    record.deviceType = 1;
    record.vendorId = 0xF0C0;
    record.productId = 0x7A01;
    record.version = 0x0100;
    CopyTextField(record.devicePath, path);
    return record;
}

// An answer repeats the command byte and the sub-command with its top bit set: 0xA3 0x00 is
// answered by 0xA3 0x80. The non-answer has another command, 0x30, so it never matches this query,
// though its 0x84 would answer a 0x30 0x04 request.
const Bytes kInfoQuery = Header({0xFC, 0xA3, 0x00});
const Bytes kInfoAnswer = Header({0xFC, 0xA3, 0x80, 0x13, 0x00, 0x11});
const Bytes kNonAnswer = Header({0xFC, 0x30, 0x84, 0x02, 0x00});

// The waiting half alone, on packets the test queues itself.
class WaitReplyTest : public ::testing::Test {
protected:
    bool Wait(int passes, Bytes& reply, int replyLength = 64)
    {
        return WaitReply(replies, self, kInfoQuery.data(), 64, reply.data(), replyLength, passes);
    }

    // No test here queues more than a handful of packets, so the limit of 16 is not reached and
    // nothing is dropped behind a test's back.
    PacketQueue replies{16, OverflowPolicy::DropOldest};
    const _DeviceInfo self = NamedRecord("self");
    const _DeviceInfo other = NamedRecord("other");
};

TEST_F(WaitReplyTest, OnePacketPerPassAndNonAnswersStayQueued)
{
    replies.Append(Queued(self, kNonAnswer));
    replies.Append(Queued(self, kInfoAnswer));
    Bytes reply{};
    EXPECT_FALSE(Wait(1, reply)) << "the first pass examines only the head";
    EXPECT_EQ(reply, Bytes{});
    EXPECT_EQ(replies.Size(), 2u);

    // A new call starts at the head again, so the answer in second place needs two passes, not one
    // more. The failed call before it left both the queue and the reply buffer as they were.
    EXPECT_TRUE(Wait(2, reply));
    EXPECT_EQ(reply, kInfoAnswer);
    InputPacket left;
    ASSERT_TRUE(replies.TryPop(left));
    EXPECT_EQ(left.data[2], 0x84);
    EXPECT_EQ(replies.Size(), 0u);
}

TEST_F(WaitReplyTest, ScanRestartsAtTheHeadAfterAPassThatExaminesNothing)
{
    // Passes: non-answer, end (back to the head), non-answer, end... The
    // answer is queued once the scan has passed the end at least once: only
    // a scan that starts again finds it.
    replies.Append(Queued(self, kNonAnswer));
    // The delay lets the scan run past the lone non-answer before the answer exists. The 2000
    // passes below leave ample room for a slow machine.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        replies.Append(Queued(self, kInfoAnswer));
    });
    Bytes reply{};
    const bool answered = Wait(2000, reply);
    // The result is kept in a variable and the thread joined before anything is checked, so no
    // append can still be under way when the queue is counted.
    late.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(reply, kInfoAnswer);
    EXPECT_EQ(replies.Size(), 1u) << "the non-answer stays queued";
}

TEST_F(WaitReplyTest, AnswerFromAnotherControllerIsNotTaken)
{
    // The bytes would answer the query; only the sender is wrong. After the second append the
    // right packet is taken from behind this one, which leaves a size of 1 again.
    replies.Append(Queued(other, kInfoAnswer));
    Bytes reply{};
    EXPECT_FALSE(Wait(4, reply));
    EXPECT_EQ(replies.Size(), 1u);

    replies.Append(Queued(self, kInfoAnswer));
    EXPECT_TRUE(Wait(4, reply));
    EXPECT_EQ(replies.Size(), 1u);
}

// Packets of other controllers (left for their own transactions) cost the
// scan no pass, and stay queued in their order.
TEST_F(WaitReplyTest, OtherControllersPacketsCostNoPassAndKeepTheirOrder)
{
    // Byte 5 marks the two non-answers, so that the order of what is left can be checked.
    Bytes first = kNonAnswer;
    first[5] = 1;
    Bytes second = kNonAnswer;
    second[5] = 2;
    replies.Append(Queued(other, first));
    replies.Append(Queued(other, kInfoAnswer));
    replies.Append(Queued(self, kInfoAnswer));
    replies.Append(Queued(other, second));
    Bytes reply{};
    // Two foreign packets lie ahead of the answer, yet a single pass must reach it. If they used
    // up passes, traffic from one controller would shorten the wait of another.
    EXPECT_TRUE(Wait(1, reply));
    EXPECT_EQ(reply, kInfoAnswer);

    InputPacket left;
    // The answer is removed from the middle of the queue, and its neighbours must close up without
    // changing places.
    const Bytes* const expectedLeft[] = {&first, &kInfoAnswer, &second};
    for (const Bytes* expected : expectedLeft) {
        ASSERT_TRUE(replies.TryPop(left));
        EXPECT_TRUE(SameDevice(left.Device(), other));
        EXPECT_TRUE(std::equal(expected->begin(), expected->end(), left.data));
    }
}

TEST_F(WaitReplyTest, CopiesAtMostReplyLengthAndAtMostThePacket)
{
    // From byte 5 on, each byte holds its own index, so a shifted copy would be noticed. The 0xEE
    // fill marks bytes that must not be written: with a reply length of 16, index 15 is the last
    // one copied.
    Bytes answer = kInfoAnswer;
    for (int i = 5; i < 64; ++i)
        answer[i] = static_cast<unsigned char>(i);
    replies.Append(Queued(self, answer));
    Bytes reply;
    reply.fill(0xEE);
    EXPECT_TRUE(Wait(1, reply, 16));
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 16, reply.begin()));
    EXPECT_EQ(reply[16], 0xEE);

    // A length beyond the report is cut to the report.
    _TouchData oversized = Queued(self, answer);
    // The packet claims 2000 bytes and the buffer has room for 4096, but the data is only 64 bytes
    // long. Byte 63 is therefore the last one copied, and byte 64 keeps its fill.
    oversized.length = 2000;
    replies.Append(oversized);
    std::vector<unsigned char> large(4096, 0xEE);
    ASSERT_TRUE(WaitReply(replies, self, kInfoQuery.data(), 64, large.data(),
                          static_cast<int>(large.size()), 1));
    EXPECT_EQ(large[63], 63);
    EXPECT_EQ(large[64], 0xEE);
}

TEST_F(WaitReplyTest, NothingToWaitForOrNothingToWaitWith)
{
    // A matching answer is waiting throughout, so each failure below comes from the arguments and
    // not from an empty queue. The final size shows that no refused call consumed it. A request of
    // 2 bytes ends before the sub-command at index 2, so there is nothing to match against.
    replies.Append(Queued(self, kInfoAnswer));
    Bytes reply{};
    EXPECT_FALSE(Wait(0, reply));
    EXPECT_FALSE(Wait(-3, reply));
    EXPECT_FALSE(WaitReply(replies, self, nullptr, 64, reply.data(), 64, 5));
    EXPECT_FALSE(WaitReply(replies, self, kInfoQuery.data(), 64, nullptr, 64, 5));
    EXPECT_FALSE(WaitReply(replies, self, kInfoQuery.data(), 64, reply.data(), -1, 5));
    EXPECT_FALSE(WaitReply(replies, self, kInfoQuery.data(), 2, reply.data(), 64, 5));
    EXPECT_EQ(replies.Size(), 1u);
}

TEST(ReplyMatchesRequest, NeedsTheSameDeviceAndAnAnsweringHeader)
{
    const _DeviceInfo self = NamedRecord("self");
    _DeviceInfo firmwareVersion = self;
    // The version belongs to a device's identity as well: with path and ids equal, 0x3321 against
    // 0x0100 is enough to refuse the packet.
    firmwareVersion.version = 0x3321;
    EXPECT_TRUE(ReplyMatchesRequest(self, kInfoQuery.data(), 64, Queued(self, kInfoAnswer)));
    EXPECT_FALSE(
        ReplyMatchesRequest(self, kInfoQuery.data(), 64, Queued(firmwareVersion, kInfoAnswer)));
    EXPECT_FALSE(ReplyMatchesRequest(self, kInfoQuery.data(), 64, Queued(self, kNonAnswer)));
    EXPECT_FALSE(ReplyMatchesRequest(self, kInfoQuery.data(), 2, Queued(self, kInfoAnswer)));
    _TouchData stub = Queued(self, kInfoAnswer);
    // Two bytes cannot hold the sub-command. The rest of the array still has a fitting header, so
    // the check must go by length and not by content.
    stub.length = 2;
    EXPECT_FALSE(ReplyMatchesRequest(self, kInfoQuery.data(), 64, stub));
}

// Whole transactions against a held virtual controller.
class SendCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record = held.Arrive(controller);
        // Clears whatever was written while the controller arrived, so that Writes() counts only
        // what the test sends.
        controller.ReplyCollection().ClearWritten();
    }

    bool Send(const Bytes& request, int timeout)
    {
        // Zeroed on every call, so bytes from an earlier answer cannot satisfy a later check.
        reply.fill(0);
        return SendCommand(held.Manager().Commands(), record, request.data(), 64, reply.data(), 64,
                           timeout);
    }

    std::size_t Writes() { return controller.ReplyCollection().Written().size(); }

    // Must stay declared before the controller reference, whose initializer calls Plug() on it;
    // members are initialized in order of declaration.
    HeldControllers held;
    sim::VirtualController& controller = held.Plug();
    _DeviceInfo record{};
    Bytes reply{};
};

TEST_F(SendCommandTest, AnsweredQueryIsCopiedOutAfterOneWrite)
{
    ASSERT_TRUE(Send(kInfoQuery, 40));
    EXPECT_EQ(Writes(), 1u);
    EXPECT_EQ(reply[1], 0xA3);
    EXPECT_EQ(reply[2], 0x80);
    // The version is read low byte first from bytes 22 and 23 of the answer.
    EXPECT_EQ(reply[22] | reply[23] << 8, controller.FirmwareVersion());
}

TEST_F(SendCommandTest, UnansweredRequestIsWrittenOnceUpToTwentyPassesElseTwice)
{
    controller.SetSilent(true);
    struct Case {
        int timeout;
        std::size_t writes;
    };
    // The cases sit on both sides of the limit: 20 passes give one write, 21 give two. Zero and
    // negative timeouts still write once, and 45 shows that a third write does not follow after
    // another twenty.
    for (const Case c :
         {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{20, 1}, Case{21, 2}, Case{45, 2}}) {
        controller.ReplyCollection().ClearWritten();
        EXPECT_FALSE(Send(kInfoQuery, c.timeout)) << c.timeout;
        EXPECT_EQ(Writes(), c.writes) << c.timeout;
    }
}

TEST_F(SendCommandTest, SecondWriteFollowsTwentyPassesAndItsAnswerCounts)
{
    std::mutex mutex;
    std::vector<Clock::time_point> writes;
    // The script decides each answer: an empty list sends nothing, while nullopt leaves the reply
    // to the controller's normal behaviour. With 40 passes, half remain after the second write for
    // its answer to be found.
    controller.SetScript([&](const sim::Report&) -> std::optional<std::vector<sim::Report>> {
        std::lock_guard<std::mutex> lock(mutex);
        writes.push_back(Clock::now());
        if (writes.size() == 1)
            return std::vector<sim::Report>{}; // the first one is lost
        return std::nullopt;
    });
    ASSERT_TRUE(Send(kInfoQuery, 40));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(writes.size(), 2u);
    // Twenty passes of at least 1 ms each lie between the two writes.
    EXPECT_GE(writes[1] - writes[0], std::chrono::milliseconds(20));
    EXPECT_EQ(reply[2], 0x80);
}

TEST_F(SendCommandTest, LateAnswerQueuedBeforeTheWriteIsDiscarded)
{
    controller.SetSilent(true);
    controller.SendUnsolicited(sim::Report(kInfoAnswer.begin(), kInfoAnswer.end()));
    // The packet must be in the queue before Send starts. If it came in after the emptying, it
    // would match the query and be taken as a fresh answer. Silence makes sure that no real answer
    // can hide the difference.
    ASSERT_TRUE(WaitUntil([&] { return held.Manager().Commands().Replies().Size() == 1; }));
    EXPECT_FALSE(Send(kInfoQuery, 10));
    EXPECT_EQ(reply, Bytes{});
    EXPECT_EQ(held.Manager().Commands().Replies().Size(), 0u);
}

TEST_F(SendCommandTest, AnswerThatArrivesFromAnotherControllerIsLeftQueued)
{
    sim::VirtualController& second = held.Plug();
    held.Arrive(second);
    // The request still goes to the first controller, but its answer comes in through the second
    // one's device and so carries that sender.
    controller.AnswerOnDevice(second.Device());
    EXPECT_FALSE(Send(kInfoQuery, 10));
    // Waits because the answer may reach the queue only after Send has given up.
    ASSERT_TRUE(WaitUntil([&] { return held.Manager().Commands().Replies().Size() == 1; }));
    InputPacket left;
    ASSERT_TRUE(held.Manager().Commands().Replies().TryPop(left));
    EXPECT_STREQ(left.Device().devicePath, held.HeldRecord(second).devicePath);
    EXPECT_EQ(left.data[1], 0xA3);
}

TEST_F(SendCommandTest, NonAnswerAheadOfTheAnswerStaysQueued)
{
    controller.SetScript([](const sim::Report&) -> std::optional<std::vector<sim::Report>> {
        // Both packets come from one write. The answer is found a pass later than if it stood
        // alone, still well within the first twenty, so no second write is made.
        return std::vector<sim::Report>{sim::Report(kNonAnswer.begin(), kNonAnswer.end()),
                                        sim::Report(kInfoAnswer.begin(), kInfoAnswer.end())};
    });
    ASSERT_TRUE(Send(kInfoQuery, 40));
    EXPECT_EQ(reply, kInfoAnswer);
    EXPECT_EQ(Writes(), 1u);
    InputPacket left;
    ASSERT_TRUE(held.Manager().Commands().Replies().TryPop(left));
    EXPECT_EQ(left.data[2], 0x84);
}

TEST_F(SendCommandTest, RecordNotHeldFailsWithoutWritingOrTouchingTheQueue)
{
    held.Manager().Commands().Replies().Append(Queued(record, kInfoAnswer));
    _DeviceInfo stranger = record;
    // Ids and version stay those of the held controller; the path alone makes this record one that
    // is not held.
    CopyTextField(stranger.devicePath, "\\\\?\\hid#not-held");
    EXPECT_FALSE(SendCommand(held.Manager().Commands(), stranger, kInfoQuery.data(), 64,
                             reply.data(), 64, 40));
    EXPECT_EQ(held.Manager().Commands().Replies().Size(), 1u);
    EXPECT_EQ(Writes(), 0u);
}

// A transaction empties its own controller's packets only: another
// controller's stay for that one's transactions.
TEST_F(SendCommandTest, EmptiesOnlyItsOwnControllersPackets)
{
    _DeviceInfo other = record;
    CopyTextField(other.devicePath, "\\\\?\\hid#other");
    held.Manager().Commands().Replies().Append(Queued(record, kInfoAnswer));
    held.Manager().Commands().Replies().Append(Queued(other, kInfoAnswer));
    controller.SetSilent(true);
    // A stale packet left in the queue would answer this query and make Send succeed, since the
    // silent controller sends nothing itself. Failure therefore proves that it was removed before
    // the wait.
    EXPECT_FALSE(Send(kInfoQuery, 5)) << "the stale answer was emptied";
    InputPacket left;
    ASSERT_TRUE(held.Manager().Commands().Replies().TryPop(left));
    EXPECT_TRUE(SameDevice(left.Device(), other));
    EXPECT_EQ(held.Manager().Commands().Replies().Size(), 0u);
}

TEST_F(SendCommandTest, UnusableArgumentsFailWithoutWriting)
{
    // Acts as a witness: a transaction that got as far as emptying would remove this packet, as it
    // belongs to the same controller. Its survival shows that the arguments are checked first.
    held.Manager().Commands().Replies().Append(Queued(record, kInfoAnswer));
    CommandChannel& channel = held.Manager().Commands();
    EXPECT_FALSE(SendCommand(channel, record, nullptr, 64, reply.data(), 64, 40));
    EXPECT_FALSE(SendCommand(channel, record, kInfoQuery.data(), 64, nullptr, 64, 40));
    EXPECT_FALSE(SendCommand(channel, record, kInfoQuery.data(), -1, reply.data(), 64, 40));
    EXPECT_FALSE(SendCommand(channel, record, kInfoQuery.data(), 64, reply.data(), -1, 40));
    // Shorter than command and sub-command: nothing could ever answer it.
    EXPECT_FALSE(SendCommand(channel, record, kInfoQuery.data(), 2, reply.data(), 64, 40));
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(channel.Replies().Size(), 1u);
}

TEST_F(SendCommandTest, FailedFirstWriteFailsAtOnce)
{
    // Arrival may already have raised the count, so the comparison is with this figure and not
    // with zero.
    const int before = controller.RequestCount();
    controller.ReplyCollection().SetWritesFail(true);
    EXPECT_FALSE(Send(kInfoQuery, 40));
    EXPECT_EQ(controller.RequestCount(), before);
}

// Both threads use one controller and one reply queue, with different commands. Were transactions
// to overlap, one could empty the queue just as the other's answer arrived, and that answer would
// be lost.
TEST_F(SendCommandTest, ConcurrentTransactionsEachGetTheirOwnAnswer)
{
    controller.Update([](sim::ControllerState& state) {
        state.maxPoints = 7;
        state.touchFormat = {0x03, 0x01};
    });
    const Bytes formatQuery = Header({0xFC, 0x30, 0x04});
    constexpr int kRounds = 25;
    // Each counter is changed by one thread and read after both joins, so plain integers are
    // enough.
    int wrongPoints = 0;
    int wrongFormats = 0;
    std::thread points([&] {
        for (int i = 0; i < kRounds; ++i)
            if (GetMaxPointNumber(held.Manager().Commands(), record) != 7)
                ++wrongPoints;
    });
    std::thread formats([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A local buffer, because the fixture's reply would be shared with the other thread.
            Bytes own{};
            if (!SendCommand(held.Manager().Commands(), record, formatQuery.data(), 64, own.data(),
                             64, 40) ||
                own[2] != 0x84 || own[5] != 0x03)
                ++wrongFormats;
        }
    });
    points.join();
    formats.join();
    EXPECT_EQ(wrongPoints, 0);
    EXPECT_EQ(wrongFormats, 0);
}

} // namespace
} // namespace kelvara
