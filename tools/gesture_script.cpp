/*
 * Turns script text into a list of gestures and pauses, checking every word on the way. The reader
 * loads the file within a size limit and hands the text to the parser, which wraps each line in a
 * Line and lets ParseStep take its words in order. The first error ends the parse with an
 * exception, so a caller never gets part of a script.
 */
#include "gesture_script.h"

#include "device_text.h"
#include "errors.h"
#include "hex.h"

#include <fstream>
#include <sstream>

namespace kelvara::tool {

namespace {

constexpr std::size_t kMaxScriptBytes = 1 << 20;
constexpr std::size_t kMaxSteps = 10000;
constexpr std::size_t kMaxLineLength = 256;
constexpr unsigned kMaxCoordinate = 0xFFFF;
constexpr unsigned kMaxFingers = 255;
constexpr unsigned kMaxDragSteps = 1000;
constexpr unsigned kMaxPauseMs = 60000;

// One script line as a stream of words that each read uses up, so calls must follow the order of
// the step's arguments. It carries its number for error messages.
class Line {
public:
    Line(std::size_t number, const std::string& text) : number_(number), words_(text) {}

    // Being noreturn, it lets callers go on as if the check had passed, such as reading an
    // optional after testing it.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw UsageError("gesture script, line " + std::to_string(number_) + ": " + what);
    }

    unsigned Number(const char* name, unsigned maximum, std::optional<unsigned> fallback = {})
    {
        std::string word;
        if (!(words_ >> word)) {
            // The fallback stands in only for an absent word; a word that is present but malformed
            // is still an error.
            if (fallback)
                return *fallback;
            Fail(std::string("missing ") + name);
        }
        const std::optional<unsigned> value = ParseNumber(word, maximum);
        if (!value)
            Fail(std::string(name) + " must be a number from 0 to " + std::to_string(maximum));
        return *value;
    }

    bool Word(std::string& out) { return static_cast<bool>(words_ >> out); }

    void End()
    {
        std::string extra;
        if (words_ >> extra)
            Fail("unexpected '" + Echoed(extra) + "'");
    }

private:
    std::size_t number_;
    std::istringstream words_;
};

std::uint16_t Coordinate(Line& line, const char* name)
{
    return static_cast<std::uint16_t>(line.Number(name, kMaxCoordinate));
}

ScriptStep ParseStep(const std::string& command, Line& line)
{
    ScriptStep step;
    if (command == "tap") {
        const std::uint16_t x = Coordinate(line, "X");
        const std::uint16_t y = Coordinate(line, "Y");
        step.gesture = sim::Tap(0, x, y);
    } else if (command == "drag") {
        // Braces evaluate their elements left to right, so X is read before Y. As plain function
        // arguments the two reads could happen in either order.
        const sim::Point from{Coordinate(line, "X1"), Coordinate(line, "Y1")};
        const sim::Point to{Coordinate(line, "X2"), Coordinate(line, "Y2")};
        const unsigned steps = line.Number("STEPS", kMaxDragSteps, 10);
        // Number accepts from 0 up, so zero needs its own check.
        if (steps == 0)
            line.Fail("STEPS must be at least 1");
        step.gesture = sim::Drag(0, {from, to}, static_cast<int>(steps));
    } else if (command == "fingers") {
        const unsigned count = line.Number("N", kMaxFingers);
        if (count == 0)
            line.Fail("N must be at least 1");
        const sim::Point first{Coordinate(line, "X"), Coordinate(line, "Y")};
        const unsigned spacing = line.Number("SPACING", kMaxCoordinate, 1000);
        step.gesture = sim::ManyFingerTap(count, first, static_cast<std::uint16_t>(spacing));
    } else if (command == "pause") {
        step.pause = std::chrono::milliseconds(line.Number("MS", kMaxPauseMs));
    } else {
        line.Fail("unknown step '" + Echoed(command) + "' (tap, drag, fingers, pause, repeat)");
    }
    // Runs after every kind of step, so "tap 1 2 3" fails on the "3".
    line.End();
    return step;
}

} // namespace

GestureScript ParseGestureScript(const std::string& text)
{
    GestureScript script;
    std::istringstream lines(text);
    std::string raw;
    for (std::size_t number = 1; std::getline(lines, raw); ++number) {
        // Without a '#', find gives npos and substr keeps the whole line. Blank and comment lines
        // still advance the number, so messages match the file.
        Line line(number, raw.substr(0, raw.find('#')));
        // Measures the raw line, comment included, and also the '\r' of a CRLF file, which word
        // reading later skips as whitespace.
        if (raw.size() > kMaxLineLength)
            line.Fail("longer than " + std::to_string(kMaxLineLength) + " characters");
        std::string command;
        // Comes before the repeat check, so blank lines and comments may follow 'repeat'.
        if (!line.Word(command))
            continue;
        if (script.repeat)
            line.Fail("nothing may follow 'repeat'");
        if (command == "repeat") {
            line.End();
            script.repeat = true;
            continue;
        }
        // Checked before adding, so exactly 10000 steps are accepted.
        if (script.steps.size() == kMaxSteps)
            line.Fail("more than " + std::to_string(kMaxSteps) + " steps");
        script.steps.push_back(ParseStep(command, line));
    }
    if (script.repeat && script.steps.empty())
        throw UsageError("gesture script: 'repeat' with no step before it");
    return script;
}

GestureScript ReadGestureScript(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw FileError("cannot read the gesture script " + Echoed(path, 256));
    std::string text;
    char chunk[4096];
    // A short last read fails but still leaves its bytes in gcount. A 5000-byte file gives 4096,
    // then 904, then 0, which ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        // Checked after each chunk, so an endless source stops at most 4096 bytes past the limit.
        if (text.size() > kMaxScriptBytes)
            throw UsageError("the gesture script " + Echoed(path, 256) + " is larger than 1 MiB");
    }
    return ParseGestureScript(text);
}

} // namespace kelvara::tool
