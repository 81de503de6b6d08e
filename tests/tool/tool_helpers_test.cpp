// The kelvara tool's own logic, without the library running: parsing what
// users type, choosing a controller, cutting a signal into chunks, turning
// frames into strokes and the strokes into XML.
#include "device_selector.h"
#include "device_text.h"
#include "event_lines.h"
#include "errors.h"
#include "events.h"
#include "gesture_script.h"
#include "hex.h"
#include "progress_bar.h"
#include "settings.h"
#include "signal_reader.h"
#include "svg_trace.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kelvara::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A word is either a run of digit pairs or a single digit, with or without a 0x prefix: "fca30100"
// gives four bytes and "c" gives 0x0C. No words at all is a valid empty value, while an empty word
// among others makes the whole parse fail.
TEST(HexTest, ParsesTheWaysBytesAreWritten)
{
    struct Case {
        std::vector<std::string> words;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {{"fc", "a3", "01"}, Bytes{0xFC, 0xA3, 0x01}},
        {{"0xFC", "0xa3"}, Bytes{0xFC, 0xA3}},
        {{"fca30100"}, Bytes{0xFC, 0xA3, 0x01, 0x00}},
        {{"c", "0x5"}, Bytes{0x0C, 0x05}},
        {{}, Bytes{}},
        {{"fca"}, std::nullopt}, // odd run of digits
        {{"zz"}, std::nullopt},  // not hex
        {{"0x"}, std::nullopt},  // a prefix alone
        {{"fc", ""}, std::nullopt},
        {{"f c"}, std::nullopt},
    };
    // The words are printed with a mismatch, since the loop alone would not tell which case
    // failed.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHexBytes(c.words), c.bytes) << ::testing::PrintToString(c.words);
    }
    // Output has two lower-case digits per byte and a space between bytes, with none at the end.
    EXPECT_EQ(FormatHex(Bytes{0xFC, 0x0A, 0x00}), "fc 0a 00");
    EXPECT_EQ(FormatHex(Bytes{}), "");
}

// The limit is inclusive: 255 is accepted with a limit of 255 and 256 is not. Decimal and 0x forms
// are both read, and the whole text must be a number, so "12a" fails rather than giving 12.
TEST(HexTest, NumbersRespectTheirLimit)
{
    EXPECT_EQ(ParseNumber("255", 255), 255u);
    EXPECT_EQ(ParseNumber("0xff", 255), 255u);
    EXPECT_EQ(ParseNumber("256", 255), std::nullopt);
    EXPECT_EQ(ParseNumber("-1", 255), std::nullopt);
    EXPECT_EQ(ParseNumber("12a", 255), std::nullopt);
    EXPECT_EQ(ParseNumber("", 255), std::nullopt);
    // Twenty nines exceed even 64 bits, so an overflow during parsing has to end as "no value" and
    // not as a wrapped number.
    EXPECT_EQ(ParseNumber("99999999999999999999", 0xFFFFFFFF), std::nullopt);
}

// Builds a record whose device and reply paths are the same and whose input path has "-input"
// added, so a test can tell which interface's path was matched. The record starts zeroed and
// strncpy gets one byte less than the field, which keeps the text terminated even when it is cut.
_DeviceInfo Record(std::uint16_t index, std::uint16_t vid, std::uint16_t pid, const char* path)
{
    _DeviceInfo device{};
    device.deviceIndex = index;
    device.vendorId = vid;
    device.productId = pid;
    std::strncpy(device.devicePath, path, sizeof device.devicePath - 1);
    std::strncpy(device.replyPath, path, sizeof device.replyPath - 1);
    std::string input = std::string(path) + "-input";
    std::strncpy(device.inputPath, input.c_str(), sizeof device.inputPath - 1);
    return device;
}

TEST(DeviceSelectorTest, NamesControllersByIndexIdsPathNodeOrSerial)
{
    // The list order differs from the device indexes (1, 0, 2), so a lookup by position would be
    // caught. The last two records share their ids, which makes "f0c0:7a02" ambiguous: the earlier
    // one, index 0, has to win.
    std::vector<_DeviceInfo> devices = {Record(1, 0xF0C0, 0x7A01, "/dev/hidraw3"),
                                        Record(0, 0xF0C0, 0x7A02, "/dev/hidraw5"),
                                        Record(2, 0xF0C0, 0x7A02, "/dev/hidraw7")};
    CopySerialNumber(devices[1], u"KV-0005");
    // The serial number is stored as UTF-16 but typed as UTF-8, so the case "\xc3\x89-7" matches
    // only after conversion.
    CopySerialNumber(devices[2], u"\u00c9-7");
    // The system's names for the nodes, unlike any path of the records.
    const NodeOfDevice nodeOf = [](const _DeviceInfo& device) {
        // Index 2 becomes "/dev/hidraw12". The records hold hidraw3, 5 and 7, so a match on that
        // name must have come through this callback.
        return "/dev/hidraw1" + std::to_string(device.deviceIndex);
    };
    struct Case {
        const char* text;
        std::optional<int> index; // of the controller found; nothing: none
    };
    const Case cases[] = {
        {"0", 0},
        {"2", 2},
        {"3", std::nullopt}, // an index is the device index, not a position
        {"f0c0:7a02", 0},    // the first in list order
        {"0xF0C0:0x7A01", 1},
        {"f0c0:7a03", std::nullopt},
        {"/dev/hidraw7", 2},
        {"/dev/hidraw5-input", 0},     // the path of any interface
        {"/dev/hidraw", std::nullopt}, // paths match whole
        {"/dev/hidraw12", 2},          // the node's name
        {"/dev/hidraw13", std::nullopt},
        {"serial:KV-0005", 0},
        {"serial:\xc3\x89-7", 2},
        {"serial:KV", std::nullopt}, // serial numbers match whole
    };
    for (const Case& c : cases) {
        auto selector = ParseDeviceSelector(c.text);
        ASSERT_TRUE(selector) << c.text;
        auto found = FindDevice(devices, *selector, nodeOf);
        // This has to be an ASSERT: once both sides agree on whether there is a value, c.index can
        // be dereferenced below.
        ASSERT_EQ(found.has_value(), c.index.has_value()) << c.text;
        if (found) {
            EXPECT_EQ(found->deviceIndex, *c.index) << c.text;
        }
    }
}

TEST(DeviceSelectorTest, TellsWhatKindOfNameItIs)
{
    // Dereferencing the result directly relies on these texts being valid selectors. Texts that
    // must be refused are tested with EXPECT_FALSE instead.
    EXPECT_EQ(ParseDeviceSelector("7")->kind, DeviceSelector::Kind::Index);
    EXPECT_EQ(ParseDeviceSelector("12:34")->kind, DeviceSelector::Kind::VidPid);
    // Not two hex ids of at most four digits: a path.
    EXPECT_EQ(ParseDeviceSelector("12345:1")->kind, DeviceSelector::Kind::Path);
    // Text that fits neither the index, the id pair nor the serial form falls back to a path, so a
    // third colon-separated part is no error.
    EXPECT_EQ(ParseDeviceSelector("1:2:3")->kind, DeviceSelector::Kind::Path);
    EXPECT_EQ(ParseDeviceSelector("\\\\?\\hid#vid_f0c0")->kind, DeviceSelector::Kind::Path);
    EXPECT_EQ(ParseDeviceSelector("serial:12")->kind, DeviceSelector::Kind::Serial);
    // The prefix with nothing after it is refused; it does not become a path named "serial:".
    EXPECT_FALSE(ParseDeviceSelector("serial:"));
    // A selector's text is escaped when described, so the ESC byte comes out as the four
    // characters \x1b.
    EXPECT_EQ(DescribeSelector(*ParseDeviceSelector("serial:KV\x1b")), "serial number KV\\x1b");
    EXPECT_FALSE(ParseDeviceSelector(""));
    // Digits alone mean an index, so a number that is too large is refused and does not fall back
    // to a path.
    EXPECT_FALSE(ParseDeviceSelector("99999999"));
    // Ids are shown in lower case, whatever case was typed.
    EXPECT_EQ(DescribeSelector(*ParseDeviceSelector("f0c0:7A01")), "f0c0:7a01");
}

// Strings the system gives go into the record as the library stores them:
// whole characters only, always terminated.
TEST(DeviceTextTest, SystemStringsFillTheRecordWithoutSplittingACharacter)
{
    _DeviceInfo device{};
    std::string wide;
    // Each character takes three bytes, so 43 of them make 129 bytes, more than the product field
    // can hold.
    for (int i = 0; i < 43; ++i) {
        wide += "\xe8\xa7\xa6";
    }
    // With one byte in front, 42 characters fit: 1 + 126 = 127 bytes plus the terminator. With two
    // in front, the 42nd would end at byte 128 and leave no room for the terminator, so 41
    // characters remain: 2 + 123 = 125 bytes.
    CopyUtf8Field(device.product, "x" + wide);
    EXPECT_EQ(FieldText(device.product), "x" + wide.substr(0, 126));
    CopyUtf8Field(device.product, "xx" + wide);
    EXPECT_EQ(FieldText(device.product), "xx" + wide.substr(0, 123));
    EXPECT_EQ(device.product[sizeof device.product - 1], '\0');

    // The field holds 63 UTF-16 units and a terminator. After 62 letters just one unit is free, so
    // the two-unit emoji is dropped whole; after 61 letters both halves fit.
    CopySerialNumber(device, std::u16string(62, u'a') + u"\U0001F600");
    EXPECT_EQ(SerialNumberText(device), std::string(62, 'a')); // not half the pair
    CopySerialNumber(device, std::u16string(61, u'a') + u"\U0001F600");
    EXPECT_EQ(SerialNumberText(device), std::string(61, 'a') + "\xf0\x9f\x98\x80");
}

TEST(DeviceTextTest, ControllerTextIsSafeForATerminal)
{
    // Escaping replaces the control byte alone. The "[2J" after it stays as ordinary text, which
    // no longer does anything without the ESC.
    EXPECT_EQ(Printable("Touch \x1b[2J panel"), "Touch \\x1b[2J panel");
    EXPECT_EQ(Printable("caf\xc3\xa9"), "caf\xc3\xa9");      // UTF-8 stays
    // The byte C3 opens a two-byte sequence, but a space follows it. Just the stray byte is
    // escaped, and the space is kept as it is.
    EXPECT_EQ(Printable("bad \xc3 byte"), "bad \\xc3 byte"); // a cut sequence does not
    EXPECT_EQ(Printable("\xff"), "\\xff");
    EXPECT_EQ(Printable("\xc3\x89"
                        "cran \xe8\xa7\xa6 \xf0\x9f\x96\x90"),
              "\xc3\x89"
              "cran \xe8\xa7\xa6 \xf0\x9f\x96\x90"); // beyond Latin-1 too
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    EXPECT_EQ(Printable("\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80"),
              "\\xc0\\xaf\\xe0\\x80\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80");
    // C1 controls (CSI) and a right-to-left override steer the terminal.
    EXPECT_EQ(Printable("a\xc2\x9b"
                        "2Jb\xe2\x80\xaex"),
              "a\\xc2\\x9b"
              "2Jb\\xe2\\x80\\xaex");
    // DEL, the last C1 control, a right-to-left mark, an Arabic letter mark
    // and an isolate; a lead byte past F4.
    EXPECT_EQ(Printable("\x7f\xc2\x9f\xe2\x80\x8f\xd8\x9c\xe2\x81\xa9\xf5\x80"),
              "\\x7f\\xc2\\x9f\\xe2\\x80\\x8f\\xd8\\x9c\\xe2\\x81\\xa9\\xf5\\x80");

    _DeviceInfo device{};
    // UTF-16 units with the low byte first: 0x3D, 0xD8 is D83D and 0x00, 0xDE is DE00, which
    // together make U+1F600. The final DC00 has no high half before it, so it turns into the
    // replacement character U+FFFD, the bytes EF BF BD.
    const std::uint8_t serial[] = {'K', 0, 'V', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC};
    std::memcpy(device.serialNumber, serial, sizeof serial);
    // Latin-1, a surrogate pair, and a lone low surrogate.
    EXPECT_EQ(SerialNumberText(device), "KV\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");

    // A field filled to its last byte has no terminator, so FieldText must stop at the size of the
    // array.
    std::memset(device.product, 'x', sizeof device.product); // no terminator
    EXPECT_EQ(FieldText(device.product).size(), sizeof device.product);
}

TEST(JsonOutputTest, EveryLineCarriesTheVersionAndNoStringSteersATerminal)
{
    Json object = JsonObject("controller");
    object["product"] = "a\x1b[2J"              // C0
                        "\x7f"                  // DEL
                        "\xc2\x9b"              // C1: CSI
                        "\xe2\x80\xae"          // right-to-left override
                        "\xe2\x81\xa6"          // left-to-right isolate
                        "\xe2\x80\x8f"          // right-to-left mark
                        "\xc3\xa9\xe8\xa7\xa6"; // text stays as it is
    // None of these three bytes can be part of valid UTF-8, so each becomes one replacement
    // character and the line remains valid JSON.
    object["bad"] = "\xc0\xaf\xff";
    // JsonLine puts its own version first and drops this 7, so the key appears once in the
    // expected line.
    object["kelvara_json"] = 7; // never a caller's
    EXPECT_EQ(JsonLine(object),
              R"({"kelvara_json":1,"type":"controller","product":"a\u001b[2J\u007f\u009b)"
              R"(\u202e\u2066\u200f)"
              "\xc3\xa9\xe8\xa7\xa6"
              R"(","bad":")"
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
              R"("})");
    // Setting names have hyphens on the command line and underscores as JSON keys.
    EXPECT_EQ(JsonKey("right-click-time"), "right_click_time");
}

// A setting decides which texts it takes. A switch wants a word in either case and refuses "2"; a
// number is checked against that setting's own limit, 65535 for the time but 255 for the range.
TEST(SettingsTest, ValuesAreReadAsEachSettingExpects)
{
    const Setting& wheel = *FindSetting("wheel");
    const Setting& time = *FindSetting("right-click-time");
    const Setting& range = *FindSetting("right-click-range");
    // The mode is given by name. "multi" yields 0x03, yet the text "3" is refused, so the raw
    // value is no way round the names.
    const Setting& mode = *FindSetting("mode");
    struct Case {
        const Setting& setting;
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {wheel, "on", 1},
        {wheel, "OFF", 0},
        {wheel, "yes", 1},
        {wheel, "2", std::nullopt},
        {time, "800", 800},
        {time, "0xffff", 0xFFFF},
        {time, "65536", std::nullopt},
        {range, "256", std::nullopt},
        {mode, "mouse", 0x01},
        {mode, "multi", 0x03},
        {mode, "3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSettingValue(c.setting, c.text), c.value) << c.setting.name << " " << c.text;
    }
    // An unknown name gives a null pointer, so the dereferences above depend on those names being
    // in the table.
    EXPECT_EQ(FindSetting("nonsense"), nullptr);
    EXPECT_EQ(FindSetting("raw-data")->get, nullptr); // the controller cannot be asked
    // Formatting goes the other way: a value with a name prints as that name, and the format value
    // prints as 0x and two digits.
    EXPECT_EQ(FormatSettingValue(mode, 0xCC), "touch-off");
    EXPECT_EQ(FormatSettingValue(*FindSetting("format"), 0x03), "0x03");
}

// A controller's signal, answering at most `most` bytes per chunk and
// failing from `failAt` on (if set); records the chunks asked for.
struct FakeSignal {
    // By default a request of up to one full chunk is answered whole. A smaller value imitates a
    // controller that returns less than it was asked for.
    int most = kSignalChunkBytes;
    std::optional<unsigned> failAt{};
    std::vector<std::pair<unsigned, int>> asked{};

    // The reader keeps a pointer to this object and adds to its list, so the FakeSignal must
    // outlive the reader and must not be copied or moved in between.
    ChunkReader Reader()
    {
        return [this](std::uint8_t* buffer, unsigned start, int count) {
            // Recorded before the failure check, so a request that fails is listed too.
            asked.emplace_back(start, count);
            if (failAt && start >= *failAt) {
                return 0;
            }
            int n = std::min(count, most);
            for (int i = 0; i < n; ++i) {
                // A byte's value is the low eight bits of its address, so misplaced data shows up
                // in the comparison: address 129 holds 129.
                buffer[i] = static_cast<std::uint8_t>(start + static_cast<unsigned>(i));
            }
            return n;
        };
    }
};

// A gesture as the reports its frames make, to compare two.
std::vector<std::vector<sim::Report>> Reports(const sim::Gesture& gesture)
{
    // Gestures are compared through the report bytes their frames produce, frame by frame, so a
    // difference in timing that is not in those bytes would go unnoticed.
    std::vector<std::vector<sim::Report>> reports;
    for (const sim::Frame& frame : gesture)
        reports.push_back(sim::BuildTouchFrame(frame));
    return reports;
}

TEST(GestureScriptTest, StepsBecomeGesturesAndEveryBadLineIsNamed)
{
    // Seven lines give four steps: the comment and the blank line give none, and "repeat" sets a
    // flag on the script. A comment may also follow a step on the same line.
    const GestureScript script = ParseGestureScript("# a tap, then a pause\n"
                                                    "tap 100 200\n"
                                                    "\n"
                                                    "drag 0 0 900 0 3   # three steps\n"
                                                    "fingers 8 1000 2000 500\n"
                                                    "pause 250\n"
                                                    "repeat\n");
    ASSERT_EQ(script.steps.size(), 4u);
    EXPECT_TRUE(script.repeat);
    EXPECT_EQ(Reports(script.steps[0].gesture), Reports(sim::Tap(0, 100, 200)));
    EXPECT_EQ(Reports(script.steps[1].gesture), Reports(sim::Drag(0, {{0, 0}, {900, 0}}, 3)));
    EXPECT_EQ(Reports(script.steps[2].gesture), Reports(sim::ManyFingerTap(8, {1000, 2000}, 500)));
    // A pause is a step with no frames, just a waiting time.
    EXPECT_TRUE(script.steps[3].gesture.empty());
    EXPECT_EQ(script.steps[3].pause, std::chrono::milliseconds(250));

    const char* bad[] = {
        "tap 1\n",                    // missing Y
        "tap 1 2 3\n",                // one too many
        "tap 1 65536\n",              // beyond a coordinate
        "wiggle 1 2\n",               // no such step
        "fingers 0 1 1\n",            // no finger
        "fingers 256 1 1\n",          // more than a frame holds
        "drag 0 0 1 1 0\n",           // no step
        "pause 60001\n",              // longer than a minute
        "repeat\n",                   // nothing to repeat
        "tap 1 2\nrepeat\ntap 1 2\n", // after repeat
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseGestureScript(text), UsageError);
    }
    // A line of 300 characters with no known step in it has to end in the same UsageError as the
    // short bad lines.
    EXPECT_THROW(ParseGestureScript(std::string(300, 'x')), UsageError);
    try {
        ParseGestureScript("tap 1 2\n\nwiggle\n");
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
    }
}

TEST(SignalReaderTest, ReadsAWholeSignalInChunksOfAtMost55Bytes)
{
    FakeSignal signal;
    // 120 bytes from address 10 split into 55, 55 and a remainder of 10. The last byte comes from
    // address 10 + 120 - 1 = 129.
    SignalRead read = ReadSignal(signal.Reader(), 10, 120);
    ASSERT_TRUE(read.complete);
    ASSERT_EQ(read.data.size(), 120u);
    EXPECT_EQ(read.data.front(), 10);
    EXPECT_EQ(read.data.back(), 129);
    const std::vector<std::pair<unsigned, int>> chunks = {{10, 55}, {65, 55}, {120, 10}};
    EXPECT_EQ(signal.asked, chunks);
}

TEST(SignalReaderTest, ContinuesAShortAnswerWhereItEnded)
{
    // With 20 bytes per answer, the request for 50 leaves 30 to read from address 20, and the next
    // leaves 10 from address 40. A short answer is thus progress, while an answer of 0 is a
    // failure.
    FakeSignal signal{.most = 20};
    SignalRead read = ReadSignal(signal.Reader(), 0, 50);
    ASSERT_TRUE(read.complete);
    const std::vector<std::pair<unsigned, int>> chunks = {{0, 50}, {20, 30}, {40, 10}};
    EXPECT_EQ(signal.asked, chunks);
    for (std::size_t i = 0; i < read.data.size(); ++i) {
        EXPECT_EQ(read.data[i], i);
    }
}

TEST(SignalReaderTest, StopsAtAFailedChunkOrWhenTold)
{
    // The chunks at 0 and 55 succeed and the one at 110 returns 0. The 110 bytes already read are
    // kept, and complete tells the caller that the signal is cut short.
    FakeSignal failing{.failAt = 110};
    SignalRead read = ReadSignal(failing.Reader(), 0, 200);
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.data.size(), 110u);

    FakeSignal stopped;
    std::vector<std::size_t> progress;
    // The callback receives the running total after a chunk and returns whether to go on. 55 is
    // below 100, so reading continues; 110 is not, so it stops with 90 bytes unread.
    read = ReadSignal(stopped.Reader(), 0, 200, [&](std::size_t done) {
        progress.push_back(done);
        return done < 100;
    });
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(progress, (std::vector<std::size_t>{55, 110}));

    // A length of zero is complete at once, and the controller is not asked for anything.
    FakeSignal empty;
    read = ReadSignal(empty.Reader(), 0, 0);
    EXPECT_TRUE(read.complete);
    EXPECT_TRUE(empty.asked.empty());
}

TouchFrameEvent Frame(int device, std::vector<Contact> contacts)
{
    TouchFrameEvent frame;
    frame.deviceIndex = device;
    frame.contacts = std::move(contacts);
    return frame;
}

// An open stroke is found by controller and contact id together. Strokes are listed in the order
// they began, which is what the indexes below rely on.
TEST(TraceRecorderTest, AStrokeRunsFromDownToUpPerControllerAndContact)
{
    TraceRecorder recorder;
    recorder.Add(Frame(0, {{0, KELVARA_STATE_DOWN, 10, 10}, {1, KELVARA_STATE_DOWN, 50, 50}}));
    recorder.Add(Frame(1, {{0, KELVARA_STATE_DOWN, 99, 99}})); // same id, other controller
    recorder.Add(Frame(0, {{0, KELVARA_STATE_MOVE, 20, 10}, {1, KELVARA_STATE_UP, 50, 60}}));
    recorder.Add(Frame(0, {{0, KELVARA_STATE_UP, 30, 10}}));
    // Contact 0 was lifted in the frame before, so this move opens a stroke of its own. The down
    // that follows opens yet another, although no up has closed this one.
    recorder.Add(Frame(0, {{0, KELVARA_STATE_MOVE, 70, 70}})); // moves with no down seen
    recorder.Add(Frame(0, {{0, KELVARA_STATE_DOWN, 80, 80}})); // a down starts anew

    const auto& strokes = recorder.Strokes();
    ASSERT_EQ(strokes.size(), 5u);
    // Reduces a stroke to its coordinate pairs, which can be compared and printed.
    auto points = [](const Stroke& s) {
        std::vector<std::pair<int, int>> xy;
        for (auto p : s.points) {
            xy.emplace_back(p.x, p.y);
        }
        return xy;
    };
    using XY = std::vector<std::pair<int, int>>;
    EXPECT_EQ(points(strokes[0]), (XY{{10, 10}, {20, 10}, {30, 10}}));
    EXPECT_EQ(points(strokes[1]), (XY{{50, 50}, {50, 60}}));
    EXPECT_EQ(strokes[2].deviceIndex, 1);
    EXPECT_EQ(points(strokes[2]), (XY{{99, 99}}));
    EXPECT_EQ(points(strokes[3]), (XY{{70, 70}}));
    EXPECT_EQ(points(strokes[4]), (XY{{80, 80}}));
}

TEST(SvgTest, TextIsEscapedAndColoursFollowContactIds)
{
    EXPECT_EQ(EscapeXml("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    // XML 1.0 does not allow the character 07 even as an entity, so it is written out as visible
    // text, as is a byte that is not UTF-8.
    EXPECT_EQ(EscapeXml("bell\x07 \xff"), "bell\\x07 \\xff");

    std::vector<Stroke> strokes = {{0, 3, {{0, 0}, {0x7FFF, 0x7FFF}}}, {1, 3, {{100, 100}}}};
    // The title is chosen to close its own element if it were written unescaped; the two checks
    // below look for the escaped form and for the absence of the raw tag.
    std::string svg = RenderSvg(strokes, {.title = "</title><script>", .width = 100, .height = 50});
    EXPECT_NE(svg.find("<title>&lt;/title&gt;&lt;script&gt;</title>"), std::string::npos);
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    // The whole logical range maps onto the picture.
    EXPECT_NE(svg.find("points=\"0.0,0.0 100.0,50.0\""), std::string::npos);
    // One colour for contact 3 on both controllers, another for contact 4.
    const std::string colour = ContactColour(3);
    std::size_t uses = 0;
    // Searching on from at + 1 counts the places where the colour appears in the picture.
    for (auto at = svg.find(colour); at != std::string::npos; at = svg.find(colour, at + 1)) {
        ++uses;
    }
    EXPECT_GE(uses, 3u);
    EXPECT_NE(ContactColour(3), ContactColour(4));
}

TEST(EventsTest, AFrameKeepsOnlyItsActiveContacts)
{
    // The slots start zeroed, and a slot left that way is not active. The result is therefore
    // packed: slot 4 becomes the second contact and is known by its id, not by its position.
    std::vector<_TouchPointData> slots(KELVARA_MAX_CONTACTS);
    slots[0] = {0, KELVARA_STATE_DOWN, 2, 10, 20, 3, 4, 0};
    // A contact being lifted still counts as active, so the frame that ends a touch is not lost.
    slots[4] = {4, KELVARA_STATE_UP, 2, 30, 40, 0, 0, 0};
    slots[9] = {9, KELVARA_STATE_MOVE, 3, 50, 60, 0, 0, 0};
    auto contacts = ContactsOfFrame(slots.data(), 8); // slot 9 is past the slot count
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].id, 0);
    EXPECT_EQ(contacts[0].width, 3);
    EXPECT_EQ(contacts[1].id, 4);
    EXPECT_STREQ(StateName(contacts[1].state), "up");
    EXPECT_EQ(contacts[1].status, 2);
    EXPECT_TRUE(ContactsOfFrame(nullptr, 32).empty());
    // The claimed count of 1000 is cut to the size of the slot array. Slot 9 now lies inside it,
    // which makes three contacts.
    EXPECT_EQ(ContactsOfFrame(slots.data(), 1000).size(), 3u); // never past 32 slots
}

TEST(EventLinesTest, EachChangeIsOneLineWithItsDeviceAndAFrameEndsThem)
{
    TouchFrameEvent frame = Frame(2, {{0, KELVARA_STATE_DOWN, 100, 200, 3, 4, 2},
                                      {5, KELVARA_STATE_MOVE, 300, 400, 0, 0, 3}});
    frame.time = 1.5;
    frame.contactCount = 2;
    // Two contacts give two lines, and the line for the frame comes last, so a reader knows when
    // the frame is complete. Text and JSON follow the same order.
    const auto lines = EventText(frame);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "     1.500  dev 2  contact  0  down  x   100  y   200  w    3  h    4  toggle");
    EXPECT_EQ(lines[2], "     1.500  dev 2  frame  2 changed, 2 reported");
    const auto objects = EventJson(frame);
    ASSERT_EQ(objects.size(), 3u);
    // An event's object has no version key of its own; in the JSON output test above, JsonLine is
    // what puts it at the front of the line.
    EXPECT_EQ(objects[1].dump(), R"({"type":"contact","time":1.5,"device":2,"contact":5,)"
                                 R"("state":"move","status":"move","x":300,"y":400,"width":0,)"
                                 R"("height":0})");
    EXPECT_EQ(objects[2].dump(),
              R"({"type":"frame","time":1.5,"device":2,"contacts":2,"contact_count":2})");

    HotplugEvent removal{2.0, Record(1, 0xF0C0, 0x7A01, "/dev/hidraw3"), false};
    // The product name comes from the device, so the event line has to show its ESC byte escaped.
    std::strcpy(removal.device.product, "Panel\x1b");
    EXPECT_EQ(EventText(removal).front(),
              "     2.000  dev 1  removed  f0c0:7a01 \"Panel\\x1b\" /dev/hidraw3");
    EXPECT_EQ(EventJson(removal).front()["type"], "removed");
    EXPECT_EQ(EventDevicePath(removal), "/dev/hidraw3");

    RawReportEvent raw{0.25, 3, "/dev/hidraw9", {0xFD, 0x02}};
    EXPECT_EQ(EventText(raw).front(), "     0.250  dev 3  raw  fd 02");
    EXPECT_EQ(EventDeviceIndex(raw), 3);
}

TEST(ProgressBarTest, DrawsTheShareDone)
{
    // The bar has 30 cells: 48 of 96 is half, so 15 are filled. A count past the total is cut to
    // the total, so 200 of 96 shows 96/96 and 100%.
    EXPECT_EQ(ProgressBar::Render("signal", 48, 96),
              "signal [###############...............]  50% 48/96");
    EXPECT_EQ(ProgressBar::Render("s", 200, 96), "s [##############################] 100% 96/96");
}

} // namespace
} // namespace kelvara::tool
