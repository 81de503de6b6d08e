/*
 * Makes touch input for a virtual collection: a gesture is a list of frames, a frame a list of
 * contacts, and each frame is packed into one or more reports of fixed size. The gesture makers
 * only work out contacts, with the toggle status in the first and the last frame. PlayGesture then
 * walks the frames in order, and InjectFrame packs each one and injects its reports.
 */
#include <kelvara/sim/touch_frames.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kelvara::sim {

namespace {

std::size_t EntrySize(bool widthData) { return widthData ? 10 : 6; }

// Low byte first: 0x1234 is stored as 34 12.
void PutLe16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutEntry(std::uint8_t* at, const Contact& contact, bool widthData)
{
    at[0] = contact.status;
    at[1] = contact.contactId;
    PutLe16(at + 2, contact.x);
    PutLe16(at + 4, contact.y);
    if (widthData) {
        PutLe16(at + 6, contact.width);
        PutLe16(at + 8, contact.height);
    }
}

std::uint16_t Clamp16(long value)
{
    return static_cast<std::uint16_t>(std::clamp<long>(value, 0, 0xFFFF));
}

// The point `step` of `steps` on the way from a to b.
Point Between(Point a, Point b, int step, int steps)
{
    const auto along = [&](std::uint16_t from, std::uint16_t to) {
        // The division truncates towards zero: from 100 to 50, step 1 of 4 gives 100 - 50 / 4 =
        // 88. The last step lands exactly on the target. steps must not be zero, which both
        // callers see to.
        return Clamp16(from + (static_cast<long>(to) - from) * step / steps);
    };
    return {along(a.x, b.x), along(a.y, b.y)};
}

Frame FingersAt(const std::vector<Point>& points, std::uint8_t status)
{
    Frame frame;
    // The contact id is the point's index, so a finger keeps its id from frame to frame as long as
    // the points keep their order.
    for (std::size_t i = 0; i < points.size(); ++i)
        frame.push_back({static_cast<std::uint8_t>(i), status, points[i].x, points[i].y, 0, 0});
    return frame;
}

} // namespace

std::vector<Report> BuildTouchFrame(const Frame& contacts, bool widthData)
{
    if (contacts.size() > kMaxFrameContacts)
        throw std::length_error("a touch frame holds at most 255 contacts");
    const std::size_t entrySize = EntrySize(widthData);
    // Rounds up, so one contact more than kContactsPerReport takes a second report. An empty frame
    // still gives one report, with a contact count of zero.
    const std::size_t reportCount =
        std::max<std::size_t>(1, (contacts.size() + kContactsPerReport - 1) / kContactsPerReport);

    std::vector<Report> reports(reportCount, Report(kTouchReportSize, 0));
    for (std::size_t r = 0; r < reportCount; ++r) {
        Report& report = reports[r];
        report[0] = kTouchReportId;
        const std::size_t first = r * kContactsPerReport;
        const std::size_t last = std::min(contacts.size(), first + kContactsPerReport);
        // Entries start after the id byte: the third one is at byte 13 when entries have 6 bytes
        // and at byte 21 when they have 10. Unused slots stay zero.
        for (std::size_t i = first; i < last; ++i)
            PutEntry(report.data() + 1 + (i - first) * entrySize, contacts[i], widthData);
    }
    // The first report carries the total of the whole frame, behind all its entry slots whether
    // used or not; in the following reports this byte stays zero.
    reports[0][kContactsPerReport * entrySize + 1] = static_cast<std::uint8_t>(contacts.size());
    return reports;
}

void InjectFrame(VirtualCollection& input, const Frame& contacts, bool widthData)
{
    for (const Report& report : BuildTouchFrame(contacts, widthData))
        input.InjectInput(report);
}

void PlayGesture(VirtualCollection& input, const Gesture& gesture, bool widthData,
                 std::chrono::milliseconds interval)
{
    for (std::size_t i = 0; i < gesture.size(); ++i) {
        // The pause falls between frames only; the reports of one frame follow each other at once.
        if (i > 0 && interval.count() > 0)
            std::this_thread::sleep_for(interval);
        InjectFrame(input, gesture[i], widthData);
    }
}

Gesture Tap(std::uint8_t contactId, std::uint16_t x, std::uint16_t y)
{
    const Contact contact{contactId, kStatusToggle, x, y, 0, 0};
    return {{contact}, {contact}};
}

Gesture Drag(std::uint8_t contactId, const std::vector<Point>& path, int stepsPerSegment)
{
    if (path.empty())
        return {};
    const int steps = std::max(1, stepsPerSegment);
    const auto at = [&](Point p, std::uint8_t status) {
        return Frame{{contactId, status, p.x, p.y, 0, 0}};
    };
    // Three points with 4 steps give 1 + 2 * 4 + 1 = 10 frames. Steps count from 1 because step 0
    // would repeat the point already reached. A path of one point becomes two toggle frames, as in
    // Tap.
    Gesture gesture{at(path.front(), kStatusToggle)};
    for (std::size_t segment = 1; segment < path.size(); ++segment) {
        for (int step = 1; step <= steps; ++step)
            gesture.push_back(
                at(Between(path[segment - 1], path[segment], step, steps), kStatusMove));
    }
    gesture.push_back(at(path.back(), kStatusToggle));
    return gesture;
}

Gesture MultiFinger(const std::vector<Point>& starts, int moveFrames, int dx, int dy)
{
    if (starts.empty())
        return {};
    Gesture gesture{FingersAt(starts, kStatusToggle)};
    // With moveFrames at zero or below the loop is skipped, and the gesture is two toggle frames
    // at the starting points.
    std::vector<Point> now = starts;
    for (int step = 1; step <= moveFrames; ++step) {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // The end is clamped before the steps are worked out: a finger at x 10 with dx -30
            // heads for 0 and gets there in the last move frame.
            const Point end{Clamp16(starts[i].x + dx), Clamp16(starts[i].y + dy)};
            // Worked out from the start each time, so rounding does not add up over the frames.
            now[i] = Between(starts[i], end, step, moveFrames);
        }
        gesture.push_back(FingersAt(now, kStatusMove));
    }
    gesture.push_back(FingersAt(now, kStatusToggle));
    return gesture;
}

Frame ContactRow(std::size_t count, std::uint8_t status, Point first, std::uint16_t spacing)
{
    std::vector<Point> points;
    // Contacts that would lie beyond the 16-bit range all end up at x 65535.
    for (std::size_t i = 0; i < count; ++i)
        points.push_back({Clamp16(first.x + static_cast<long>(i) * spacing), first.y});
    return FingersAt(points, status);
}

Gesture ManyFingerTap(std::size_t count, Point first, std::uint16_t spacing)
{
    const Frame row = ContactRow(count, kStatusToggle, first, spacing);
    return {row, row};
}

} // namespace kelvara::sim
