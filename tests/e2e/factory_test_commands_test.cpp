// KelvaraTest commands end to end against the virtual controller's
// firmware: parameter list, signal chunks, edge readings, test values by
// firmware version, gain and TON.
#include "support/controller_session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

using kelvara::sim::ControllerState;
using kelvara::sim::Report;
using kelvara::sim::TestValueReading;
using kelvara::testing::AnswerWith;
using kelvara::testing::ControllerSession;
using kelvara::testing::Packet;

constexpr int kTimeout = 100;
// Short enough that an unanswered request is written only once.
constexpr int kShortTimeout = 5;
// Marks bytes that nobody wrote. The scripted chunks hold values from 9 to 63, so a copied byte
// can't be mistaken for it.
constexpr unsigned char kCanary = 0xEE;

using Group = std::array<std::int32_t, 8>;

// A std::array, unlike the record's plain array, can be compared and printed whole by EXPECT_EQ.
Group GroupA(const _TestValue& value)
{
    Group group;
    std::copy(std::begin(value.groupA), std::end(value.groupA), group.begin());
    return group;
}

Group GroupB(const _TestValue& value)
{
    Group group;
    std::copy(std::begin(value.groupB), std::end(value.groupB), group.begin());
    return group;
}

// A record whose values all hold `byte`; its inputs stay valid values.
_TestValue Filled(unsigned char byte)
{
    _TestValue value;
    // memset covers any padding as well, which lets later checks compare whole records with
    // memcmp.
    std::memset(&value, byte, sizeof value);
    value.testType = TEST_TYPE_0;
    value.flag = false;
    return value;
}

// One command with the exact packet it must send; `call` checks the result itself, as the commands
// return different types.
struct RequestCase {
    std::string name;
    std::function<bool(KelvaraTest&, const _DeviceInfo&)> call; // true: the expected result
    Report request;
};

// Runs each command once against the firmware model. The expected answers come from a copy of the
// controller's state, the expected requests are written out byte by byte.
TEST(FactoryTestCommands, SendTheirRequestAndReadTheFirmwaresAnswer)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    const ControllerState state = session.Controller().State();
    // In the requests, bytes 3 and 4 give the number of argument bytes that follow, low byte
    // first: 05 00 for a signal chunk, 00 00 for a command without arguments.
    const std::vector<RequestCase> cases = {
        {"GetTestTotal",
         [&](KelvaraTest& t, auto& r) {
             _TestDataParam param{};
             return t.GetTestTotal(r, &param, kTimeout) &&
                    param.valueCount == state.testParameters.size() &&
                    param.values[2] == state.testParameters[2];
         },
         Packet({0xFC, 0xA5, 0x00, 0x00, 0x00})},
        {"GetTestSignalData sends the low bytes",
         [&](KelvaraTest& t, auto& r) {
             // Selector 0x101 goes out as 01 and start 0x10004 as 04 00, so the answer is signal 1
             // from offset 4 on.
             unsigned char chunk[10] = {};
             const std::vector<std::uint8_t>& signal = state.signalData.at(1);
             return t.GetTestSignalData(r, chunk, 0x101, 0x10004, 10, kTimeout) == 10 &&
                    std::equal(chunk, chunk + 10, signal.begin() + 4);
         },
         Packet({0xFC, 0xA5, 0x01, 0x05, 0x00, 0x01, 0x04, 0x00, 0x0A, 0x00})},
        {"GetEdgeADC",
         [&](KelvaraTest& t, auto& r) {
             _EdgeADCData edges{};
             return t.GetEdgeADC(r, &edges, kTimeout) &&
                    std::equal(state.edgeReadings.begin(), state.edgeReadings.end(), edges.adc);
         },
         Packet({0xFC, 0xA8, 0x05, 0x00, 0x00})},
        {"GetTestValue sends type 7 as 1",
         [&](KelvaraTest& t, auto& r) {
             // Type 7 is sent as 1, so the reading expected is the one for type 1 with the flag
             // set, testValues[1][1].
             _TestValue value{};
             const int unnamedType = 7; // what a C caller may store
             // Copied in as bytes, so the test needs no C++ conversion of 7 to an enum that has no
             // such name.
             std::memcpy(&value.testType, &unnamedType, sizeof unnamedType);
             value.flag = true;
             return t.GetTestValue(r, &value, kTimeout) &&
                    value.value0 == state.testValues[1][1].value0 &&
                    value.value1 == state.testValues[1][1].value1;
         },
         Packet({0xFC, 0xA8, 0x06, 0x02, 0x00, 0x01, 0x01})},
        {"GetTestValue type 2 without flag",
         [&](KelvaraTest& t, auto& r) {
             // The second index of testValues is the flag: 0 here, where the case above reads 1.
             _TestValue value{};
             value.testType = TEST_TYPE_2;
             value.flag = false;
             return t.GetTestValue(r, &value, kTimeout) &&
                    value.value0 == state.testValues[2][0].value0;
         },
         Packet({0xFC, 0xA8, 0x06, 0x02, 0x00, 0x02, 0x00})},
        {"SetAGCValue",
         [](KelvaraTest& t, auto& r) {
             // 0x1FF travels low byte first as FF 01, and 0x40, the first argument after the
             // record, goes last.
             return t.SetAGCValue(r, 0x40, true, false, TEST_TYPE_2, 0x1FF, kTimeout);
         },
         Packet({0xFC, 0xA8, 0x04, 0x06, 0x00, 0x01, 0x00, 0x02, 0xFF, 0x01, 0x40})},
        {"SetTonEnable", [](KelvaraTest& t, auto& r) { return t.SetTonEnable(r, true, kTimeout); },
         Packet({0xFC, 0xA8, 0x08, 0x01, 0x00, 0x01})},
        {"GetTonEnable", [](KelvaraTest& t, auto& r) { return t.GetTonEnable(r, kTimeout); },
         Packet({0xFC, 0xA8, 0x09, 0x00, 0x00})},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.call(session.Tests(), record));
        // Taking the requests also clears them, so each case is compared with its own packet
        // alone. One request means that the first answer was accepted and nothing was sent again.
        EXPECT_EQ(session.TakeRequests(), std::vector<Report>{c.request});
    }
    // The model stores SetAGCValue's six argument bytes in the order they were sent.
    EXPECT_EQ(session.Controller().State().gain,
              (std::array<std::uint8_t, 6>{0x01, 0x00, 0x02, 0xFF, 0x01, 0x40}));
}

// How the groups come back. Old gives three coarse values, the same in both groups; NewSharedGroup
// gives finer values but copies groupA into groupB; NewOwnGroup fills groupB from its own
// readings, apart from two entries.
enum class Layout { Old, NewSharedGroup, NewOwnGroup };

struct LayoutCase {
    std::uint16_t version;
    Layout layout;
};

// GoogleTest finds this by its name and the argument's type, and prints the version in hex instead
// of the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << "version 0x" << std::hex << c.version;
}

class TestValueLayout : public ::testing::TestWithParam<LayoutCase> {};

// What the firmware measured; its groupB[4] and [5] are never sent.
TestValueReading Measured()
{
    // The entries differ within each group, so a value that lands in the wrong place shows. Entry
    // 3, 0x0999, is a decoy: no layout returns it, and the expected groups hold 0 there.
    TestValueReading reading;
    reading.value0 = 0x1234;
    reading.value1 = 0x0567;
    reading.groupA = {0x0108, 0x0210, 0x00A7, 0x0999, 0x0304, 0x0405, 0x0506, 0x0607};
    reading.groupB = {0x0708, 0x0809, 0x00B0, 0x0999, 0x0A0B, 0x0B0C, 0x0C0D, 0x0D0E};
    return reading;
}

// Gives the firmware one fixed measurement and a version, then checks which of the three layouts
// GetTestValue applies to the reply.
TEST_P(TestValueLayout, GroupsFollowTheFirmwareVersion)
{
    const LayoutCase c = GetParam();
    ControllerSession session;
    // The version has to be set before Start, because the record takes it from the controller
    // then; the assertion on record.version confirms it.
    session.Controller().Update([&](ControllerState& s) {
        s.firmwareVersion = c.version;
        // Index [0][1] is type 0 with the flag set, the same pair the request below asks for.
        s.testValues[0][1] = Measured();
    });
    const _DeviceInfo record = session.Start();
    ASSERT_EQ(record.version, c.version);
    _TestValue value{};
    value.testType = TEST_TYPE_0;
    value.flag = true;

    ASSERT_TRUE(session.Tests().GetTestValue(record, &value, kTimeout));

    EXPECT_EQ(value.value0, 0x1234);
    EXPECT_EQ(value.value1, 0x0567);
    const Group newA = {0x0108, 0x0210, 0xA7, 0, 0x0304, 0x0405, 0x0506, 0x0607};
    // Entries 4 and 5 repeat groupA's 0x0304 and 0x0405, not the measured 0x0A0B and 0x0B0C.
    const Group newB = {0x0708, 0x0809, 0xB0, 0, 0x0304, 0x0405, 0x0C0D, 0x0D0E};
    // Three bytes in units of 8: 0x108 and 0x210 come back whole, 0xA7 as 0xA0.
    const Group oldA = {0x0108, 0x0210, 0xA0, 0, 0, 0, 0, 0};
    switch (c.layout) {
    case Layout::Old:
        // In units of 8, 0x108 is 0x21 and 0x210 is 0x42, both exact; 0xA7 becomes 0x14, which
        // gives back 0xA0.
        EXPECT_EQ(GroupA(value), oldA);
        EXPECT_EQ(GroupB(value), oldA);
        break;
    case Layout::NewSharedGroup:
        EXPECT_EQ(GroupA(value), newA);
        EXPECT_EQ(GroupB(value), newA);
        break;
    case Layout::NewOwnGroup:
        EXPECT_EQ(GroupA(value), newA);
        EXPECT_EQ(GroupB(value), newB);
        break;
    }
}

// The versions sit on the edges of the ranges. The layout doesn't simply grow with the version:
// 0x3FFF has its own groupB while 0x4000 is back to the old layout, so one "at least" comparison
// can't replace the ranges.
INSTANTIATE_TEST_SUITE_P(
    Versions, TestValueLayout,
    ::testing::Values(LayoutCase{0x331F, Layout::Old}, LayoutCase{0x3320, Layout::NewSharedGroup},
                      LayoutCase{0x3321, Layout::NewOwnGroup},
                      LayoutCase{0x3FFF, Layout::NewOwnGroup}, LayoutCase{0x4000, Layout::Old},
                      LayoutCase{0x4320, Layout::NewSharedGroup},
                      LayoutCase{0x6FFF, Layout::NewOwnGroup}, LayoutCase{0x7000, Layout::Old}),
    [](const auto& info) {
        // Test names may not hold spaces or punctuation, so 0x331F becomes v331F.
        char name[16];
        std::snprintf(name, sizeof name, "v%04X", info.param.version);
        return std::string(name);
    });

// Three types with two readings each make six requests; `first` is the reading with the flag set,
// `second` the one with it clear.
TEST(FactoryTestCommands, TotalTestValueReadsTypesInOrderFlagTrueFirst)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    const ControllerState state = session.Controller().State();
    _TotalTestValue total{};

    ASSERT_TRUE(session.Tests().GetTotalTestValue(record, &total, kTimeout));

    const _AllTestValue* all[] = {&total.type0, &total.type1, &total.type2};
    const std::vector<Report> requests = session.TakeRequests();
    ASSERT_EQ(requests.size(), 6u);
    for (int type = 0; type < 3; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(all[type]->first.testType, type);
        EXPECT_TRUE(all[type]->first.flag);
        EXPECT_EQ(all[type]->first.value0, state.testValues[type][1].value0);
        EXPECT_EQ(all[type]->second.testType, type);
        EXPECT_FALSE(all[type]->second.flag);
        EXPECT_EQ(all[type]->second.value0, state.testValues[type][0].value0);
        // Byte 5 of a request is the type and byte 6 the flag. Type 2, for example, is found in
        // requests 4 and 5.
        EXPECT_EQ(requests[2 * type][5], type);
        EXPECT_EQ(requests[2 * type][6], 1);
        EXPECT_EQ(requests[2 * type + 1][6], 0);
    }
}

// With three answers allowed, both readings of type 0 and the first of type 1 succeed, and the
// fourth request gets no reply.
TEST(FactoryTestCommands, TotalTestValueStopsAtTheFirstFailure)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    session.Controller().SetAnswerLimit(3);
    const _TestValue untouched = Filled(0x5A);
    _TotalTestValue total;
    for (_AllTestValue* all : {&total.type0, &total.type1, &total.type2})
        all->first = all->second = untouched;

    EXPECT_FALSE(session.Tests().GetTotalTestValue(record, &total, kShortTimeout));

    // The unanswered fourth request is counted too; a fifth would mean that the reading went on
    // after the failure.
    EXPECT_EQ(session.TakeRequests().size(), 4u);
    EXPECT_NE(std::memcmp(&total.type1.first, &untouched, sizeof untouched), 0);
    // The inputs of the failed reading are filled in before it is sent, so type and flag have
    // changed while the values keep their old bytes.
    EXPECT_EQ(total.type1.second.testType, TEST_TYPE_1);
    EXPECT_FALSE(total.type1.second.flag);
    EXPECT_EQ(total.type1.second.value0, untouched.value0);
    EXPECT_EQ(GroupA(total.type1.second), GroupA(untouched));
    // Type 2 was never reached, so its records must be unchanged to the last byte.
    EXPECT_EQ(std::memcmp(&total.type2.first, &untouched, sizeof untouched), 0);
    EXPECT_EQ(std::memcmp(&total.type2.second, &untouched, sizeof untouched), 0);
}

TEST(FactoryTestCommands, AllTestValueLeavesSecondAloneWhenFirstFails)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // Silenced after Start, so that only the test command goes unanswered.
    session.Controller().SetSilent(true);
    _AllTestValue all;
    all.first = Filled(0x11);
    all.second = Filled(0x22);

    EXPECT_FALSE(session.Tests().GetAllTestValue(record, &all, TEST_TYPE_2, kShortTimeout));

    // The type and flag are stored in `first` even though its reading fails; value0 still holds
    // the fill.
    EXPECT_EQ(all.first.testType, TEST_TYPE_2);
    EXPECT_TRUE(all.first.flag);
    EXPECT_EQ(all.first.value0, Filled(0x11).value0);
    const _TestValue second = Filled(0x22);
    EXPECT_EQ(std::memcmp(&all.second, &second, sizeof second), 0);
    EXPECT_EQ(session.TakeRequests().size(), 1u);
}

// The list has room for 29 values; a larger count is cut to them, and
// nothing past the packet is read.
TEST(FactoryTestCommands, TestTotalReadsNoMoreThanThePacketHolds)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // 0x3B is 59, the bytes left in a 64-byte packet after its five-byte header. One of them is
    // the count, here 200, and the other 58 make 29 values of two bytes.
    Report answer = Packet({0xFC, 0xA5, 0x80, 0x3B, 0x00, 200});
    // Each byte holds its own position, so the first value, from bytes 6 and 7, must read as
    // 0x0706.
    for (std::size_t i = 6; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    session.Controller().SetScript(AnswerWith(0xA5, 0x00, answer));
    _TestDataParam param;
    std::memset(&param, 0x5A, sizeof param);

    ASSERT_TRUE(session.Tests().GetTestTotal(record, &param, kTimeout));

    EXPECT_EQ(param.valueCount, 29u);
    EXPECT_EQ(param.replyDataLength, 0x3B);
    for (std::size_t i = 0; i < 29; ++i)
        EXPECT_EQ(param.values[i], answer[6 + 2 * i] | answer[7 + 2 * i] << 8u) << i;
    // The fill must survive from entry 29 on, although the reply announced 200 values.
    for (std::size_t i = 29; i < KELVARA_TEST_VALUE_CAPACITY; ++i)
        EXPECT_EQ(param.values[i], 0x5A5A5A5Au) << i;
}

TEST(FactoryTestCommands, TestTotalAgreesWithTheLedTotals)
{
    ControllerSession session;
    session.Controller().Update([](ControllerState& s) {
        s.testParameters = {7, 0x0101, 0x0123, 0x0045};
    });
    const _DeviceInfo record = session.Start();
    _TestDataParam param{};
    // Lies just past the four values sent; it must still be 99 afterwards, as the command doesn't
    // clear the rest of the list.
    param.values[4] = 99;

    ASSERT_TRUE(session.Tests().GetTestTotal(record, &param, kTimeout));

    EXPECT_EQ(param.valueCount, 4u);
    EXPECT_EQ(param.values[0], 7u);
    // Entries 2 and 3 of the list are the X and Y LED totals, 0x0123 and 0x0045 here, which the
    // facade reads with commands of its own.
    EXPECT_EQ(param.values[2],
              static_cast<std::uint32_t>(session.Facade().GetXLedTotal(record, kTimeout)));
    EXPECT_EQ(param.values[3],
              static_cast<std::uint32_t>(session.Facade().GetYLedTotal(record, kTimeout)));
    EXPECT_EQ(param.values[4], 99u);
}

// Answers every signal chunk request with `announced` bytes, echoing the
// request's selector and start unless `startShift` moves the start.
kelvara::sim::ReplyScript SignalChunks(std::uint8_t announced, std::uint8_t startShift = 0)
{
    // Captures by value, since the script is called after this function has returned.
    return [=](const Report& request) -> std::optional<std::vector<Report>> {
        // Other commands are declined, which leaves them to the firmware model.
        if (request[1] != 0xA5 || request[2] != 0x01)
            return std::nullopt;
        // The reply repeats the command byte 01 with 0x80 added, then selector, start and
        // announced length; the data begins at byte 9.
        Report reply =
            Packet({0xFC, 0xA5, 0x81, 0x3B, 0x00, request[5],
                    static_cast<std::uint8_t>(request[6] + startShift), request[7], announced});
        for (std::size_t i = 9; i < reply.size(); ++i)
            reply[i] = static_cast<std::uint8_t>(i);
        return std::vector<Report>{reply};
    };
}

// `copied` is the smallest of the announced length, the count asked for and 55: 0xFF announced
// with 100 asked gives 55.
struct ChunkCase {
    const char* name;
    std::uint8_t announced;
    int count;
    int copied;
};

// A chunk never fills more of the caller's buffer than it asked for, nor
// more than the packet's 55 bytes.
TEST(FactoryTestCommands, SignalChunksAreBoundedByPacketAndCount)
{
    ControllerSession session;
    // The overload with length bytes needs this version; with an older one it would return 0 in
    // every case.
    session.Controller().SetFirmwareVersion(0x5000);
    const _DeviceInfo record = session.Start();
    session.Controller().SetScript(SignalChunks(0));
    const ChunkCase cases[] = {
        {"as asked", 10, 10, 10},
        {"more than asked", 40, 10, 10},
        {"more than a packet holds", 0xFF, 100, 55},
        {"empty chunk", 0, 10, 0},
        {"nothing asked", 10, 0, 0},
    };
    using Read = std::function<int(unsigned char*, int)>;
    // Both overloads ask for selector 1 from start 8, so one table of cases serves them.
    const std::pair<const char*, Read> overloads[] = {
        {"short",
         [&](unsigned char* b, int n) {
             return session.Tests().GetTestSignalData(record, b, 1, 8u, n, kTimeout);
         }},
        {"with length bytes",
         [&](unsigned char* b, int n) {
             return session.Tests().GetTestSignalData(record, b, 5, 0, 1, 8, n, kTimeout);
         }},
    };
    for (const auto& [overload, read] : overloads) {
        for (const ChunkCase& c : cases) {
            SCOPED_TRACE(std::string(overload) + ": " + c.name);
            session.Controller().SetScript(SignalChunks(c.announced));
            unsigned char buffer[128];
            std::memset(buffer, kCanary, sizeof buffer);

            EXPECT_EQ(read(buffer, c.count), c.copied);
            // Data byte j comes from packet byte j + 9, whose value is its position; a full chunk
            // ends with 63.
            for (int j = 0; j < c.copied; ++j)
                ASSERT_EQ(buffer[j], j + 9);
            // Everything past the copied part must be untouched, also when the reply announced
            // more than was asked for.
            for (std::size_t j = static_cast<std::size_t>(c.copied); j < sizeof buffer; ++j)
                ASSERT_EQ(buffer[j], kCanary);
        }
    }
}

// The script answers start 8 with start 9. The short form must take that for another chunk's
// reply, return 0 and leave the buffer alone.
TEST(FactoryTestCommands, ShortSignalChunkMustEchoSelectorAndStart)
{
    ControllerSession session;
    session.Controller().SetFirmwareVersion(0x5000);
    const _DeviceInfo record = session.Start();
    session.Controller().SetScript(SignalChunks(10, 1));
    unsigned char buffer[16];
    std::memset(buffer, kCanary, sizeof buffer);

    EXPECT_EQ(session.Tests().GetTestSignalData(record, buffer, 1, 8u, 10, kTimeout), 0);
    EXPECT_EQ(buffer[0], kCanary);
    // The form with length bytes does not look at the echo.
    EXPECT_EQ(session.Tests().GetTestSignalData(record, buffer, 5, 0, 1, 8, 10, kTimeout), 10);
}

// 0x4FFF is the last version below the limit. The call is turned down before anything is sent, so
// this is no timeout.
TEST(FactoryTestCommands, SignalChunkWithLengthBytesNeedsFirmware5000)
{
    ControllerSession session;
    session.Controller().SetFirmwareVersion(0x4FFF);
    const _DeviceInfo record = session.Start();
    unsigned char buffer[16];

    EXPECT_EQ(session.Tests().GetTestSignalData(record, buffer, 5, 0, 1, 8, 10, kTimeout), 0);
    EXPECT_TRUE(session.TakeRequests().empty());
}

// The lengths 0x134 and 0x212 are cut to their low bytes, 34 and 12, and take the place of the 05
// 00 that the short form sends. Start 0x0203 goes out as 03 02.
TEST(FactoryTestCommands, SignalChunkWithLengthBytesSendsThemInTheHeader)
{
    ControllerSession session;
    session.Controller().SetFirmwareVersion(0x5000);
    const _DeviceInfo record = session.Start();
    unsigned char buffer[16];

    EXPECT_EQ(
        session.Tests().GetTestSignalData(record, buffer, 0x134, 0x212, 1, 0x0203, 10, kTimeout),
        0);
    EXPECT_EQ(session.TakeRequests(), std::vector<Report>{Packet({0xFC, 0xA5, 0x01, 0x34, 0x12,
                                                                  0x01, 0x03, 0x02, 0x0A, 0x00})});
}

TEST(FactoryTestCommands, NullRecordsAndBuffersFailWithoutSending)
{
    ControllerSession session;
    // New enough for the overload with length bytes, so its calls below fail because of their
    // arguments and not the version.
    session.Controller().SetFirmwareVersion(0x5000);
    const _DeviceInfo record = session.Start();
    KelvaraTest& t = session.Tests();
    unsigned char buffer[8];

    EXPECT_FALSE(t.GetTestTotal(record, nullptr, kTimeout));
    EXPECT_FALSE(t.GetEdgeADC(record, nullptr, kTimeout));
    EXPECT_FALSE(t.GetTestValue(record, nullptr, kTimeout));
    EXPECT_FALSE(t.GetAllTestValue(record, nullptr, TEST_TYPE_1, kTimeout));
    EXPECT_FALSE(t.GetTotalTestValue(record, nullptr, kTimeout));
    EXPECT_EQ(t.GetTestSignalData(record, nullptr, 0, 0u, 8, kTimeout), 0);
    // A negative count is refused even with a usable buffer.
    EXPECT_EQ(t.GetTestSignalData(record, buffer, 0, 0u, -1, kTimeout), 0);
    EXPECT_EQ(t.GetTestSignalData(record, nullptr, 5, 0, 0, 0, 8, kTimeout), 0);
    EXPECT_EQ(t.GetTestSignalData(record, buffer, 5, 0, 0, 0, -8, kTimeout), 0);
    // The return values alone would look the same after a timeout; the empty list shows that the
    // arguments were checked first.
    EXPECT_TRUE(session.TakeRequests().empty());
}

// Turns on one kind of wrong reply at a time and runs the commands against it. Results must be
// empty and the caller's buffers must keep their fill.
TEST(FactoryTestCommands, WrongAnswersGiveTheEmptyResultAndWriteNothing)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    KelvaraTest& t = session.Tests();
    // Each entry switches its fault on or off, so the loop can clear one before trying the next.
    const std::pair<const char*, std::function<void(bool)>> faults[] = {
        {"wrong report id", [&](bool on) { session.Controller().SetWrongHeader(on); }},
        {"another command's acknowledgement",
         [&](bool on) { session.Controller().SetAcknowledgeOther(on); }},
    };
    for (const auto& [name, apply] : faults) {
        SCOPED_TRACE(name);
        apply(true);
        _TestDataParam param;
        std::memset(&param, 0x5A, sizeof param);
        _EdgeADCData edges;
        std::memset(&edges, 0x5A, sizeof edges);
        _TestValue value = Filled(0x5A);
        value.testType = TEST_TYPE_0;
        value.flag = true;
        // Taken after the inputs are set, so the comparison covers them as well as the values.
        const _TestValue before = value;
        unsigned char chunk[16];
        std::memset(chunk, kCanary, sizeof chunk);

        EXPECT_FALSE(t.GetTestTotal(record, &param, kShortTimeout));
        EXPECT_EQ(param.valueCount, 0x5A5A5A5Au);
        EXPECT_FALSE(t.GetEdgeADC(record, &edges, kShortTimeout));
        EXPECT_EQ(edges.adc[0], 0x5A);
        EXPECT_FALSE(t.GetTestValue(record, &value, kShortTimeout));
        EXPECT_EQ(std::memcmp(&value, &before, sizeof value), 0);
        EXPECT_EQ(t.GetTestSignalData(record, chunk, 0, 0u, 16, kShortTimeout), 0);
        EXPECT_EQ(chunk[0], kCanary);
        // The setters wait for a matching reply too: without one they return false, although the
        // request was sent.
        EXPECT_FALSE(t.SetAGCValue(record, 1, true, true, TEST_TYPE_1, 2, kShortTimeout));
        EXPECT_FALSE(t.SetTonEnable(record, true, kShortTimeout));
        // Switched on in the model first, so that false can only come from the rejected reply and
        // not from the real setting.
        session.Controller().Update([](ControllerState& s) { s.tonEnabled = true; });
        EXPECT_FALSE(t.GetTonEnable(record, kShortTimeout));
        apply(false);
    }
}

} // namespace
