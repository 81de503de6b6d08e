// The virtual controller's firmware, spoken to over a raw HID channel.
#include <kelvara/sim/controller.h>
#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kelvara::sim {
namespace {

// Copies `head` over the front of a full 64-byte packet; the rest stays `fill`, so `head` may hold
// at most 64 bytes. A settings write passes 0xFF as fill, because the firmware reads 0xFF as a
// field to leave alone.
Report Packet(std::initializer_list<std::uint8_t> head, std::uint8_t fill = 0x00)
{
    Report packet(64, fill);
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// The size is compared first because `std::equal` takes only the start of the report and would
// read past the end of one shorter than the prefix.
bool StartsWith(const Report& report, const Report& prefix)
{
    return report.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), report.begin());
}

// A channel on a reply collection, as the library opens it.
class ReplyChannel {
public:
    ReplyChannel(SimulatedHidSystem& hid, VirtualController& controller)
        : channel_(hid.OpenChannel(controller.ReplyCollection().Path(), true))
    {
    }

    // A gtest `ASSERT_` macro returns from the function it stands in, so this has to be a void
    // method. A failed write ends `Write` alone: `Ask` still goes on to `Take`.
    void Write(const Report& request) { ASSERT_EQ(channel_->Write(request.data(), 64), 64); }

    // What has arrived by now; the firmware answers within the write.
    std::optional<Report> Take(int waitMs = platform::kNoWait)
    {
        Report reply(64, 0);
        // Only a whole 64-byte packet counts as a reply. An empty queue, a timeout or any other
        // length comes back as `nullopt`.
        if (channel_->Read(reply.data(), 64, waitMs) != 64)
            return std::nullopt;
        return reply;
    }

    // Takes a single reply. Where one request brings several, the others stay queued and the test
    // has to fetch them with `Take`, or the next `Ask` would get them.
    std::optional<Report> Ask(const Report& request)
    {
        Write(request);
        return Take();
    }

private:
    std::shared_ptr<platform::HidChannel> channel_;
};

// Member order matters: the controller is built on `hid`, and the channel opens the controller's
// reply collection, so each needs the one declared above it. Teardown runs the other way, channel
// first.
class VirtualControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedHidSystem> hid = std::make_shared<SimulatedHidSystem>();
    VirtualController controller{hid};
    ReplyChannel channel{*hid, controller};
};

// Only the start of an answer is compared, so a row can leave out bytes it does not care about.
struct Exchange {
    Report request;
    Report answerStart; // empty: no answer
};

TEST_F(VirtualControllerTest, AnswersEveryCommandOfTheProtocol)
{
    // Commands that return no data share one acknowledgement: a length of 2, then the command and
    // subcommand being acknowledged.
    const auto ack = [](std::uint8_t c, std::uint8_t s) {
        return Report{0xFC, 0xFE, 0x81, 0x02, 0x00, c, s};
    };
    // A data reply repeats the command, adds 0x80 to the subcommand (0x04 gives 0x84, 0x11 gives
    // 0x91), gives the payload length in byte 3 and starts the payload at byte 5. Row order
    // matters because writes persist: the reads that expect 0xFF stand before the writes that
    // would change them. The 0xA5/0x01 row asks for 10 values from 50 on an axis of 54, so it gets
    // 4, and its length is 4 leading bytes plus 4 values, 8.
    const std::vector<Exchange> exchanges = {
        {Packet({0xFC, 0x08, 0x00}), {0xFC, 0x08, 0x80, 0x01, 0x00, 10}},
        {Packet({0xFC, 0x30, 0x04}), {0xFC, 0x30, 0x84, 0x02, 0x00, 0xFF, 0xFF}},
        {Packet({0xFC, 0x30, 0x11}), {0xFC, 0x30, 0x91, 0x06, 0x00, 0, 0, 0, 0, 0, 0}},
        {Packet({0xFC, 0xA2, 0x01}), {0xFC, 0xA2, 0x81, 0x08, 0x00, 1, 1, 0x20, 0x03, 16, 0, 5, 1}},
        {Packet({0xFC, 0xA3, 0x00}), {0xFC, 0xA3, 0x80, 0x13, 0x00, 0, 0, 0, 0x02, 0x01, 0xA5}},
        {Packet({0xFC, 0xA3, 0x01}), {0xFC, 0xA3, 0x81, 22, 0x00, 'K', 'V', '-'}},
        {Packet({0xFC, 0xA5, 0x00}),
         {0xFC, 0xA5, 0x80, 17, 0x00, 8, 0x03, 0x00, 0x00, 0x01, 96, 0, 54, 0}},
        {Packet({0xFC, 0xA5, 0x01, 0x05, 0x00, 1, 50, 0, 10, 0}),
         {0xFC, 0xA5, 0x81, 8, 0, 1, 50, 0, 4}},
        {Packet({0xFC, 0xA8, 0x05}), {0xFC, 0xA8, 0x85, 0x05, 0x00, 0x82, 0x7E, 0x80, 0x85, 0x7C}},
        {Packet({0xFC, 0xA8, 0x06, 0x02, 0x00, 0, 1}), {0xFC, 0xA8, 0x86, 26, 0x00, 0x30, 0x01}},
        {Packet({0xFC, 0xA8, 0x09}), {0xFC, 0xA8, 0x89, 0x01, 0x00, 0x00}},
        {Packet({0xFC, 0xA9, 0x00}), {0xFC, 0xA9, 0x80, 12, 0x00, 0x4B, 0x56}},
        {Packet({0xFC, 0xA9, 0x04}), {0xFC, 0xA9, 0x84, 16, 0x00, 0xFF, 0xFF}},
        {Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0xFF}), ack(0x30, 0x00)},
        {Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x00}), ack(0x30, 0x01)},
        {Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x00}), ack(0x30, 0x06)},
        {Packet({0xFC, 0xA2, 0x00, 0x08, 0x00}, 0xFF), ack(0xA2, 0x00)},
        {Packet({0xFC, 0xA2, 0x09}), ack(0xA2, 0x09)},
        {Packet({0xFC, 0xA8, 0x00}), ack(0xA8, 0x00)},
        {Packet({0xFC, 0xA8, 0x04, 0x06, 0x00, 1, 0, 2, 0xFF, 1, 0x40}), ack(0xA8, 0x04)},
        {Packet({0xFC, 0xA8, 0x08, 0x01, 0x00, 1}), ack(0xA8, 0x08)},
        {Packet({0xFC, 0xA9, 0x01, 0x02, 0x00, 7, 8}), ack(0xA9, 0x01)},
        {Packet({0xFC, 0xA9, 0x02}), ack(0xA9, 0x02)},
        {Packet({0xFC, 0xA9, 0x03}), ack(0xA9, 0x03)},
        {Packet({0xFC, 0x55, 0x00}), {}},
        {Packet({0x00, 0x08, 0x00}), {}},
        {Packet({0xFC, 0xA9, 0x01, 57, 0x00}), {}},
    };
    for (const Exchange& exchange : exchanges) {
        const std::optional<Report> reply = channel.Ask(exchange.request);
        // The last three rows expect silence: an unknown command, a packet that does not start
        // with 0xFC, and a 0xA9/0x01 write that declares 57 bytes.
        if (exchange.answerStart.empty()) {
            EXPECT_FALSE(reply) << std::hex << int(exchange.request[1]);
            continue;
        }
        ASSERT_TRUE(reply) << std::hex << int(exchange.request[1]) << "/"
                           << int(exchange.request[2]);
        EXPECT_TRUE(StartsWith(*reply, exchange.answerStart))
            << std::hex << int(exchange.request[1]) << "/" << int(exchange.request[2]);
    }
    // Requests that got no answer are counted too, so the total equals the number of rows.
    EXPECT_EQ(controller.RequestCount(), static_cast<int>(exchanges.size()));
}

TEST_F(VirtualControllerTest, DeviceInformationCarriesValueAndFirmwareVersion)
{
    controller.Update([](ControllerState& state) {
        state.deviceValue = 0x11223344;
        state.firmwareVersion = 0x5A01;
    });
    const std::optional<Report> reply = channel.Ask(Packet({0xFC, 0xA3, 0x00}));
    ASSERT_TRUE(reply);
    // Both values travel low byte first: 0x11223344 fills bytes 8 to 11 as 44 33 22 11, and
    // version 0x5A01 puts 0x01 in byte 22 and 0x5A in byte 23.
    EXPECT_EQ((*reply)[8], 0x44);
    EXPECT_EQ((*reply)[11], 0x11);
    EXPECT_EQ((*reply)[22], 0x01);
    EXPECT_EQ((*reply)[23], 0x5A);
}

TEST_F(VirtualControllerTest, StateChangedByCommandsPersists)
{
    // A payload of one byte sets both format entries; the two-byte write below sets them
    // separately.
    channel.Ask(Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0xCC}));
    EXPECT_EQ(controller.State().touchFormat, (std::array<std::uint8_t, 2>{0xCC, 0xCC}));
    channel.Ask(Packet({0xFC, 0x30, 0x00, 0x02, 0x00, 0x01, 0x03}));
    EXPECT_TRUE(StartsWith(*channel.Ask(Packet({0xFC, 0x30, 0x04})),
                           {0xFC, 0x30, 0x84, 0x02, 0x00, 0x01, 0x03}));

    channel.Ask(Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(controller.WidthData());
    // Byte 10 is the last of the six payload bytes, which run from 5 to 10.
    EXPECT_EQ((*channel.Ask(Packet({0xFC, 0x30, 0x11})))[10], 1);
    // `WidthData` follows the first payload byte, so setting only the second one leaves it false.
    channel.Ask(Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x00, 0x01})); // slot 2 only
    EXPECT_FALSE(controller.WidthData());

    // A settings write changes only the fields that are not 0xFF.
    channel.Ask(Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xA5, 0x02}, 0xFF));
    // The write above carries A5 02 in the right-click field and 0xFF everywhere else, so only
    // that time changes, to 0x02A5; the other two checks still see the values the controller
    // started with.
    const ControllerSettings settings = controller.State().settings;
    EXPECT_EQ(settings.rightClickTime, 0x02A5);
    EXPECT_EQ(settings.allEnable, 1);
    EXPECT_EQ(settings.wheelSensitivity, 5);

    channel.Ask(Packet({0xFC, 0xA8, 0x08, 0x01, 0x00, 0x01}));
    EXPECT_EQ((*channel.Ask(Packet({0xFC, 0xA8, 0x09})))[5], 1);
}

TEST_F(VirtualControllerTest, UserKeyMovesBetweenWorkingMemoryAndStorage)
{
    // Reads the working copy of the key and cuts the payload out by the length in byte 3, so keys
    // of different lengths compare exactly.
    const auto key = [&] {
        const Report reply = *channel.Ask(Packet({0xFC, 0xA9, 0x04}));
        return Report(reply.begin() + 5, reply.begin() + 5 + reply[3]);
    };
    channel.Ask(Packet({0xFC, 0xA9, 0x01, 0x03, 0x00, 1, 2, 3}));
    EXPECT_EQ(key(), (Report{1, 2, 3}));
    channel.Ask(Packet({0xFC, 0xA8, 0x00})); // restart: working copy from storage
    EXPECT_EQ(key(), Report(16, 0xFF));

    // Subcommand 0x01 writes the working copy only, 0x03 stores it and 0x02 loads it back. {9, 9}
    // is stored, {4} then replaces just the working copy, and the load brings {9, 9} back.
    channel.Ask(Packet({0xFC, 0xA9, 0x01, 0x02, 0x00, 9, 9}));
    channel.Ask(Packet({0xFC, 0xA9, 0x03}));
    channel.Ask(Packet({0xFC, 0xA9, 0x01, 0x01, 0x00, 4}));
    EXPECT_EQ(key(), (Report{4}));
    channel.Ask(Packet({0xFC, 0xA9, 0x02}));
    EXPECT_EQ(key(), (Report{9, 9}));
    // Only the 0xA8/0x00 command counts as a restart; loading the key from storage does not.
    EXPECT_EQ(controller.State().restartCount, 1);
}

TEST_F(VirtualControllerTest, TestValuesFollowTheFirmwaresLayout)
{
    // Nearly every entry has its own value, so a field read from the wrong group or index shows up
    // as a mismatch.
    TestValueReading reading;
    reading.value0 = 0x1234;
    reading.groupA = {0x0150, 0x0160, 0x70, 0, 0x0180, 0x0190, 0x01A0, 0x01B0};
    reading.groupB = {0x0250, 0x0260, 0x71, 0, 0, 0, 0x02A0, 0x02B0};
    // The indices [2][0] match the request's two payload bytes, 0x02 and 0x00.
    controller.Update([&](ControllerState& state) { state.testValues[2][0] = reading; });
    const Report request = Packet({0xFC, 0xA8, 0x06, 0x02, 0x00, 0x02, 0x00});

    // With this version the values checked as pairs arrive as 16 bits, low byte first, with the
    // groups interleaved: the start of A, the start of B, then later entries of A and of B.
    controller.SetFirmwareVersion(0x3321);
    const Report fresh = *channel.Ask(request);
    EXPECT_EQ(fresh[5] | fresh[6] << 8, 0x1234);
    EXPECT_EQ(fresh[9] | fresh[10] << 8, 0x0150);
    EXPECT_EQ(fresh[13], 0x70);
    EXPECT_EQ(fresh[14] | fresh[15] << 8, 0x0250);
    EXPECT_EQ(fresh[18], 0x71);
    EXPECT_EQ(fresh[19] | fresh[20] << 8, 0x0180);
    EXPECT_EQ(fresh[27] | fresh[28] << 8, 0x02A0);
    EXPECT_EQ(fresh[29] | fresh[30] << 8, 0x02B0);

    // These versions send each value divided by 8 in a single byte, so 0x0150 (336) arrives as 42.
    // 0x4000 and 0x7000 are greater than 0x3321 and still use this form, so the layout cannot be
    // chosen by a plain "at least" comparison.
    for (const std::uint16_t old : {0x3319, 0x4000, 0x7000}) {
        controller.SetFirmwareVersion(old);
        const Report reply = *channel.Ask(request);
        EXPECT_EQ(reply[9], 0x0150 / 8) << old;
        EXPECT_EQ(reply[10], 0x0160 / 8) << old;
        EXPECT_EQ(reply[11], 0x70 / 8) << old;
        EXPECT_EQ(reply[12], 0) << old;
    }
}

TEST_F(VirtualControllerTest, SignalChunksEchoAndStayWithinThePacket)
{
    const auto chunk = [&](std::uint8_t selector, std::uint16_t start, std::uint16_t count) {
        return *channel.Ask(
            Packet({0xFC, 0xA5, 0x01, 0x05, 0x00, selector, static_cast<std::uint8_t>(start),
                    static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(count),
                    static_cast<std::uint8_t>(count >> 8)}));
    };
    const std::vector<std::uint8_t> x = controller.State().signalData.at(0);
    const Report first = chunk(0, 0, 300);
    // Nine bytes precede the data, five of header and four of selector, start and count, so a
    // 64-byte packet has room for 55 values however many are asked for.
    EXPECT_EQ(first[8], 55);
    EXPECT_TRUE(std::equal(first.begin() + 9, first.end(), x.begin()));
    // The axis has 96 values, so 20 asked for from 90 are cut to the 6 that remain.
    const Report tail = chunk(0, 90, 20);
    EXPECT_EQ((std::vector<std::uint8_t>{tail[5], tail[6], tail[7], tail[8]}),
              (std::vector<std::uint8_t>{0, 90, 0, 6}));
    // 0x0140 is 320, past the end. Its low byte alone, 64, would be in range, so this also shows
    // that the high byte of the start is used.
    EXPECT_EQ(chunk(0, 0x0140, 4)[8], 0);
    // A selector without signal data gets an answer with a count of 0, not silence.
    EXPECT_EQ(chunk(9, 0, 4)[8], 0);

    // Forty two-byte parameters do not fit. After the five header bytes and the count byte 58
    // bytes are left, room for 29, which makes the length 1 + 58 = 59.
    controller.Update([](ControllerState& state) { state.testParameters.assign(40, 0x0101); });
    const Report list = *channel.Ask(Packet({0xFC, 0xA5, 0x00}));
    EXPECT_EQ(list[5], 29);
    EXPECT_EQ(list[3], 59);
}

TEST_F(VirtualControllerTest, SilenceLimitsAndFaults)
{
    const Report query = Packet({0xFC, 0xA3, 0x00});
    controller.SetSilent(true);
    EXPECT_FALSE(channel.Ask(query));
    controller.SetSilent(false);

    // The limit counts answers: two get through and the third request meets silence. -1 lifts it
    // again.
    controller.SetAnswerLimit(2);
    EXPECT_TRUE(channel.Ask(query));
    EXPECT_TRUE(channel.Ask(query));
    EXPECT_FALSE(channel.Ask(query));
    controller.SetAnswerLimit(-1);

    controller.SetWrongHeader(true);
    EXPECT_TRUE(StartsWith(*channel.Ask(query), {0xFD, 0xA3, 0x80}));
    controller.SetWrongHeader(false);

    // The acknowledgement names subcommand 0x07 although 0x06 was sent, which a caller has to tell
    // apart from its own.
    controller.SetAcknowledgeOther(true);
    EXPECT_TRUE(StartsWith(*channel.Ask(Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x01})),
                           {0xFC, 0xFE, 0x81, 0x02, 0x00, 0x30, 0x07}));
    EXPECT_TRUE(controller.WidthData()) << "the command itself still took effect";
    controller.SetAcknowledgeOther(false);

    // A script that returns `nullopt` leaves the request to the normal firmware, as the 0x08
    // request below shows. The reports it does return are queued in order, so the second needs its
    // own `Take`.
    controller.SetScript([](const Report& request) -> std::optional<std::vector<Report>> {
        if (request[1] != 0xA3)
            return std::nullopt;
        return std::vector<Report>{Packet({0xFC, 0x01, 0x02}), Packet({0xFC, 0x03, 0x04})};
    });
    EXPECT_TRUE(StartsWith(*channel.Ask(query), {0xFC, 0x01, 0x02}));
    EXPECT_TRUE(StartsWith(*channel.Take(), {0xFC, 0x03, 0x04}));
    EXPECT_TRUE(StartsWith(*channel.Ask(Packet({0xFC, 0x08, 0x00})), {0xFC, 0x08, 0x80}));
    controller.SetScript(nullptr);

    controller.SendUnsolicited(Packet({0xFC, 0x77, 0x01}));
    EXPECT_TRUE(StartsWith(*channel.Take(), {0xFC, 0x77, 0x01}));
}

TEST_F(VirtualControllerTest, AnswersAsAnotherControllerOnItsCollection)
{
    VirtualController other(hid);
    ReplyChannel otherChannel(*hid, other);
    controller.AnswerOnDevice(other.Device());
    EXPECT_FALSE(channel.Ask(Packet({0xFC, 0xA3, 0x00})));
    EXPECT_TRUE(StartsWith(*otherChannel.Take(), {0xFC, 0xA3, 0x80}));
    // The other controller's count stays at 0, so the answer on its collection came from the first
    // controller's firmware.
    EXPECT_EQ(other.RequestCount(), 0);
}

TEST_F(VirtualControllerTest, DelayedAnswerDoesNotHoldTheWriter)
{
    // Had the write waited out the 300 ms, the answer would already be queued when the first
    // `Take` looks. The 5000 ms given to the second is only an upper bound.
    controller.SetAnswerDelay(std::chrono::milliseconds(300));
    channel.Write(Packet({0xFC, 0x08, 0x00}));
    EXPECT_FALSE(channel.Take()) << "the write returned before the answer";
    const std::optional<Report> late = channel.Take(5000);
    ASSERT_TRUE(late);
    EXPECT_TRUE(StartsWith(*late, {0xFC, 0x08, 0x80}));

    // Pending answers are dropped with the controller.
    channel.Write(Packet({0xFC, 0x08, 0x00}));
}

TEST(VirtualController, UnplugsWithItsLifetimeAndRefusesIncompleteLayouts)
{
    auto hid = std::make_shared<SimulatedHidSystem>();
    std::vector<std::string> paths;
    {
        // The inner scope ends the controller while `hid` lives on, so the second listing shows
        // what the controller's destructor removed.
        VirtualController controller(hid);
        ASSERT_TRUE(hid->ListPaths(paths));
        EXPECT_EQ(paths.size(), 4u);
    }
    paths.clear();
    ASSERT_TRUE(hid->ListPaths(paths));
    EXPECT_TRUE(paths.empty());

    DeviceDescription layout = TouchControllerLayout();
    // The full layout has four collections; with the last one cut off the constructor must throw.
    layout.collections.resize(3);
    EXPECT_THROW(VirtualController(hid, layout), std::invalid_argument);
}

} // namespace
} // namespace kelvara::sim
