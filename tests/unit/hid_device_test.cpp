// The transport of one controller over the simulated HID system.
#include "transport/hid_device.h"

#include "util/text_field.h"
#include "discovery/enumeration.h"

#include <kelvara/sim/hid_system.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelvara {
namespace {

using sim::Report;

// Byte 0 tells one report from another, and 0xEE in the last byte shows that the full length came
// through: at index 63 for a 64-byte report, at index 6 for one of 7 bytes. A size of 0 is not
// allowed, as both writes would fall outside the vector.
Report MakeReport(std::uint8_t first, std::size_t size = KELVARA_REPORT_SIZE)
{
    Report report(size, 0);
    report[0] = first;
    report[size - 1] = 0xEE;
    return report;
}

class HidDeviceTest : public ::testing::Test {
protected:
    // The record names all three interfaces of the simulated device, so Open(&record, ...) can
    // reach each of them. Tests that need fewer build a record of their own.
    HidDeviceTest()
    {
        CopyTextField(record.replyPath, Reply().Path());
        CopyTextField(record.inputPath, Input().Path());
        CopyTextField(record.featurePath, Feature().Path());
        CopyTextField(record.devicePath, Reply().Path());
    }

    sim::VirtualCollection& Reply() { return device->Collection(sim::kReplyCollection); }
    sim::VirtualCollection& Input() { return device->Collection(sim::kInputCollection); }
    sim::VirtualCollection& Feature() { return device->Collection(sim::kFeatureCollection); }

    // Runs a read on another thread, gives it time to start waiting, then
    // runs `interrupt`; returns the read's result.
    template <typename Read, typename Interrupt>
    int ResultOfInterruptedRead(Read read, Interrupt interrupt)
    {
        // 1 means "not finished yet", so the read passed in must not return 1 itself. The value is
        // atomic because the reader thread writes it while this thread checks it.
        std::atomic<int> result{1};
        std::thread reader([&] { result = read(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which cannot be done
        // without a value here, and leaving with the thread unjoined would end the program.
        EXPECT_EQ(result, 1) << "the read did not wait";
        // The interrupt has to come before the join, since a read without a time limit would
        // otherwise never return and the join would hang.
        interrupt();
        reader.join();
        return result;
    }

    // Members are initialised in the order of declaration: the device and the transport both use
    // `hid`, so it has to stay above them.
    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    std::shared_ptr<sim::VirtualDevice> device = hid->AddDevice(sim::TouchControllerLayout());
    _DeviceInfo record{};
    HidDevice transport{hid};
    // Twice the report size, so that a test can look beyond byte 63 to see how far a read wrote.
    unsigned char buffer[2 * KELVARA_REPORT_SIZE] = {};
};

TEST_F(HidDeviceTest, ClosedTransportRefusesEverything)
{
    const _DeviceInfo before = transport.Record();
    EXPECT_EQ(transport.ReadInput(buffer, 64, 0), kNotOpen);
    EXPECT_EQ(transport.ReadReply(buffer, 64, 0), kNotOpen);
    EXPECT_EQ(transport.WriteInput(buffer, 64), kNotOpen);
    // The null buffer still gives kNotOpen, which shows that the open state is checked before the
    // arguments.
    EXPECT_EQ(transport.WriteCommand(nullptr, 64), kNotOpen);
    EXPECT_EQ(transport.ReadWithCancel(buffer, 64, 0), kNotOpen);
    EXPECT_EQ(transport.GetFeature(buffer, 5), kNotOpen);
    EXPECT_EQ(transport.SetFeature(buffer, 5), kNotOpen);
    // The string reads return true even with nothing open, so their result does not tell whether a
    // string was stored. The byte comparison of the two records below shows that they changed
    // nothing.
    EXPECT_TRUE(transport.ReadManufacturer());
    EXPECT_TRUE(transport.ReadProduct());
    EXPECT_TRUE(transport.ReadSerialNumber());
    const _DeviceInfo after = transport.Record();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
    transport.Close(); // never opened: harmless
    transport.Close();
    EXPECT_FALSE(transport.IsOpen());
}

TEST_F(HidDeviceTest, OpensWhatTheRecordNames)
{
    _DeviceInfo empty{};
    EXPECT_FALSE(transport.Open(&empty, true));
    EXPECT_FALSE(transport.Open(nullptr, true));
    EXPECT_FALSE(transport.IsOpen());

    // The reply path alone is enough for Open to succeed. The two interfaces without a path then
    // answer kInterfaceClosed, while kNotOpen is kept for a transport that is not open at all.
    _DeviceInfo replyOnly{};
    CopyTextField(replyOnly.replyPath, Reply().Path());
    ASSERT_TRUE(transport.Open(&replyOnly, true));
    EXPECT_EQ(transport.ShareMode(), 3u);
    EXPECT_EQ(transport.ReadInput(buffer, 64, 0), kInterfaceClosed);
    EXPECT_EQ(transport.WriteInput(buffer, 64), kInterfaceClosed);
    EXPECT_EQ(transport.ReadWithCancel(buffer, 64, 0), kInterfaceClosed);
    EXPECT_EQ(transport.GetFeature(buffer, 5), kInterfaceClosed);
    EXPECT_EQ(transport.GetFeature(nullptr, 5), kBadArgument); // checked before the interface

    // A second Open is refused and keeps the first one's channels.
    EXPECT_FALSE(transport.Open(&record, true));
    // `record` does name the input path, so a count of 0 shows that the refused Open did not open
    // that interface on the side.
    EXPECT_EQ(Input().OpenChannelCount(), 0);
    EXPECT_EQ(transport.WriteCommand(buffer, 64), 64);

    transport.Close();
    EXPECT_EQ(Reply().OpenChannelCount(), 0);
    ASSERT_TRUE(transport.Open(&record, false)); // reopens afresh, exclusively
    EXPECT_EQ(transport.ShareMode(), 0u);
    EXPECT_EQ(Input().OpenChannelCount(), 1);
    // This open asks for sharing and still gets nothing, because the transport holds the input
    // interface exclusively.
    EXPECT_EQ(hid->OpenChannel(Input().Path(), true), nullptr);
}

TEST_F(HidDeviceTest, InterfacesThatCannotOpenStayClosed)
{
    // A fault on the input or feature interface does not fail Open; the calls that use it report
    // kInterfaceClosed and commands still go out.
    Input().SetOpenFault(sim::OpenFault::HeldExclusively);
    Feature().SetOpenFault(sim::OpenFault::Gone);
    ASSERT_TRUE(transport.Open(&record, true));
    EXPECT_EQ(transport.ReadInput(buffer, 64, 0), kInterfaceClosed);
    EXPECT_EQ(transport.SetFeature(buffer, 5), kInterfaceClosed);
    EXPECT_EQ(transport.WriteCommand(buffer, 64), 64);

    transport.Close();
    // The reply interface is the one Open cannot do without. After this failure the transport
    // counts as not open, hence kNotOpen below and not kInterfaceClosed.
    Reply().SetOpenFault(sim::OpenFault::Gone);
    EXPECT_FALSE(transport.Open(&record, true));
    EXPECT_EQ(transport.ReadReply(buffer, 64, 0), kNotOpen);
}

TEST_F(HidDeviceTest, ArgumentsAreCheckedBeforeTheBufferIsTouched)
{
    ASSERT_TRUE(transport.Open(&record, true));
    // A timed read clears its buffer, so the 0xAB left in byte 0 after the refused reads shows
    // that the negative time limit was caught before any clearing.
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(transport.ReadInput(buffer, 64, -1), kBadArgument);
    EXPECT_EQ(transport.ReadReply(buffer, 64, -1), kBadArgument);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(transport.ReadInput(nullptr, 64, 0), kBadArgument);
    EXPECT_EQ(transport.WriteCommand(nullptr, 64), kBadArgument);
    EXPECT_EQ(transport.WriteInput(nullptr, 64), kBadArgument);
    EXPECT_EQ(transport.ReadWithCancel(nullptr, 64, 0), kBadArgument);
    EXPECT_EQ(transport.ReadWithCancel(buffer, 64, -1), kBadArgument);
    EXPECT_EQ(transport.SetFeature(nullptr, 5), kBadArgument);
    // A negative length with a valid buffer is a failed transfer, not a bad argument as a null
    // buffer or a negative time limit is.
    EXPECT_EQ(transport.WriteCommand(buffer, -1), kTransferFailed);
}

TEST_F(HidDeviceTest, ReadWithoutLimitWaitsForTheReport)
{
    ASSERT_TRUE(transport.Open(&record, true));
    // For ReadInput and ReadReply a time limit of 0 means waiting without end. ReadWithCancel
    // differs: there 0 means taking only what has already arrived.
    const int result = ResultOfInterruptedRead([&] { return transport.ReadInput(buffer, 64, 0); },
                                               [&] { Input().InjectInput(MakeReport(0x01)); });
    EXPECT_EQ(result, 64);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[63], 0xEE);
}

// `reportSize` is the length the device sends. `shortened` makes the simulated read hand over less
// than that, so a 64-byte report can fail too.
struct LengthCase {
    const char* name;
    std::size_t reportSize;
    bool shortened;
};

class ReportLengthTest : public HidDeviceTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ReportLengthTest, OnlyAWholeReportOfTheAskedLengthSucceeds)
{
    ASSERT_TRUE(transport.Open(&record, true));
    if (GetParam().shortened)
        Input().ShortenNextReads(1);
    Input().InjectInput(MakeReport(0x02, GetParam().reportSize));
    EXPECT_EQ(transport.ReadInput(buffer, 64, 100), kTransferFailed);
    // The failed read must have used up its whole report. If the 65th byte of the "Longer" case
    // stayed behind, this read would not return a full 64.
    Input().InjectInput(MakeReport(0x03));
    EXPECT_EQ(transport.ReadInput(buffer, 64, 100), 64); // the next read is a normal one
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReportLengthTest,
                         ::testing::Values(LengthCase{"Shorter", 10, false},
                                           LengthCase{"Longer", 65, false},
                                           LengthCase{"CutShort", 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidDeviceTest, TimedReadReturnsTimeOutAndClearsSixtyFourBytes)
{
    ASSERT_TRUE(transport.Open(&record, true));
    std::memset(buffer, 0xAB, sizeof buffer);
    // Only 8 bytes are asked for, yet 64 are cleared, so a caller's buffer needs room for 64 bytes
    // whatever length it passes. Byte 64 marks the end of the clearing.
    EXPECT_EQ(transport.ReadReply(buffer, 8, 10), kTimedOut);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[64], 0xAB);

    // No read is left behind: the next one gets the next report.
    Reply().InjectInput(MakeReport(0x04));
    EXPECT_EQ(transport.ReadReply(buffer, 64, 10), 64);
    EXPECT_EQ(buffer[0], 0x04);

    // A read that fails within its time limit gives kTransferFailed, so callers can tell it from
    // kTimedOut.
    Reply().FailNextReads(1);
    EXPECT_EQ(transport.ReadReply(buffer, 64, 10), kTransferFailed);
}

enum class Ending { Close, Cancel, Unplug };

class WaitingReadEndTest : public HidDeviceTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(WaitingReadEndTest, EndsWithTransferFailed)
{
    ASSERT_TRUE(transport.Open(&record, true));
    // This runs on the test's thread while the reader waits inside ReadReply, so closing and
    // cancelling have to work from another thread during a read.
    const auto interrupt = [&] {
        switch (GetParam()) {
        case Ending::Close:
            transport.Close();
            break;
        case Ending::Cancel:
            transport.CancelReplyReads();
            break;
        case Ending::Unplug:
            hid->RemoveDevice(device);
            break;
        }
    };
    // The read began on an open transport, so even Close ends it with kTransferFailed and not
    // kNotOpen. With a time limit of 0, nothing but the interrupt can end it.
    EXPECT_EQ(
        ResultOfInterruptedRead([&] { return transport.ReadReply(buffer, 64, 0); }, interrupt),
        kTransferFailed);
    // Cancelling stops reads only; commands still go out.
    EXPECT_EQ(transport.WriteCommand(buffer, 64) == 64, GetParam() == Ending::Cancel);
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& info)
{
    switch (info.param) {
    case Ending::Close:
        return "Close";
    case Ending::Cancel:
        return "Cancel";
    case Ending::Unplug:
        return "Unplug";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Endings, WaitingReadEndTest,
                         ::testing::Values(Ending::Close, Ending::Cancel, Ending::Unplug),
                         EndingName);

TEST_F(HidDeviceTest, WritesGoToTheirInterfaces)
{
    ASSERT_TRUE(transport.Open(&record, true));
    const Report command = MakeReport(0xFC);
    EXPECT_EQ(transport.WriteCommand(command.data(), 64), 64);
    // A write of 20 bytes arrives as 20 bytes: it is not padded to the report size, and the result
    // is the length written.
    EXPECT_EQ(transport.WriteInput(command.data(), 20), 20);
    EXPECT_EQ(Reply().Written(), std::vector<Report>{command});
    EXPECT_EQ(Input().Written(),
              std::vector<Report>{Report(command.begin(), command.begin() + 20)});

    Reply().SetWritesFail(true);
    EXPECT_EQ(transport.WriteCommand(command.data(), 64), kTransferFailed);
}

TEST_F(HidDeviceTest, ReadWithCancelTakesWhatArrivedOrGivesZero)
{
    ASSERT_TRUE(transport.Open(&record, true));
    // ReadWithCancel reads from the feature interface and gives 0 when nothing came, where
    // ReadReply would give kTimedOut.
    EXPECT_EQ(transport.ReadWithCancel(buffer, 7, 0), 0);
    EXPECT_EQ(transport.ReadWithCancel(buffer, 7, 10), 0);

    Feature().InjectInput(MakeReport(0x05, 7));
    EXPECT_EQ(transport.ReadWithCancel(buffer, 7, 0), 7);
    EXPECT_EQ(buffer[6], 0xEE);

    // A report that does not fit the buffer is not a success.
    Feature().InjectInput(MakeReport(0x06, 7));
    EXPECT_EQ(transport.ReadWithCancel(buffer, 4, 0), 0);

    // The limit of 5000 ms is only an upper bound: the report injected after about 30 ms ends the
    // wait with its 7 bytes.
    const int result =
        ResultOfInterruptedRead([&] { return transport.ReadWithCancel(buffer, 7, 5000); },
                                [&] { Feature().InjectInput(MakeReport(0x07, 7)); });
    EXPECT_EQ(result, 7);
}

TEST_F(HidDeviceTest, FeatureReportsGiveOneOrZero)
{
    ASSERT_TRUE(transport.Open(&record, true));
    const unsigned char set[5] = {0x02, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(transport.SetFeature(set, 5), 1);
    // Byte 0 goes in as the report ID, telling the device which feature report to return; the
    // other four bytes are filled by the call.
    unsigned char got[5] = {0x02};
    EXPECT_EQ(transport.GetFeature(got, 5), 1);
    EXPECT_EQ(std::memcmp(got, set, 5), 0);
    // A negative length and an unplugged device both give 0, while a null buffer gives
    // kBadArgument.
    EXPECT_EQ(transport.GetFeature(got, -1), 0);
    hid->RemoveDevice(device);
    EXPECT_EQ(transport.GetFeature(got, 5), 0);
}

// `text` is what the device reports in UTF-16, and `stored` is the exact bytes expected in the
// record, without the terminator.
struct TextCase {
    const char* name;
    std::u16string text;
    std::string stored;
};

class StringConversionTest : public HidDeviceTest,
                             public ::testing::WithParamInterface<TextCase> {};

TEST_P(StringConversionTest, ManufacturerAndProductAreStoredWholeAndTerminated)
{
    device->SetStrings(GetParam().text, GetParam().text, u"");
    ASSERT_TRUE(transport.Open(&record, true));
    EXPECT_TRUE(transport.ReadManufacturer());
    EXPECT_TRUE(transport.ReadProduct());
    const _DeviceInfo held = transport.Record();
    for (const char* field : {held.manufacturer, held.product}) {
        EXPECT_EQ(std::string(field), GetParam().stored);
        // The check starts at the terminator and runs to the end of the field: for "Ab" from index
        // 2, so no remains of a longer or cut text may follow.
        for (std::size_t i = GetParam().stored.size(); i < KELVARA_TEXT_SIZE; ++i)
            ASSERT_EQ(field[i], '\0') << i;
    }
}

#if defined(_WIN32)
// Here each character is stored as one byte, so U+00E9 becomes 0xE9. The text ends before the
// first unit above 0xFF, even if narrow ones follow, and after 63 characters at most.
INSTANTIATE_TEST_SUITE_P(Texts, StringConversionTest,
                         ::testing::Values(TextCase{"Ascii", u"Acme Corp", "Acme Corp"},
                                           TextCase{"Latin1", u"Caf\u00e9", "Caf\xE9"},
                                           TextCase{"EndsBeforeWideUnit", u"Ab\u0100cd", "Ab"},
                                           TextCase{"AtMost63", std::u16string(70, u'x'),
                                                    std::string(63, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
std::u16string Repeated(std::u16string_view part, std::size_t times)
{
    std::u16string text;
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// Builds the expected UTF-8. One "x" and 42 three-byte characters make exactly 127 bytes; with
// "xx" only 41 fit, as 2 + 123 = 125 and another would need 128. A four-byte character after 125
// bytes is likewise dropped whole.
std::string Repeated(std::string_view part, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

// 42 three-byte characters fill 126 of the 127 bytes a field holds.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringConversionTest,
    ::testing::Values(TextCase{"Ascii", u"Acme Corp", "Acme Corp"},
                      TextCase{"BeyondLatin1", u"\u00c9cran tactile \u89e6\u6478",
                               "\xC3\x89"
                               "cran tactile \xE8\xA7\xA6\xE6\x91\xB8"},
                      TextCase{"SurrogatePair", u"a\U0001F600b",
                               "a\xF0\x9F\x98\x80"
                               "b"},
                      TextCase{"LoneSurrogates",
                               u"a\xD800"
                               u"b\xDC00",
                               "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD"},
                      TextCase{"EndsAtNul", std::u16string(u"Ab\0cd", 5), "Ab"},
                      TextCase{"FillsTheField", std::u16string(200, u'x'), std::string(127, 'x')},
                      TextCase{"LastCharacterFitsWhole", u"x" + Repeated(u"\u89e6", 43),
                               "x" + Repeated("\xE8\xA7\xA6", 42)},
                      TextCase{"CutBeforeASequenceThatDoesNotFit", u"xx" + Repeated(u"\u89e6", 43),
                               "xx" + Repeated("\xE8\xA7\xA6", 41)},
                      TextCase{"CutBeforeASurrogatePair", Repeated(u"\u89e6", 41) + u"ab\U0001F600",
                               Repeated("\xE8\xA7\xA6", 41) + "ab"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(HidDeviceTest, SerialStaysUtf16AndMissingStringsLeaveTheRecord)
{
    _DeviceInfo held{};
    std::strcpy(held.product, "kept");
    // Open takes its paths from the record it is given but does not store that record: "kept" is
    // still there afterwards, although `record` has an empty product.
    transport.SetRecord(held);
    device->SetStrings(u"Acme", u"", u"AB");
    ASSERT_TRUE(transport.Open(&record, true));
    EXPECT_TRUE(transport.ReadSerialNumber());
    // The result is true although no product was read, so an earlier value in the record stays and
    // is not blanked.
    EXPECT_TRUE(transport.ReadProduct()); // the device has none
    held = transport.Record();
    // "AB" as little-endian UTF-16 with a two-byte terminator: unlike the manufacturer and
    // product, the serial number is not converted.
    const std::uint8_t serial[6] = {0x41, 0x00, 0x42, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(held.serialNumber, serial, sizeof serial), 0);
    EXPECT_STREQ(held.product, "kept");
}

// The controller as the library meets it: found by the enumeration, its
// three interfaces opened from the record, reports moving both ways.
TEST(HidDeviceEndToEnd, FoundControllerOpensAndTalks)
{
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    auto device = hid->AddDevice(sim::TouchControllerLayout());
    sim::VirtualCollection& reply = device->Collection(sim::kReplyCollection);
    sim::VirtualCollection& input = device->Collection(sim::kInputCollection);
    // Each write to the reply interface queues an answer at once, with byte 1 of the request
    // copied to byte 5, so the test can match the answer to its command.
    reply.SetWriteHandler([&](const Report& request) {
        Report answer(64, 0);
        answer[0] = 0xFC;
        answer[1] = 0xFE;
        answer[5] = request[1];
        reply.InjectInput(answer);
    });

    ControllerEnumerator enumerator(hid);
    _DeviceInfo found[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(enumerator.FindControllers(found), 1);
    HidDevice transport(hid);
    ASSERT_TRUE(transport.Open(&found[0], true));
    // Open does not keep the record, so it is handed over separately.
    transport.SetRecord(found[0]);
    // The loop starts at 1, so collection 0 is left out of the check. A count of 1 also shows that
    // the enumeration left no channel of its own open.
    for (std::size_t i = 1; i < device->CollectionCount(); ++i)
        EXPECT_EQ(device->Collection(i).OpenChannelCount(), 1) << i;

    unsigned char packet[64] = {0xFC, 0x30, 0x00, 0x01, 0x00, 0xFF};
    ASSERT_EQ(transport.WriteCommand(packet, 64), 64);
    unsigned char answer[64];
    ASSERT_EQ(transport.ReadReply(answer, 64, 1000), 64);
    EXPECT_EQ(answer[1], 0xFE);
    EXPECT_EQ(answer[5], 0x30);

    // Input reports travel on their own channel, so this one is read with ReadInput, apart from
    // the command and its answer.
    input.InjectInput(MakeReport(0x01));
    unsigned char touch[64];
    ASSERT_EQ(transport.ReadInput(touch, 64, 1000), 64);
    EXPECT_EQ(touch[0], 0x01);

    EXPECT_TRUE(transport.ReadManufacturer());
    EXPECT_STREQ(transport.Record().manufacturer, "Kelvara Labs");
    transport.Close();
    EXPECT_EQ(input.OpenChannelCount(), 0);
}

} // namespace
} // namespace kelvara
