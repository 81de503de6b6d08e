// Which received packets answer which requests, and how requests are built.
#include "protocol/command_packet.h"
#include "protocol/reply_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

namespace kelvara {
namespace {

// One row of the table: the request's command and sub-command, then the reply's, then whether that
// reply answers that request.
struct AnswerCase {
    std::uint8_t command;
    std::uint8_t subCommand;
    std::uint8_t replyCommand;
    std::uint8_t replySubCommand;
    bool answers;
};

// GoogleTest finds this operator by the argument's type and prints a failing row with it. The
// casts to int are needed because a stream writes std::uint8_t as a character, not as a number.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c)
{
    return out << std::hex << "request " << int(c.command) << "/" << int(c.subCommand) << ", reply "
               << int(c.replyCommand) << "/" << int(c.replySubCommand);
}

class ReplyAnswersTable : public ::testing::TestWithParam<AnswerCase> {};

// Runs once for each row listed below, so a wrong rule is reported with the row that shows it.
TEST_P(ReplyAnswersTable, DecidesAsTheRulesSay)
{
    const AnswerCase& c = GetParam();
    EXPECT_EQ(ReplyAnswers(c.command, c.subCommand, c.replyCommand, c.replySubCommand), c.answers);
}

// The rows pair accepted replies with near misses. For 0x30/0x14 the accepted sub-commands 0x00,
// 0x05, 0x11 and 0x15 use only bits of 0x15, while 0x02 and 0x94 each set another bit and are
// refused. For 0xA5/0x01 the allowed bits depend on the reply's command: 0x81 passes with 0xA5 but
// not with 0xFE, and 0x82 the other way round.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReplyAnswersTable,
    ::testing::Values(
        // Maximum points: the command alone counts.
        AnswerCase{0x08, 0x00, 0x08, 0x05, true}, AnswerCase{0x08, 0x00, 0x08, 0x80, true},
        AnswerCase{0x08, 0x00, 0x09, 0x80, false}, AnswerCase{0x08, 0x00, 0xFE, 0x81, false},
        AnswerCase{0x02, 0x33, 0x02, 0x00, true},
        // Signal chunk: every alternative row is tried.
        AnswerCase{0xA5, 0x01, 0xA5, 0x00, true}, AnswerCase{0xA5, 0x01, 0xA5, 0x01, true},
        AnswerCase{0xA5, 0x01, 0xA5, 0x80, true}, AnswerCase{0xA5, 0x01, 0xA5, 0x81, true},
        AnswerCase{0xA5, 0x01, 0xFE, 0x00, true}, AnswerCase{0xA5, 0x01, 0xFE, 0x02, true},
        AnswerCase{0xA5, 0x01, 0xFE, 0x80, true}, AnswerCase{0xA5, 0x01, 0xFE, 0x82, true},
        AnswerCase{0xA5, 0x01, 0xFE, 0x81, false}, AnswerCase{0xA5, 0x01, 0xA5, 0x82, false},
        // Default kind: own command with bit 0x80, or any 0xFE packet.
        AnswerCase{0x30, 0x04, 0x30, 0x84, true}, AnswerCase{0x30, 0x04, 0xFE, 0x81, true},
        AnswerCase{0x30, 0x04, 0xFE, 0x00, true}, AnswerCase{0x30, 0x04, 0x30, 0x04, false},
        AnswerCase{0x30, 0x04, 0x30, 0x80, false}, AnswerCase{0xA3, 0x00, 0xA3, 0x80, true},
        AnswerCase{0xA5, 0x00, 0xA5, 0x81, false},
        // Nothing answers these.
        AnswerCase{0x06, 0x00, 0xFF, 0xFF, false}, AnswerCase{0x06, 0x42, 0x06, 0xC2, false},
        AnswerCase{0xAE, 0x07, 0xFE, 0x81, false}, AnswerCase{0x01, 0xFF, 0xFF, 0xFF, false},
        AnswerCase{0x01, 0x06, 0xFF, 0x00, false}, AnswerCase{0xA6, 0x01, 0xFE, 0x81, false},
        AnswerCase{0xAA, 0x02, 0xAA, 0x82, false}, AnswerCase{0xB0, 0x01, 0xFF, 0xFF, false},
        AnswerCase{0xB0, 0x02, 0xB0, 0x82, false}, AnswerCase{0xAF, 0x01, 0xFE, 0x81, false},
        // 0x01 patterns: row 10 (mask 0xFF) covers them first.
        AnswerCase{0x01, 0x00, 0xFF, 0x00, true}, AnswerCase{0x01, 0x00, 0xFF, 0x37, true},
        AnswerCase{0x01, 0x00, 0x01, 0x01, false}, AnswerCase{0x01, 0x03, 0xFF, 0xFF, true},
        AnswerCase{0x01, 0x05, 0x01, 0x05, false}, AnswerCase{0x01, 0x10, 0xFF, 0x10, true},
        AnswerCase{0x01, 0x0E, 0x01, 0x0F, false},
        // 0xA1/0x03: row 27 is the first to cover it.
        AnswerCase{0xA1, 0x03, 0xA1, 0x00, true}, AnswerCase{0xA1, 0x03, 0xA1, 0x03, true},
        AnswerCase{0xA1, 0x03, 0xA1, 0x80, true}, AnswerCase{0xA1, 0x03, 0xA1, 0x83, true},
        AnswerCase{0xA1, 0x03, 0xA1, 0x84, false}, AnswerCase{0xA1, 0x03, 0xFE, 0x81, false},
        AnswerCase{0xA1, 0x01, 0xA1, 0x81, true}, AnswerCase{0xA1, 0x01, 0xA1, 0x82, false},
        // 0x30/0x14 by pattern; 0x30/0x13 of the default kind.
        AnswerCase{0x30, 0x14, 0x30, 0x00, true}, AnswerCase{0x30, 0x14, 0x30, 0x05, true},
        AnswerCase{0x30, 0x14, 0x30, 0x11, true}, AnswerCase{0x30, 0x14, 0x30, 0x15, true},
        AnswerCase{0x30, 0x14, 0x30, 0x94, false}, AnswerCase{0x30, 0x14, 0x30, 0x02, false},
        AnswerCase{0x30, 0x14, 0xFE, 0x81, false}, AnswerCase{0x30, 0x13, 0x30, 0x93, true},
        AnswerCase{0x30, 0x13, 0xFE, 0x81, true}, AnswerCase{0x30, 0x13, 0x30, 0x11, false}));

struct KindCase {
    std::uint8_t command;
    std::uint8_t subCommand;
    ReplyKind kind;
};

// The kind is settled before any pattern is tried. 0x01/0x06 is named as having no reply, so the
// table above refuses 0xFF/0x00 for it, although the same reply answers 0x01/0x00. A pair that no
// row names, such as 0x01/0x07, falls to the default kind.
TEST(ReplyRules, LookupNamesExactlyExceptOnCommandAloneRows)
{
    const std::array cases = {
        KindCase{0x06, 0x5A, ReplyKind::NoReplyAnySub},
        KindCase{0xAE, 0x00, ReplyKind::NoReplyAnySub},
        KindCase{0x08, 0x00, ReplyKind::SameCommandReply},
        KindCase{0x10, 0x99, ReplyKind::SameCommandReply},
        KindCase{0x01, 0xFF, ReplyKind::NoReply},
        KindCase{0x01, 0x06, ReplyKind::NoReply},
        KindCase{0x01, 0x00, ReplyKind::PatternReply},
        KindCase{0x01, 0x0E, ReplyKind::PatternReply},
        KindCase{0x01, 0x07, ReplyKind::DefaultReply},
        KindCase{0xA1, 0x03, ReplyKind::PatternReply},
        KindCase{0xA1, 0x05, ReplyKind::DefaultReply},
        KindCase{0x30, 0x14, ReplyKind::PatternReply},
        KindCase{0x30, 0x13, ReplyKind::DefaultReply},
        KindCase{0xA5, 0x01, ReplyKind::AlternativeReply},
        KindCase{0xA5, 0x00, ReplyKind::DefaultReply},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(LookupReplyKind(c.command, c.subCommand), c.kind)
            << std::hex << int(c.command) << "/" << int(c.subCommand);
}

TEST(ReplyRules, PatternUsesFirstCoveringRowAndNoneCoversIsFalse)
{
    // Row 10 covers every 0x01 request before the specific rows do.
    EXPECT_TRUE(MatchReplyPattern(0x01, 0x01, 0xFF, 0x02));
    // The covering row wants 0xFF as the reply's command, so a reply under the request's own
    // command fails, and no later row gets a second try.
    EXPECT_FALSE(MatchReplyPattern(0x01, 0x01, 0x01, 0x02));
    // No row covers 0x55. The matcher then answers false and does not fall back on the default
    // rule, which would accept this reply because 0x00 with bit 0x80 is 0x80.
    EXPECT_FALSE(MatchReplyPattern(0x55, 0x00, 0x55, 0x80));
}

using Packet = std::array<std::uint8_t, 64>;

// Bytes not given are zero. The array is fixed at 64, so a longer head would be copied past its
// end.
Packet Bytes(std::initializer_list<std::uint8_t> head)
{
    Packet packet{};
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// The matching reply carries 0xFE and 0x81 in bytes 1 and 2, and repeats the request's command and
// sub-command, 0x30 and 0x01, in bytes 5 and 6. Each refused packet below differs from it in one
// byte.
TEST(Acknowledgement, NamesTheRequestsCommandAndSubCommand)
{
    const Packet request = Bytes({0xFC, 0x30, 0x01});
    EXPECT_TRUE(IsAcknowledgement(request.data(),
                                  Bytes({0xFC, 0xFE, 0x81, 0x02, 0x00, 0x30, 0x01}).data()));
    // The echoed sub-command is 0x06 where the request had 0x01, so this acknowledges some other
    // request.
    EXPECT_FALSE(IsAcknowledgement(request.data(),
                                   Bytes({0xFC, 0xFE, 0x81, 0x02, 0x00, 0x30, 0x06}).data()));
    // Byte 3 says 1 instead of 2. The packet is refused even though both echoed bytes are in
    // place.
    EXPECT_FALSE(IsAcknowledgement(request.data(),
                                   Bytes({0xFC, 0xFE, 0x81, 0x01, 0x00, 0x30, 0x01}).data()));
    // The first byte must be 0xFC, as in the request; 0xFD is refused whatever follows.
    EXPECT_FALSE(IsAcknowledgement(request.data(),
                                   Bytes({0xFD, 0xFE, 0x81, 0x02, 0x00, 0x30, 0x01}).data()));
    // A null reply counts as no acknowledgement and must not be read.
    EXPECT_FALSE(IsAcknowledgement(request.data(), nullptr));
}

TEST(BuildRequest, HeaderOverFillAndDataCutToThePacket)
{
    const std::uint8_t block[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The stated length, 8, and the number of bytes handed over, 1, are separate arguments. The
    // header takes the 8, and only the first byte of the block is offered for copying.
    const CommandPacket settings = BuildRequest({0xA2, 0x00}, 8, block, 1, 0xFF);
    const unsigned char* bytes = settings.Bytes();
    EXPECT_EQ(bytes[0], 0xFC);
    EXPECT_EQ(bytes[1], 0xA2);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x08);
    EXPECT_EQ(bytes[4], 0x00);
    EXPECT_EQ(bytes[5], 0x01);
    // The fill runs to the end of the packet, well past the eight bytes that the header states.
    for (int i = 6; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0xFF) << i;

    // Each byte holds its index plus one, so a value found in the packet tells which source byte
    // landed there.
    std::uint8_t tooMuch[80];
    for (int i = 0; i < 80; ++i)
        tooMuch[i] = static_cast<std::uint8_t>(i + 1);
    // Five header bytes leave room for 59 of the 80 bytes. The stated length stays 0x0150 all the
    // same and goes out low byte first, 0x50 and then 0x01.
    const CommandPacket cut = BuildRequest({0xA9, 0x01}, 0x0150, tooMuch, sizeof tooMuch);
    EXPECT_EQ(cut.DataLength(), 0x0150);
    EXPECT_EQ(cut.Bytes()[3], 0x50);
    EXPECT_EQ(cut.Bytes()[4], 0x01);
    // The last data byte, byte 63 of the packet, holds source byte 58, whose value is 59.
    EXPECT_EQ(cut.data[58], 59);

    // With a null source the count of 5 is ignored and nothing is copied. The fill defaults to
    // zero, so everything after FC 08 00 is zero, the length bytes included.
    const CommandPacket empty = BuildRequest({0x08, 0x00}, 0, nullptr, 5);
    for (int i = 3; i < 64; ++i)
        EXPECT_EQ(empty.Bytes()[i], 0) << i;
}

} // namespace
} // namespace kelvara
