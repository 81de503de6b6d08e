// The recording file: hid-recorder's lines for what that format holds,
// "# kelvara ..." comment lines for the rest.
#include <kelvara/sim/recording.h>

#include "platform/sim/utf_text.h"

#include <charconv>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

namespace kelvara::sim {

namespace {

// The hyphen keeps this line apart from kOwnPrefix, which has a blank there. A version line
// further down is therefore skipped as a plain comment.
constexpr std::string_view kVersionLine = "# kelvara-recording ";
constexpr std::string_view kOwnPrefix = "# kelvara ";
constexpr char kHexDigits[] = "0123456789abcdef";
// The number Linux gives the USB bus, written on the I: line.
constexpr std::uint16_t kUsbBus = 3;

// ---- writing ----

void AppendHexByte(std::string& out, std::uint8_t byte)
{
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// Four digits with the high byte first, so 0x46D becomes "046d".
std::string Hex16(std::uint16_t value)
{
    std::string out;
    AppendHexByte(out, static_cast<std::uint8_t>(value >> 8));
    AppendHexByte(out, static_cast<std::uint8_t>(value));
    return out;
}

// The form LineReader::Bytes reads: the bytes FC 01 become "2 fc 01", and an empty list becomes
// "0".
void AppendBytes(std::string& out, const std::vector<std::uint8_t>& bytes)
{
    out += std::to_string(bytes.size());
    for (std::uint8_t byte : bytes) {
        out += ' ';
        AppendHexByte(out, byte);
    }
}

// Control characters, a leading blank and a '\' before an 'x' become \xNN,
// so that every value stays on its line and reads back the same. Other
// backslashes stay as they are: Windows paths are full of them.
std::string EscapedText(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Unsigned, because a plain char may be negative for bytes from 0x80 up, and UTF-8 text
        // would then pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        // "C:\xen" is written as "C:\x5cxen": the backslash is escaped and the x follows as
        // itself. Left alone, the reader would take "\xen" for an escape.
        const bool escapeStart = c == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
        // A leading blank too: the reader skips blanks before a value.
        if (byte < 0x20 || byte == 0x7F || escapeStart || (c == ' ' && i == 0)) {
            out += "\\x";
            AppendHexByte(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

// Both parts are padded to six digits, so 1500000 gives "000001.500000". More than six digits of
// seconds are written in full.
std::string Timestamp(std::uint64_t microseconds)
{
    std::string seconds = std::to_string(microseconds / 1'000'000);
    std::string fraction = std::to_string(microseconds % 1'000'000);
    return std::string(seconds.size() < 6 ? 6 - seconds.size() : 0, '0') + seconds + '.' +
           std::string(6 - fraction.size(), '0') + fraction;
}

void CheckBounds(const Recording& recording)
{
    auto fail = [](const std::string& what) { throw RecordingError(0, what); };
    if (recording.collections.size() > kMaxRecordedCollections)
        fail("more than " + std::to_string(kMaxRecordedCollections) + " collections");
    if (recording.reportDescriptor.size() > kMaxRecordedDescriptor)
        fail("a report descriptor over " + std::to_string(kMaxRecordedDescriptor) + " bytes");
    for (const std::string* text :
         {&recording.manufacturer, &recording.product, &recording.serialNumber})
        if (text->size() > kMaxRecordedText)
            fail("a string over " + std::to_string(kMaxRecordedText) + " bytes");
    for (const RecordedCollection& collection : recording.collections)
        if (collection.path.size() > kMaxRecordedText)
            fail("a path over " + std::to_string(kMaxRecordedText) + " bytes");
    if (recording.events.size() > kMaxRecordedEvents)
        fail("more than " + std::to_string(kMaxRecordedEvents) + " reports");
    std::uint64_t last = 0;
    for (const RecordedEvent& event : recording.events) {
        // This also refuses any report in a recording without collections.
        if (event.collection >= recording.collections.size())
            fail("a report on collection " + std::to_string(event.collection) + " of " +
                 std::to_string(recording.collections.size()));
        if (event.report.size() > kMaxRecordedReport)
            fail("a report over " + std::to_string(kMaxRecordedReport) + " bytes");
        // Equal times pass; a report may share its time with the one before it.
        if (event.microseconds < last || event.microseconds > kMaxRecordedMicroseconds)
            fail("report times out of order or out of range");
        last = event.microseconds;
    }
}

// The order matters to the parser: the version line must be the very first, and the collections
// must come before any report.
void AppendHeader(std::string& out, const Recording& recording)
{
    out += std::string(kVersionLine) + std::to_string(kRecordingVersion) + '\n';
    out += std::string(kOwnPrefix) + "device " + Hex16(recording.attributes.vendorId) + ' ' +
           Hex16(recording.attributes.productId) + ' ' + Hex16(recording.attributes.versionNumber) +
           '\n';
    const std::pair<const char*, const std::string*> strings[] = {
        {"manufacturer", &recording.manufacturer},
        {"product", &recording.product},
        {"serial", &recording.serialNumber}};
    // An empty string gets no line, and the parser then leaves its field empty.
    for (const auto& [name, text] : strings)
        if (!text->empty())
            out += std::string(kOwnPrefix) + name + ' ' + EscapedText(*text) + '\n';
    for (const RecordedCollection& collection : recording.collections) {
        const platform::HidCaps& caps = collection.caps;
        // The path stands last because it may hold blanks: the reader takes the rest of the line
        // as its text.
        out += std::string(kOwnPrefix) + "collection " + Hex16(caps.usagePage) + ' ' +
               Hex16(caps.usage) + ' ' + std::to_string(caps.inputReportLength) + ' ' +
               std::to_string(caps.outputReportLength) + ' ' +
               std::to_string(caps.featureReportLength) + ' ' + EscapedText(collection.path) + '\n';
    }
    // From here on come the header lines of hid-recorder's own format. Of these the parser keeps
    // the descriptor; the name, path and ids are repeated from the lines above.
    out += "D: 0\nR: ";
    AppendBytes(out, recording.reportDescriptor);
    out += "\nN: " + EscapedText(recording.product) + '\n';
    out += "P: " +
           EscapedText(recording.collections.empty() ? std::string()
                                                     : recording.collections.front().path) +
           '\n';
    out += "I: " + std::to_string(kUsbBus) + ' ' + Hex16(recording.attributes.vendorId) + ' ' +
           Hex16(recording.attributes.productId) + '\n';
}

void AppendEvents(std::string& out, const Recording& recording)
{
    // CheckBounds has made sure that no event has this index, so the first input report gets its
    // "at" line whichever collection it is on.
    std::size_t inputCollection = recording.collections.size(); // none yet
    for (const RecordedEvent& event : recording.events) {
        // A request names its collection on its own line and leaves the current input collection
        // alone. Inputs on collection 3 with a request on 2 between them need one "at 3".
        if (event.direction == RecordedDirection::Output) {
            out += std::string(kOwnPrefix) + "W: " + std::to_string(event.collection) + ' ' +
                   Timestamp(event.microseconds) + ' ';
        } else {
            if (event.collection != inputCollection) {
                out += std::string(kOwnPrefix) + "at " + std::to_string(event.collection) + '\n';
                inputCollection = event.collection;
            }
            out += "E: " + Timestamp(event.microseconds) + ' ';
        }
        AppendBytes(out, event.report);
        out += '\n';
    }
}

// ---- reading ----

class LineReader {
public:
    // Takes values off the front of one line, with `rest_` as what is still unread. The words it
    // hands out are views into that line, so they must not be kept after the line is gone.
    LineReader(std::size_t number, std::string_view line) : number_(number), rest_(line) {}

    [[noreturn]] void Fail(const std::string& what) const { throw RecordingError(number_, what); }

    // Blanks alone separate values; a tab counts as text.
    bool AtEnd() const { return rest_.find_first_not_of(' ') == std::string_view::npos; }
    void ExpectEnd() const
    {
        // Text quoted in errors is cut to 40 characters and escaped, so a broken file cannot put
        // control characters or a huge line in the message.
        if (!AtEnd())
            Fail("unexpected text after the values: '" + EscapedText(Rest().substr(0, 40)) + "'");
    }
    std::string_view Rest() const
    {
        const std::size_t start = rest_.find_first_not_of(' ');
        return start == std::string_view::npos ? std::string_view() : rest_.substr(start);
    }

    std::string_view Word(const char* what)
    {
        const std::size_t start = rest_.find_first_not_of(' ');
        if (start == std::string_view::npos)
            Fail(std::string("missing ") + what);
        rest_.remove_prefix(start);
        // For the last word find gives npos, which the minimum turns into the end of the line.
        const std::size_t end = std::min(rest_.find(' '), rest_.size());
        std::string_view word = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return word;
    }

    std::uint64_t Number(const char* what, std::uint64_t most, int base = 10)
    {
        std::string_view word = Word(what);
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(word.data(), word.data() + word.size(), value, base);
        // The whole word must be used up: "12x" stops at the x and is refused. A minus sign and a
        // value too large for 64 bits fail here too.
        if (error != std::errc() || end != word.data() + word.size())
            Fail(std::string("'") + EscapedText(word.substr(0, 40)) + "' is not a " +
                 (base == 16 ? "hex " : "") + "number (" + what + ")");
        // `most` itself is still allowed.
        if (value > most)
            Fail(std::string(what) + " " + std::to_string(value) + " is over " +
                 std::to_string(most));
        return value;
    }

    std::uint16_t Hex16(const char* what)
    {
        return static_cast<std::uint16_t>(Number(what, 0xFFFF, 16));
    }

    // "<count> <hex> <hex> ...": exactly count bytes.
    std::vector<std::uint8_t> Bytes(std::size_t most)
    {
        // The count is held to `most` before it is used to reserve memory, so a wrong count cannot
        // ask for an arbitrary amount.
        const auto count = static_cast<std::size_t>(Number("byte count", most));
        std::vector<std::uint8_t> bytes;
        bytes.reserve(count);
        while (!AtEnd()) {
            std::string_view word = Word("byte");
            // Tested before the byte is added, so the vector does not outgrow the count. The size
            // test also makes sure that word[1] exists.
            if (word.size() != 2 || bytes.size() == count)
                Fail(bytes.size() == count
                         ? "more bytes than the count " + std::to_string(count)
                         : "'" + EscapedText(word.substr(0, 40)) + "' is not a byte in hex");
            // "fc" is 15 * 16 + 12 = 252.
            bytes.push_back(static_cast<std::uint8_t>(Nibble(word[0]) << 4 | Nibble(word[1])));
        }
        // The loop stops at the end of the line, so "3 01 02" is found short here.
        if (bytes.size() != count)
            Fail("the count says " + std::to_string(count) + " bytes, the line has " +
                 std::to_string(bytes.size()));
        return bytes;
    }

    // "seconds.fraction", as hid-recorder writes it (microseconds; more
    // digits are cut, fewer are read as the leading ones).
    std::uint64_t Time()
    {
        std::string_view word = Word("time");
        const std::size_t dot = word.find('.');
        // Allows 1 to 10 digits of seconds and 1 to 9 of fraction. Ten digits times a million stay
        // well within 64 bits, so the sum below cannot overflow before it is compared with the
        // limit.
        if (dot == std::string_view::npos || dot == 0 || dot > 10 || dot + 1 == word.size() ||
            word.size() - dot - 1 > 9)
            Fail("'" + EscapedText(word.substr(0, 40)) + "' is not a time (seconds.microseconds)");
        std::uint64_t seconds = 0;
        std::uint64_t micros = 0;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (i == dot)
                continue;
            if (word[i] < '0' || word[i] > '9')
                Fail("'" + EscapedText(word.substr(0, 40)) + "' is not a time");
            const unsigned digit = static_cast<unsigned>(word[i] - '0');
            // The first six fraction digits count and later ones are checked but dropped:
            // "1.2345678" gives 1234567 microseconds.
            if (i < dot)
                seconds = seconds * 10 + digit;
            else if (i - dot <= 6)
                micros = micros * 10 + digit;
        }
        // Short fractions are filled up on the right: "12.5" has one digit, so 5 is multiplied by
        // ten five times and the time is 12500000.
        for (std::size_t digits = word.size() - dot - 1; digits < 6; ++digits)
            micros *= 10;
        const std::uint64_t total = seconds * 1'000'000 + micros;
        if (total > kMaxRecordedMicroseconds)
            Fail("a time past " + std::to_string(kMaxRecordedMicroseconds / 1'000'000) + " s");
        return total;
    }

    // The rest of the line as text, \xNN read back.
    std::string Text()
    {
        // Leading blanks are skipped here, which is why EscapedText writes one as \x20.
        std::string_view text = Rest();
        rest_ = {};
        // An escaped byte takes four characters, so a longer text cannot come from one within the
        // limit. The exact limit is tested on the decoded text below.
        if (text.size() > kMaxRecordedText * 4)
            Fail("a text over " + std::to_string(kMaxRecordedText) + " bytes");
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A backslash without an x after it stands for itself, as in "C:\dir", and so does one
            // at the end of the line.
            if (text[i] != '\\' || i + 1 == text.size() || text[i + 1] != 'x') {
                out += text[i];
                continue;
            }
            // Both digits have to be there before they are read: the second is at i + 3.
            if (i + 3 >= text.size())
                Fail("a \\x that is not \\xNN");
            out += static_cast<char>(Nibble(text[i + 2]) << 4 | Nibble(text[i + 3]));
            // With the loop's own step this passes all four characters of \xNN.
            i += 3;
        }
        if (out.size() > kMaxRecordedText)
            Fail("a text over " + std::to_string(kMaxRecordedText) + " bytes");
        return out;
    }

private:
    // Accepts capitals as well, although the writer uses small letters. Other characters end in
    // Fail, which does not return.
    std::uint8_t Nibble(char c) const
    {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint8_t>(c - 'A' + 10);
        Fail(std::string("'") + EscapedText(std::string_view(&c, 1)) + "' is not a hex digit");
    }

    std::size_t number_;
    std::string_view rest_;
};

// Builds a recording from lines given in file order, then hands it over through Finish. The flags
// and the current input collection carry what earlier lines settled, so a line is judged by what
// came before it. An error throws at once and names its line.
class RecordingParser {
public:
    void Line(std::size_t number, std::string_view line)
    {
        // Files with Windows line ends read the same, and the '\r' does not count towards the line
        // limit.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kMaxRecordingLine)
            throw RecordingError(number, "a line over " + std::to_string(kMaxRecordingLine) +
                                             " characters");
        // Nothing is allowed before the version line, not even an empty line or a comment.
        if (!sawVersion_) {
            Version(number, line);
            return;
        }
        // Has to come before the test for '#' below, which would skip these lines as comments.
        if (line.substr(0, kOwnPrefix.size()) == kOwnPrefix) {
            LineReader reader(number, line.substr(kOwnPrefix.size()));
            OwnLine(reader);
            return;
        }
        if (line.empty() || line.front() == '#')
            return;
        if (line.size() < 2 || line[1] != ':')
            throw RecordingError(number,
                                 "not a recording line: '" + EscapedText(line.substr(0, 40)) + "'");
        LineReader reader(number, line.substr(2));
        RecorderLine(line.front(), reader);
    }

    // Call it once, after the last line, as it moves the recording out. A device line and at least
    // one collection are required; the descriptor and the reports may be missing.
    Recording Finish(std::size_t lines)
    {
        if (!sawVersion_)
            throw RecordingError(lines, "empty file: not a Kelvara recording");
        if (!sawDevice_)
            throw RecordingError(lines, "no '# kelvara device' line");
        if (recording_.collections.empty())
            throw RecordingError(lines, "no '# kelvara collection' line");
        return std::move(recording_);
    }

private:
    void Version(std::size_t number, std::string_view line)
    {
        if (line.substr(0, kVersionLine.size()) != kVersionLine)
            throw RecordingError(number, "not a Kelvara recording: the first line is not '" +
                                             std::string(kVersionLine) + "N'");
        LineReader reader(number, line.substr(kVersionLine.size()));
        const std::uint64_t version = reader.Number("version", 1'000'000);
        reader.ExpectEnd();
        // Any other version is refused, older ones included.
        if (version != static_cast<std::uint64_t>(kRecordingVersion))
            reader.Fail("recording version " + std::to_string(version) +
                        "; this Kelvara reads version " + std::to_string(kRecordingVersion));
        sawVersion_ = true;
    }

    // A repeated device or text line replaces the earlier value. An unknown keyword is an error
    // and not a comment, so data this reader does not understand is not lost in silence.
    void OwnLine(LineReader& reader)
    {
        const std::string_view keyword = reader.Word("keyword");
        if (keyword == "device") {
            recording_.attributes.vendorId = reader.Hex16("vendor id");
            recording_.attributes.productId = reader.Hex16("product id");
            recording_.attributes.versionNumber = reader.Hex16("version number");
            reader.ExpectEnd();
            sawDevice_ = true;
        } else if (keyword == "manufacturer") {
            recording_.manufacturer = reader.Text();
        } else if (keyword == "product") {
            recording_.product = reader.Text();
        } else if (keyword == "serial") {
            recording_.serialNumber = reader.Text();
        } else if (keyword == "collection") {
            Collection(reader);
        } else if (keyword == "at") {
            // Holds for the E: lines that follow, until the next "at" line.
            inputCollection_ = CollectionIndex(reader);
            reader.ExpectEnd();
        } else if (keyword == "W:") {
            const std::size_t collection = CollectionIndex(reader);
            AddEvent(reader, collection, RecordedDirection::Output);
        } else {
            reader.Fail("unknown line '# kelvara " + EscapedText(keyword.substr(0, 40)) + "'");
        }
    }

    void Collection(LineReader& reader)
    {
        // Reports name collections by index and are checked against the number known at that time,
        // so the list is closed once the first one is in.
        if (!recording_.events.empty())
            reader.Fail("a collection after the first report");
        if (recording_.collections.size() == kMaxRecordedCollections)
            reader.Fail("more than " + std::to_string(kMaxRecordedCollections) + " collections");
        RecordedCollection collection;
        collection.caps.usagePage = reader.Hex16("usage page");
        collection.caps.usage = reader.Hex16("usage");
        collection.caps.inputReportLength =
            static_cast<std::uint16_t>(reader.Number("input length", kMaxRecordedReport));
        collection.caps.outputReportLength =
            static_cast<std::uint16_t>(reader.Number("output length", kMaxRecordedReport));
        collection.caps.featureReportLength =
            static_cast<std::uint16_t>(reader.Number("feature length", kMaxRecordedReport));
        // Reads to the end of the line, so nothing may follow the path.
        collection.path = reader.Text();
        recording_.collections.push_back(std::move(collection));
    }

    std::size_t CollectionIndex(LineReader& reader)
    {
        // Must come first: with no collections, size() - 1 would wrap and let any index through.
        if (recording_.collections.empty())
            reader.Fail("a report before any '# kelvara collection' line");
        return static_cast<std::size_t>(
            reader.Number("collection", recording_.collections.size() - 1));
    }

    void RecorderLine(char kind, LineReader& reader)
    {
        switch (kind) {
        case 'D':
            // The writer puts out device 0; any other number means a file with several devices.
            if (reader.Number("device", 1'000'000) != 0)
                reader.Fail("a recording of several devices; Kelvara records one per file");
            reader.ExpectEnd();
            break;
        case 'R':
            if (sawDescriptor_)
                reader.Fail("a second report descriptor");
            recording_.reportDescriptor = reader.Bytes(kMaxRecordedDescriptor);
            sawDescriptor_ = true;
            break;
        case 'N':
        case 'P':
            // Still read in full, so a bad escape or a text that is too long is reported even
            // though the value is dropped.
            reader.Text(); // the product and the path are on our own lines
            break;
        case 'I':
            // The ids on this line are checked for their form but not compared with the device
            // line, which is the one that counts.
            reader.Number("bus", 0xFFFF, 16);
            reader.Hex16("vendor id");
            reader.Hex16("product id");
            reader.ExpectEnd();
            break;
        case 'E': {
            // The parser does not assume a collection: the first E: line needs an "at" line
            // somewhere above it.
            if (inputCollection_ == kNone)
                reader.Fail("an E: line before '# kelvara at N' names its collection");
            AddEvent(reader, inputCollection_, RecordedDirection::Input);
            break;
        }
        default:
            reader.Fail(std::string("unknown line '") + EscapedText(std::string_view(&kind, 1)) +
                        ":'");
        }
    }

    // Both kinds of report end here, so requests and inputs share one time order, one count and
    // one total of bytes.
    void AddEvent(LineReader& reader, std::size_t collection, RecordedDirection direction)
    {
        if (recording_.events.size() == kMaxRecordedEvents)
            reader.Fail("more than " + std::to_string(kMaxRecordedEvents) + " reports");
        RecordedEvent event;
        event.collection = collection;
        event.direction = direction;
        event.microseconds = reader.Time();
        // Equal times are accepted. Later code can rely on the events never going back in time.
        if (event.microseconds < lastTime_)
            reader.Fail("time goes back: " + Timestamp(event.microseconds) + " after " +
                        Timestamp(lastTime_));
        // Bytes reads up to the end of the line, so no ExpectEnd is needed after it.
        event.report = reader.Bytes(kMaxRecordedReport);
        totalBytes_ += event.report.size();
        // The limits per report and on their number would still allow a very large product; this
        // bounds the sum.
        if (totalBytes_ > kMaxRecordedBytes)
            reader.Fail("more than " + std::to_string(kMaxRecordedBytes) + " report bytes in all");
        lastTime_ = event.microseconds;
        recording_.events.push_back(std::move(event));
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    Recording recording_;
    bool sawVersion_ = false;
    bool sawDevice_ = false;
    bool sawDescriptor_ = false;
    std::size_t inputCollection_ = kNone;
    std::uint64_t lastTime_ = 0;
    std::size_t totalBytes_ = 0;
};

} // namespace

RecordingError::RecordingError(std::size_t line, const std::string& what)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + what : what),
      line_(line)
{
}

std::string FormatRecording(const Recording& recording)
{
    CheckBounds(recording);
    std::string out;
    AppendHeader(out, recording);
    AppendEvents(out, recording);
    return out;
}

void WriteRecording(std::ostream& out, const Recording& recording)
{
    // The text is complete before the first byte goes out, so a recording that breaks a limit
    // throws and leaves the stream untouched.
    out << FormatRecording(recording);
}

Recording ParseRecording(std::string_view text)
{
    RecordingParser parser;
    std::size_t number = 0;
    while (!text.empty()) {
        // The last line may lack its '\n'; npos then becomes the end of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        parser.Line(++number, text.substr(0, end));
        // Drops the '\n' as well. Text that ends in one leaves nothing behind, so no empty line is
        // counted after it.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return parser.Finish(number);
}

// Reads character by character and not with getline, so that a line without an end is refused at
// the limit instead of being taken into memory whole.
Recording ReadRecording(std::istream& in)
{
    RecordingParser parser;
    std::size_t number = 0;
    std::string line;
    while (true) {
        line.clear();
        char c = 0;
        bool any = false;
        while (in.get(c) && c != '\n') {
            any = true;
            // Lets one character more than the limit through, so that a line of full length may
            // still end in '\r'. Line strips that and applies the exact limit.
            if (line.size() > kMaxRecordingLine)
                throw RecordingError(
                    number + 1, "a line over " + std::to_string(kMaxRecordingLine) + " characters");
            line += c;
        }
        // Nothing read and the stream at its end means the last '\n' was already behind us. An
        // empty line in the middle also reads nothing, but leaves the stream good.
        if (!any && !in)
            break;
        parser.Line(++number, line);
        // A last line without '\n' has been parsed by now; the next round would find nothing.
        if (!in)
            break;
    }
    return parser.Finish(number);
}

Recording ReadRecordingFile(const std::string& path)
{
    // Binary, so the bytes arrive unchanged on each platform; the parser removes the '\r' itself.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw RecordingError(0, "cannot open " + EscapedText(path));
    try {
        return ReadRecording(in);
    } catch (const RecordingError& error) {
        throw RecordingError(error.Line(), EscapedText(path) + ": " + error.what());
    }
}

// The collections keep their order, so an event's collection index is also the index in the device
// made from this description.
DeviceDescription RecordedDeviceDescription(const Recording& recording)
{
    DeviceDescription device;
    device.attributes = recording.attributes;
    device.manufacturer = Utf16FromUtf8(recording.manufacturer);
    device.product = Utf16FromUtf8(recording.product);
    device.serialNumber = Utf16FromUtf8(recording.serialNumber);
    device.reportDescriptor = recording.reportDescriptor;
    for (const RecordedCollection& collection : recording.collections)
        device.collections.push_back({collection.caps, collection.path});
    return device;
}

} // namespace kelvara::sim
