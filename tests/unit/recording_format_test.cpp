// Recording files: what the writer puts down the reader gets back, the
// lines other HID tools read are theirs, and a malformed file is refused
// with the line and the fault named.
#include <kelvara/sim/recording.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelvara::sim {
namespace {

// Builds a zero-filled report and copies the given bytes over its start, so Bytes({0xFC}, 3) holds
// FC 00 00. The head must not be longer than size: the copy does not grow the vector.
Report Bytes(std::initializer_list<std::uint8_t> head, std::size_t size = 64)
{
    Report report(size, 0);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
}

// The fixture for the round trip and the line format. Its values are picked for their edge cases,
// and other tests count on them: the number of input events, the second event's time and the
// collection count are all used as literals below, so a change here must be carried there.
Recording ControllerRecording()
{
    Recording recording;
    recording.attributes = {0xF0C1, 0x7A01, 0x0102};
    // Holds a real backslash followed by x, which looks like the format's own \xNN escape, and
    // ends in a space and a control byte. It comes back equal only if the writer escapes the
    // backslash as well.
    recording.manufacturer = "Kelvara\\xLabs \x01";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // of "cran" would become part of \x89. The leading space matters too, since a reader could
    // take it for a separator.
    recording.product = " \xc3\x89"
                        "cran tactile";
    recording.serialNumber = "KV-0007";
    recording.reportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    // Gives collections 0 to 3, so the events below, on 2 and 3, name collections that exist.
    for (std::uint16_t i = 0; i < 4; ++i)
        recording.collections.push_back({{0xFF00, i, 64, 64, 0},
                                         "\\\\?\\hid#vid_f0c1&pid_7a01&mi_00&col0" +
                                             std::to_string(i + 1) + "#7&2f1e9c3&0&000" +
                                             std::to_string(i) +
                                             "#{4d1e55b2-f16f-11cf-88cb-001111000030}"});
    // Times may repeat but not go back, hence the two events at 1'016'000. The list also covers a
    // write, a report of three bytes, one of none, and a change of collection between input events
    // in both directions.
    recording.events = {
        {100, 2, RecordedDirection::Output, Bytes({0xFC, 0x08, 0x00})},
        {180, 2, RecordedDirection::Input, Bytes({0xFC, 0x08, 0x80, 0x01, 0x00, 0x0A})},
        {1'016'000, 3, RecordedDirection::Input, Bytes({0xFD, 0x02, 0x00})},
        {1'016'000, 2, RecordedDirection::Input, Bytes({0xFC}, 3)},
        {2'000'001, 3, RecordedDirection::Input, Report{}},
    };
    return recording;
}

// Uses the fatal ASSERT only for the two sizes. It leaves this helper before a loop can index past
// the end of the shorter vector; the EXPECT checks go on, so one run shows every differing field.
void ExpectSame(const Recording& a, const Recording& b)
{
    EXPECT_EQ(a.attributes.vendorId, b.attributes.vendorId);
    EXPECT_EQ(a.attributes.productId, b.attributes.productId);
    EXPECT_EQ(a.attributes.versionNumber, b.attributes.versionNumber);
    EXPECT_EQ(a.manufacturer, b.manufacturer);
    EXPECT_EQ(a.product, b.product);
    EXPECT_EQ(a.serialNumber, b.serialNumber);
    EXPECT_EQ(a.reportDescriptor, b.reportDescriptor);
    ASSERT_EQ(a.collections.size(), b.collections.size());
    for (std::size_t i = 0; i < a.collections.size(); ++i) {
        EXPECT_EQ(a.collections[i].path, b.collections[i].path);
        EXPECT_EQ(a.collections[i].caps.usage, b.collections[i].caps.usage);
        EXPECT_EQ(a.collections[i].caps.inputReportLength, b.collections[i].caps.inputReportLength);
    }
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        EXPECT_EQ(a.events[i].microseconds, b.events[i].microseconds) << i;
        EXPECT_EQ(a.events[i].collection, b.events[i].collection) << i;
        EXPECT_EQ(a.events[i].direction, b.events[i].direction) << i;
        EXPECT_EQ(a.events[i].report, b.events[i].report) << i;
    }
}

// Runs the same text through both ways in, the string parser and the stream reader, so that
// neither can drift from what the writer puts down.
TEST(RecordingFormat, WhatIsWrittenReadsBackTheSame)
{
    const Recording recording = ControllerRecording();
    const std::string text = FormatRecording(recording);
    ExpectSame(ParseRecording(text), recording);
    std::istringstream stream(text);
    ExpectSame(ReadRecording(stream), recording);
}

// hid-recorder's lines carry the descriptor, identity and input reports;
// our own lines, writes included, are comments to its tools.
TEST(RecordingFormat, DescriptorIdentityAndInputAreHidRecorderLines)
{
    const std::string text = FormatRecording(ControllerRecording());
    std::istringstream lines(text);
    std::vector<std::string> theirs;
    // An empty line would be kept as one of theirs, so the count below also proves that the writer
    // puts out no blank lines.
    for (std::string line; std::getline(lines, line);)
        if (line.empty() || line[0] != '#')
            theirs.push_back(line);
    // Five lines of descriptor and identity, then one E line for each of the four input events.
    // The fifth event is a write and sits in a comment line. The check is fatal because the lines
    // are indexed up to 8 below.
    ASSERT_EQ(theirs.size(), 9u);
    EXPECT_EQ(theirs[0], "D: 0");
    EXPECT_EQ(theirs[1], "R: 8 06 00 ff 09 01 a1 01 c0");
    // A leading space is written as \x20 so that it survives, while the UTF-8 bytes of the
    // accented letter go out unescaped.
    EXPECT_EQ(theirs[2], "N: \\x20\xc3\x89"
                         "cran tactile");
    EXPECT_EQ(theirs[4], "I: 3 f0c1 7a01");
    // 180 microseconds become 000000.000180, six digits on each side of the point. The 27
    // characters end inside the third byte, 80, of the 64.
    EXPECT_EQ(theirs[5].substr(0, 27), "E: 000000.000180 64 fc 08 8");
    EXPECT_EQ(theirs[8], "E: 000002.000001 0");
    // A write names its collection in its own line, here 2, where input lines depend on the last
    // '# kelvara at N'. The leading newline in the search pins the match to the start of a line.
    EXPECT_NE(text.find("\n# kelvara W: 2 000000.000100 64 fc 08 00 00"), std::string::npos);
    EXPECT_EQ(text.substr(0, 21), "# kelvara-recording 1");
}

struct Malformed {
    const char* name;
    std::string body; // after the version line and one collection
    std::size_t line;
    const char* says;
};

// Declares a single collection, number 0, which is why the cases below expect collection 1 to be
// refused as over 0.
std::string Header()
{
    return "# kelvara-recording 1\n# kelvara device f0c1 7a01 0100\n"
           "# kelvara collection ff00 0000 64 64 0 path\n";
}

TEST(RecordingFormat, MalformedFilesAreRefusedWithLineAndReason)
{
    // States 16385 bytes and supplies as many, one past the limit, so count and data agree and the
    // size is the only fault.
    const std::string longHex = [] {
        std::string line = "E: 0.0 16385";
        for (int i = 0; i < 16385; ++i)
            line += " 00";
        return line;
    }();
    const std::vector<Malformed> cases = {
        {"report before at", "E: 0.000001 1 fd\n", 4, "before '# kelvara at N'"},
        {"count too small", "# kelvara at 0\nE: 0.000001 1 fd 00\n", 5, "more bytes than"},
        {"count too large", "# kelvara at 0\nE: 0.000001 3 fd 00\n", 5, "the count says 3"},
        {"not hex", "# kelvara at 0\nE: 0.000001 1 zz\n", 5, "not a hex digit"},
        {"three digits", "# kelvara at 0\nE: 0.000001 1 fd0\n", 5, "not a byte in hex"},
        {"time goes back", "# kelvara at 0\nE: 2.0 0\nE: 1.0 0\n", 6, "time goes back"},
        {"not a time", "# kelvara at 0\nE: 12 0\n", 5, "not a time"},
        {"time too far", "# kelvara at 0\nE: 9999999999.0 0\n", 5, "a time past"},
        {"no such collection", "# kelvara at 1\n", 4, "collection 1 is over 0"},
        {"write to no collection", "# kelvara W: 7 0.0 0\n", 4, "collection 7 is over 0"},
        {"report too long", "# kelvara at 0\n" + longHex + "\n", 5, "over 16384"},
        {"second descriptor", "R: 1 05\nR: 1 05\n", 5, "a second report descriptor"},
        {"descriptor too long", "R: 4097\n", 4, "byte count 4097 is over 4096"},
        {"several devices", "D: 1\n", 4, "several devices"},
        {"unknown line", "X: 1\n", 4, "unknown line 'X:'"},
        {"not a line", "hello\n", 4, "not a recording line"},
        {"unknown own line", "# kelvara volume 11\n", 4, "unknown line '# kelvara volume'"},
        {"bad escape", "# kelvara product a\\x4\n", 4, "not \\xNN"},
        {"bad device", "# kelvara device f0c1 7a01\n", 4, "missing version number"},
        {"extra after device", "# kelvara device f0c1 7a01 0100 9\n", 4, "unexpected text"},
        {"collection after report", "# kelvara at 0\nE: 0.0 0\n# kelvara collection 0 0 0 0 0 p\n",
         6, "a collection after the first report"},
        {"collection length", "# kelvara collection 0 0 99999 0 0 p\n", 4, "is over 16384"},
        {"line too long", "# " + std::string(kMaxRecordingLine, 'a') + "\n", 4, "a line over"},
    };
    for (const Malformed& bad : cases) {
        SCOPED_TRACE(bad.name);
        const std::string text = Header() + bad.body;
        for (bool stream : {false, true}) {
            try {
                if (stream) {
                    std::istringstream in(text);
                    ReadRecording(in);
                } else {
                    ParseRecording(text);
                }
                // Reached only when the reader returned without throwing. The failure is not
                // fatal, so the remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (const RecordingError& error) {
                EXPECT_EQ(error.Line(), bad.line) << error.what();
                EXPECT_NE(std::string(error.what()).find(bad.says), std::string::npos)
                    << error.what();
            }
        }
    }
}

TEST(RecordingFormat, FilesThatAreNoRecordingSaySo)
{
    // These texts leave out Header(), since the head itself is what is wrong. Each gets one step
    // further than the one before: no text, no version line, another version, no device, no
    // collection.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "empty file"},
        {"D: 0\nR: 1 05\n", "not a Kelvara recording"},
        {"# kelvara-recording 2\n", "recording version 2; this Kelvara reads version 1"},
        {"# kelvara-recording 1\n", "no '# kelvara device' line"},
        {"# kelvara-recording 1\n# kelvara device 1 2 3\n", "no '# kelvara collection' line"},
    };
    for (const auto& [text, says] : cases) {
        try {
            ParseRecording(text);
            ADD_FAILURE() << "accepted: " << says;
        } catch (const RecordingError& error) {
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    }
    // A file that cannot be opened is reported with the same exception type as a malformed one,
    // with its path in the message.
    try {
        ReadRecordingFile("/nonexistent/bug.rec");
        ADD_FAILURE() << "a missing file was read";
    } catch (const RecordingError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot open /nonexistent/bug.rec"),
                  std::string::npos);
    }
}

// hid-recorder's own comments, blank lines, CR LF endings and its shorter
// times are read; writes and bounds are the writer's to keep too.
TEST(RecordingFormat, ReadsWhatOtherWritersProduce)
{
    const Recording read = ParseRecording(Header() + "# ReportID: 253 / Contact: 0\r\n\r\n"
                                                     "# kelvara at 0\r\nE: 1.5 2 fd 00\r\n"
                                                     "E: 000002.2500009 1 FD\n");
    ASSERT_EQ(read.events.size(), 2u);
    // The digits after the point are a fraction, not a count of microseconds: 1.5 is 1'500'000. In
    // the next event the seventh digit of 2.2500009 is cut off, not rounded up.
    EXPECT_EQ(read.events[0].microseconds, 1'500'000u);
    EXPECT_EQ(read.events[1].microseconds, 2'250'000u);
    EXPECT_EQ(read.events[1].report, Report{0xFD});

    // The fixture has collections 0 to 3, so 9 names none. The writer must throw instead of
    // producing a file its own reader would refuse.
    Recording bad = ControllerRecording();
    bad.events[1].collection = 9;
    EXPECT_THROW(FormatRecording(bad), RecordingError);
}

} // namespace
} // namespace kelvara::sim
