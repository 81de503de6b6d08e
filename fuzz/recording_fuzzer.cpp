// Recording files, which come from anyone who sends a bug report.
//
// Properties:
//   - ParseRecording either returns a recording within every bound of
//     <kelvara/sim/recording.h> or throws RecordingError; nothing else.
//   - A recording it returns formats and parses back to the same recording
//     (the writer and the reader agree on everything they keep).
//   - The stream reader agrees with the text reader.
//
// Input: the file's bytes.
#include <kelvara/sim/recording.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace kelvara::sim;

// Aborting is what makes the fuzzer keep the input as a crash. Since this never returns, callers
// need no path after it: the refusal branch below cannot fall through to the checks with an
// unfilled recording.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "recording fuzzer: %s\n", what);
    std::abort();
}

bool SameCaps(const kelvara::platform::HidCaps& a, const kelvara::platform::HidCaps& b)
{
    return a.usagePage == b.usagePage && a.usage == b.usage &&
           a.inputReportLength == b.inputReportLength &&
           a.outputReportLength == b.outputReportLength &&
           a.featureReportLength == b.featureReportLength;
}

// Compares field by field, with the list sizes settled first: both loops run to the size of `a`
// and index `b` with the same number, which would read past its end if `b` were shorter.
bool Same(const Recording& a, const Recording& b)
{
    if (a.attributes.vendorId != b.attributes.vendorId ||
        a.attributes.productId != b.attributes.productId ||
        a.attributes.versionNumber != b.attributes.versionNumber ||
        a.manufacturer != b.manufacturer || a.product != b.product ||
        a.serialNumber != b.serialNumber || a.reportDescriptor != b.reportDescriptor ||
        a.collections.size() != b.collections.size() || a.events.size() != b.events.size())
        return false;
    for (std::size_t i = 0; i < a.collections.size(); ++i)
        if (!SameCaps(a.collections[i].caps, b.collections[i].caps) ||
            a.collections[i].path != b.collections[i].path)
            return false;
    for (std::size_t i = 0; i < a.events.size(); ++i)
        if (a.events[i].microseconds != b.events[i].microseconds ||
            a.events[i].collection != b.events[i].collection ||
            a.events[i].direction != b.events[i].direction ||
            a.events[i].report != b.events[i].report)
            return false;
    return true;
}

void CheckBounds(const Recording& recording)
{
    if (recording.collections.empty() || recording.collections.size() > kMaxRecordedCollections ||
        recording.reportDescriptor.size() > kMaxRecordedDescriptor ||
        recording.events.size() > kMaxRecordedEvents)
        Fail("a recording past its bounds");
    // Times may repeat but not go back: 5, 5, 9 passes, 5, 4 fails. Starting from 0 lets the first
    // event have any time.
    std::uint64_t last = 0;
    for (const RecordedEvent& event : recording.events) {
        // The collection is an index, so with two collections 0 and 1 pass and 2 fails.
        if (event.collection >= recording.collections.size() ||
            event.report.size() > kMaxRecordedReport || event.microseconds < last)
            Fail("an event past its bounds");
        last = event.microseconds;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recording parsed;
    // Only RecordingError counts as a refusal. Any other exception leaves the function uncaught
    // and ends the run as a failure.
    try {
        parsed = ParseRecording(text);
    } catch (const RecordingError&) {
        std::istringstream stream{std::string(text)};
        // A refused text must be refused by the stream reader too, so the inner catch is the
        // expected way out.
        try {
            ReadRecording(stream);
        } catch (const RecordingError&) {
            return 0;
        }
        Fail("the stream reader accepted what the text reader refused");
    }
    CheckBounds(parsed);
    std::istringstream stream{std::string(text)};
    // No try from here on: once the text is accepted, a RecordingError from either reader is
    // itself a failure.
    if (!Same(ReadRecording(stream), parsed))
        Fail("the stream reader read something else");
    // Compares recordings and not text, so the writer need not reproduce the input's bytes.
    const Recording again = ParseRecording(FormatRecording(parsed));
    if (!Same(again, parsed))
        Fail("a recording did not survive formatting and parsing");
    return 0;
}
