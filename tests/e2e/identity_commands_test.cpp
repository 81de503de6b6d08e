// Identity and maintenance commands end to end against the virtual
// controller's firmware: points, model, LED totals, unique identifier, the
// user key, restart, signal init and the application's own packets.
#include "support/controller_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using kelvara::sim::ControllerState;
using kelvara::sim::Report;
using kelvara::testing::AnswerWith;
using kelvara::testing::ControllerSession;
using kelvara::testing::Packet;

constexpr int kTimeout = 100;
// Short enough that an unanswered request is written only once.
constexpr int kShortTimeout = 5;
// Fills buffers before a call so that untouched bytes can be recognised. The scripted answers
// below hold 5 to 63 or the letter m in their data, so a copied byte cannot be mistaken for it.
constexpr unsigned char kCanary = 0xEE;

// One command with the single request it must put on the wire. The call compares the result itself
// and returns whether it matched, so commands with different result types fit in one table.
struct RequestCase {
    std::string name;
    std::function<bool(Kelvara&, const _DeviceInfo&)> call; // true: the expected result
    Report request;
};

TEST(IdentityCommands, SendTheirRequestAndReadTheFirmwaresAnswer)
{
    ControllerSession session;
    session.Controller().Update([](ControllerState& s) {
        // Set before Start, so the handshake already reads these values. In the test parameters,
        // entry 2 is the X LED total and entry 3 the Y total.
        s.maxPoints = 6;
        s.productModel = "Model-7";
        s.testParameters = {3, 0x100, 0x0160, 0x00C6};
        s.uniqueId = {1, 2, 3, 4};
    });
    const _DeviceInfo record = session.Start();
    // The order matters because all cases share one controller: GetUserKey expects the three bytes
    // that SetUserKeyInMemory wrote just before it.
    const std::vector<RequestCase> cases = {
        {"GetMaxPointNumber", [](Kelvara& k, auto& r) { return k.GetMaxPointNumber(r) == 6; },
         Packet({0xFC, 0x08, 0x00, 0x00, 0x00})},
        {"GetProductModel",
         [](Kelvara& k, auto& r) {
             char model[16] = {};
             // The returned 7 is the length of the text without its terminator.
             return k.GetProductModel(r, model, sizeof model, kTimeout) == 7 &&
                    std::string(model) == "Model-7";
         },
         Packet({0xFC, 0xA3, 0x01, 0x00, 0x00})},
        {"GetXLedTotal", [](Kelvara& k, auto& r) { return k.GetXLedTotal(r, kTimeout) == 0x160; },
         Packet({0xFC, 0xA5, 0x00, 0x00, 0x00})},
        {"GetYLedTotal", [](Kelvara& k, auto& r) { return k.GetYLedTotal(r, kTimeout) == 0xC6; },
         Packet({0xFC, 0xA5, 0x00, 0x00, 0x00})},
        {"GetLedTotal",
         [](Kelvara& k, auto& r) {
             int x = 0;
             int y = 0;
             // The three LED getters send the same request, as the answer carries the whole
             // parameter list. Each then picks its own entries, here 0x160 and 0xC6.
             return k.GetLedTotal(r, x, y, kTimeout) && x == 0x160 && y == 0xC6;
         },
         Packet({0xFC, 0xA5, 0x00, 0x00, 0x00})},
        {"GetUniqueID",
         [](Kelvara& k, auto& r) {
             unsigned char id[8] = {};
             // The result is the identifier's length, 4, and not the buffer's size, 8.
             return k.GetUniqueID(r, id, sizeof id, kTimeout) == 4 && id[3] == 4;
         },
         Packet({0xFC, 0xA9, 0x00, 0x00, 0x00})},
        {"SetUserKeyInMemory",
         [](Kelvara& k, auto& r) {
             unsigned char key[] = {0x11, 0x22, 0x33};
             // The key's length goes into byte 3 of the request and the key itself starts at byte
             // 5.
             return k.SetUserKeyInMemory(r, key, sizeof key, kTimeout);
         },
         Packet({0xFC, 0xA9, 0x01, 0x03, 0x00, 0x11, 0x22, 0x33})},
        {"GetUserKey",
         [](Kelvara& k, auto& r) {
             unsigned char key[8] = {};
             return k.GetUserKey(r, key, sizeof key, kTimeout) == 3 && key[2] == 0x33;
         },
         Packet({0xFC, 0xA9, 0x04, 0x00, 0x00})},
        {"SaveMemoryUserKeyToStorage",
         [](Kelvara& k, auto& r) { return k.SaveMemoryUserKeyToStorage(r, kTimeout); },
         Packet({0xFC, 0xA9, 0x03, 0x00, 0x00})},
        {"ReloadMemoryUserKeyFromStorage",
         [](Kelvara& k, auto& r) { return k.ReloadMemoryUserKeyFromStorage(r, kTimeout); },
         Packet({0xFC, 0xA9, 0x02, 0x00, 0x00})},
        {"DeviceRestart", [](Kelvara& k, auto& r) { return k.DeviceRestart(r, kTimeout); },
         Packet({0xFC, 0xA8, 0x00, 0x00, 0x00})},
        {"SetSignalInit", [](Kelvara& k, auto& r) { return k.SetSignalInit(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x09, 0x00, 0x00})},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call(session.Facade(), record));
        // Comparing with a list of one also rules out a resend, which would show up as a second
        // equal packet.
        EXPECT_EQ(session.TakeRequests(), std::vector<Report>{c.request});
    }
    // An acknowledgement alone would not prove that the firmware acted, so its own counters are
    // checked: once each.
    EXPECT_EQ(session.Controller().State().restartCount, 1);
    EXPECT_EQ(session.Controller().State().signalInitCount, 1);
}

TEST(IdentityCommands, UserKeyMovesBetweenMemoryAndStorage)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& k = session.Facade();
    // Reads the key currently in the controller's memory. The result has the reported length, so
    // keys of different lengths compare as different; the max keeps a negative length from forming
    // a backwards range.
    const auto readKey = [&] {
        unsigned char key[56] = {};
        const int length = k.GetUserKey(record, key, sizeof key, kTimeout);
        return std::vector<unsigned char>(key, key + std::max(length, 0));
    };
    const std::vector<unsigned char> stored = readKey();
    std::vector<unsigned char> fresh(56);
    // The bytes are 1 to 56, none of them zero, so a byte that was not copied would stand out
    // against the zeroed buffer in readKey. 56 is the longest key accepted.
    for (std::size_t i = 0; i < fresh.size(); ++i)
        fresh[i] = static_cast<unsigned char>(i + 1);

    ASSERT_TRUE(k.SetUserKeyInMemory(record, fresh.data(), 56, kTimeout));
    EXPECT_EQ(readKey(), fresh);
    // Writing to memory did not touch storage, so the reload brings back the key read at the
    // start.
    ASSERT_TRUE(k.ReloadMemoryUserKeyFromStorage(record, kTimeout));
    EXPECT_EQ(readKey(), stored);

    ASSERT_TRUE(k.SetUserKeyInMemory(record, fresh.data(), 56, kTimeout));
    ASSERT_TRUE(k.SaveMemoryUserKeyToStorage(record, kTimeout));
    // The restart comes after the save, so reading the new key afterwards shows that it outlives a
    // restart once saved.
    ASSERT_TRUE(k.DeviceRestart(record, kTimeout));
    EXPECT_EQ(readKey(), fresh);
}

TEST(IdentityCommands, UserKeyLengthAndArgumentsAreCheckedBeforeSending)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& k = session.Facade();
    unsigned char key[64] = {};

    // 57 is one more than the limit. The array has 64 bytes, so the call is refused for the key's
    // length and not for lack of data.
    EXPECT_FALSE(k.SetUserKeyInMemory(record, key, 57, kTimeout));
    EXPECT_FALSE(k.SetUserKeyInMemory(record, key, -1, kTimeout));
    EXPECT_FALSE(k.SetUserKeyInMemory(record, nullptr, 4, kTimeout));
    EXPECT_TRUE(session.TakeRequests().empty());

    // Null is accepted when the length is 0: an empty key is a valid request, sent with length
    // byte 0 and no data.
    EXPECT_TRUE(k.SetUserKeyInMemory(record, nullptr, 0, kTimeout));
    EXPECT_EQ(session.TakeRequests(), std::vector<Report>{Packet({0xFC, 0xA9, 0x01, 0x00, 0x00})});
    EXPECT_TRUE(k.SetUserKeyInMemory(record, key, 56, kTimeout));
    const std::vector<Report> sent = session.TakeRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][3], 56);
}

TEST(IdentityCommands, ProductModelNeedsRoomForItsTerminator)
{
    ControllerSession session;
    session.Controller().Update([](ControllerState& s) { s.productModel = "0123456789"; });
    const _DeviceInfo record = session.Start();
    char model[16];

    std::memset(model, kCanary, sizeof model);
    // Ten characters need 11 bytes with the terminator. A size of 10 is refused outright: the
    // result is 0 and the buffer is untouched, not filled with a shortened name.
    EXPECT_EQ(session.Facade().GetProductModel(record, model, 10, kTimeout), 0);
    EXPECT_EQ(static_cast<unsigned char>(model[0]), kCanary);

    // 11 fits exactly: characters in 0 to 9, the terminator in 10, and byte 11 still holding the
    // fill.
    EXPECT_EQ(session.Facade().GetProductModel(record, model, 11, kTimeout), 10);
    EXPECT_STREQ(model, "0123456789");
    EXPECT_EQ(static_cast<unsigned char>(model[11]), kCanary);

    session.Controller().Update([](ControllerState& s) { s.productModel.clear(); });
    // An empty model also returns 0, like a failure. The difference is in the buffer, which now
    // holds an empty string.
    EXPECT_EQ(session.Facade().GetProductModel(record, model, 11, kTimeout), 0);
    EXPECT_STREQ(model, "");
}

// The expected copy is the smallest of the announced count, the caller's size and 59. Announcing
// 0xFF, which is 255, gives 59 with a size of 100 but 20 with a size of 20.
struct AnnouncedCopyCase {
    const char* name;
    std::uint8_t announced; // report byte 3 of the answer
    int size;               // what the caller's buffer holds
    int copied;
};

// The count a controller announces is bounded by the packet's 59 data
// bytes and by the caller's size; nothing past either is touched.
TEST(IdentityCommands, AnnouncedLengthsAreBoundedByPacketAndBuffer)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    const AnnouncedCopyCase cases[] = {
        {"shorter than the buffer", 4, 8, 4},
        {"longer than the buffer", 12, 8, 8},
        {"empty buffer", 12, 0, 0},
        {"more than a packet holds", 0xFF, 100, 59},
        {"more than a packet, small buffer", 0xFF, 20, 20},
    };
    Report answer = Packet({0xFC, 0xA9, 0x80, 0x00, 0x00});
    // Each data byte holds its own position in the report, so a correct copy has buffer[j] == j +
    // 5: the first byte is 5, and the last one a packet can carry is 63.
    for (std::size_t i = 5; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    // Both commands are 0xA9 and differ in the sub-command, which is kept with its reader so that
    // the scripted answer matches the request.
    const std::vector<std::pair<std::uint8_t, std::function<int(unsigned char*, int)>>> readers = {
        {0x00, [&](unsigned char* b,
                   int n) { return session.Facade().GetUniqueID(record, b, n, kTimeout); }},
        {0x04, [&](unsigned char* b, int n) {
             return session.Facade().GetUserKey(record, b, n, kTimeout);
         }}};
    for (const auto& [subCommand, read] : readers) {
        for (const AnnouncedCopyCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (subCommand == 0 ? " (unique id)" : " (user key)"));
            // An answer repeats the request's sub-command with the top bit set: 0x00 becomes 0x80
            // and 0x04 becomes 0x84.
            answer[2] = static_cast<std::uint8_t>(subCommand | 0x80);
            answer[3] = c.announced;
            session.Controller().SetScript(AnswerWith(0xA9, subCommand, answer));
            // Larger than the largest size passed, 100, so the check of the remaining bytes also
            // sees writes beyond what the caller allowed.
            unsigned char buffer[128];
            std::memset(buffer, kCanary, sizeof buffer);

            EXPECT_EQ(read(buffer, c.size), c.copied);
            for (int j = 0; j < c.copied; ++j)
                ASSERT_EQ(buffer[j], j + 5);
            for (std::size_t j = static_cast<std::size_t>(c.copied); j < sizeof buffer; ++j)
                ASSERT_EQ(buffer[j], kCanary);
        }
    }
}

TEST(IdentityCommands, ProductModelLongerThanAPacketIsCut)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Report answer = Packet({0xFC, 0xA3, 0x81, 0xFF, 0x00}, 'm');
    session.Controller().SetScript(AnswerWith(0xA3, 0x01, answer));
    char model[128];
    std::memset(model, kCanary, sizeof model);

    // 59 characters fill places 0 to 58 and the terminator goes to 59, so byte 60 is the first
    // that must be untouched. Here the packet sets the limit, as the buffer has room for more.
    EXPECT_EQ(session.Facade().GetProductModel(record, model, sizeof model, kTimeout), 59);
    EXPECT_EQ(std::string(model), std::string(59, 'm'));
    EXPECT_EQ(static_cast<unsigned char>(model[60]), kCanary);
    EXPECT_EQ(session.Facade().GetProductModel(record, model, 0xFF, kTimeout), 59);
}

TEST(IdentityCommands, BadBuffersFailWithoutSending)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& k = session.Facade();
    unsigned char bytes[8];

    EXPECT_EQ(k.GetUniqueID(record, nullptr, 8, kTimeout), 0);
    EXPECT_EQ(k.GetUniqueID(record, bytes, -1, kTimeout), 0);
    EXPECT_EQ(k.GetUserKey(record, nullptr, 8, kTimeout), 0);
    EXPECT_EQ(k.GetUserKey(record, bytes, -8, kTimeout), 0);
    EXPECT_EQ(k.GetProductModel(record, nullptr, 8, kTimeout), 0);
    EXPECT_EQ(k.GetProductModel(record, reinterpret_cast<char*>(bytes), -1, kTimeout), 0);
    EXPECT_FALSE(k.SendData(record, nullptr, 64, bytes, 8, kTimeout));
    // One check covers all the calls above, since a single request from any of them would make the
    // list non-empty.
    EXPECT_TRUE(session.TakeRequests().empty());
}

TEST(IdentityCommands, LedTotalsComeFromTheirFixedPlaceInTheList)
{
    ControllerSession session;
    // The count byte says 1, but the totals are read where they always are.
    session.Controller().SetScript(AnswerWith(0xA5, 0x00,
                                              Packet({0xFC, 0xA5, 0x80, 0x09, 0x00, 0x01, 0x00,
                                                      0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x06})));
    const _DeviceInfo record = session.Start();

    // Data starts at byte 5 with the count, followed by two-byte entries with the low byte first.
    // Entry 2 is at bytes 10 and 11, where 0x34 0x12 gives 0x1234; entry 3 is at 12 and 13 and
    // gives 0x0678.
    EXPECT_EQ(session.Facade().GetXLedTotal(record, kTimeout), 0x1234);
    EXPECT_EQ(session.Facade().GetYLedTotal(record, kTimeout), 0x0678);
}

TEST(IdentityCommands, WrongAnswersGiveTheEmptyResult)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& k = session.Facade();
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"wrong report id", [&] { session.Controller().SetWrongHeader(true); }},
        {"another command's acknowledgement",
         [&] { session.Controller().SetAcknowledgeOther(true); }},
        {"a list answer of the wrong kind",
         [&] {
             // The request has sub-command 0x00, so its answer should carry 0x80. Here it carries
             // 0x81 and must not be taken as the LED list.
             session.Controller().SetScript(
                 AnswerWith(0xA5, 0x00, Packet({0xFC, 0xA5, 0x81, 0x09, 0x00, 4, 0, 0})));
         }},
    };
    for (const auto& [name, apply] : faults) {
        SCOPED_TRACE(name);
        // Applied after Start, so the handshake went through normally and only the commands below
        // meet the fault.
        apply();
        // Two different values, so that writing to either variable or swapping them would be
        // noticed.
        int x = -1;
        int y = -2;
        unsigned char bytes[16];
        std::memset(bytes, kCanary, sizeof bytes);
        EXPECT_FALSE(k.GetLedTotal(record, x, y, kShortTimeout));
        EXPECT_EQ(x, -1);
        EXPECT_EQ(y, -2);
        EXPECT_EQ(k.GetXLedTotal(record, kShortTimeout), 0);
        EXPECT_EQ(k.GetYLedTotal(record, kShortTimeout), 0);
        // That script only replaces the answer to 0xA5. The other commands would still get their
        // normal answers and succeed, so they are left out for this fault.
        if (std::string(name) != "a list answer of the wrong kind") {
            EXPECT_EQ(k.GetUniqueID(record, bytes, sizeof bytes, kShortTimeout), 0);
            EXPECT_EQ(k.GetUserKey(record, bytes, sizeof bytes, kShortTimeout), 0);
            EXPECT_EQ(k.GetProductModel(record, reinterpret_cast<char*>(bytes), sizeof bytes,
                                        kShortTimeout),
                      0);
            EXPECT_EQ(bytes[0], kCanary);
            EXPECT_FALSE(k.SetUserKeyInMemory(record, bytes, 4, kShortTimeout));
            EXPECT_FALSE(k.SaveMemoryUserKeyToStorage(record, kShortTimeout));
            EXPECT_FALSE(k.DeviceRestart(record, kShortTimeout));
            EXPECT_FALSE(k.SetSignalInit(record, kShortTimeout));
        }
        // All three settings are reset whichever one was applied, so the next fault is tested on
        // its own.
        session.Controller().SetWrongHeader(false);
        session.Controller().SetAcknowledgeOther(false);
        session.Controller().SetScript(nullptr);
    }
}

// Unanswered, the maximum point count falls back to 32, after the full 40
// passes and the one resend.
TEST(IdentityCommands, MaxPointNumberOfASilentControllerIs32)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    session.Controller().SetSilent(true);

    // The fallback is a usable number and not 0, so a caller cannot tell it from a controller that
    // really reports 32 points.
    EXPECT_EQ(session.Facade().GetMaxPointNumber(record), 32);
    EXPECT_EQ(session.TakeRequests(),
              std::vector<Report>(2, Packet({0xFC, 0x08, 0x00, 0x00, 0x00})));
}

TEST(IdentityCommands, SendDataPassesBytesThroughAndCopiesAtMostReplyLength)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // The 0x42 has no counterpart in the request that GetProductModel builds, so finding it in the
    // log shows that the application's bytes were sent unchanged.
    Report request = Packet({0xFC, 0xA3, 0x01, 0x00, 0x00, 0x42});
    // Shorter than a full 64-byte report. The log must hold these 32 bytes exactly, without
    // padding added on the way.
    request.resize(32);
    unsigned char reply[64];
    std::memset(reply, kCanary, sizeof reply);

    EXPECT_TRUE(session.Facade().SendData(record, request.data(), static_cast<int>(request.size()),
                                          reply, 16, kTimeout));

    EXPECT_EQ(session.TakeRequests(), std::vector<Report>{request});
    EXPECT_EQ(reply[0], 0xFC);
    EXPECT_EQ(reply[1], 0xA3);
    EXPECT_EQ(reply[2], 0x81);
    // Data starts at byte 5, so the last byte copied, 15, is model character 10. The simulated
    // controller's default model must therefore have at least 11 characters, or at() throws.
    EXPECT_EQ(reply[15],
              static_cast<unsigned char>(session.Controller().State().productModel.at(15 - 5)));
    EXPECT_EQ(reply[16], kCanary);
}

} // namespace
