// The simulator's touch frames and gestures, read back by the decoder.
#include "input/touch_decoder.h"

#include <kelvara/sim/touch_frames.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using sim::Point;

// A report holds six contacts, so 7 need two reports, 13 need three (6 + 6 + 1) and 255 need 43
// (42 * 6 + 3). An empty frame still gives one report.
TEST(TouchFrames, ReportsOfOneFrame)
{
    struct Case {
        std::size_t contacts;
        bool widthData;
        std::size_t reports;
        // The count follows the report id and six entries: 1 + 6 * 6 = 37 for short entries, 1 + 6
        // * 10 = 61 with width data.
        std::size_t countByte;
    };
    for (const Case& c : {Case{0, false, 1, 37}, Case{6, false, 1, 37}, Case{7, false, 2, 37},
                          Case{13, true, 3, 61}, Case{255, false, 43, 37}}) {
        SCOPED_TRACE(c.contacts);
        const auto reports = sim::BuildTouchFrame(
            sim::ContactRow(c.contacts, sim::kStatusMove, {0, 0}, 1), c.widthData);
        ASSERT_EQ(reports.size(), c.reports);
        for (const sim::Report& report : reports) {
            EXPECT_EQ(report.size(), 64u);
            EXPECT_EQ(report[0], sim::kTouchReportId);
        }
        EXPECT_EQ(reports[0][c.countByte], c.contacts);
        if (c.reports > 1) {
            EXPECT_EQ(reports[1][c.countByte], 0);
        }
    }
    // The count has a single byte, so 255 is the largest frame.
    EXPECT_THROW(sim::BuildTouchFrame(sim::ContactRow(256, sim::kStatusMove, {0, 0}, 1)),
                 std::length_error);
}

// The default contact in front fills the first entry, so the second one is read and the entry size
// is tested too. Status precedes the id in the bytes, though the initializer gives the id first.
TEST(TouchFrames, EntryBytes)
{
    const auto with = sim::BuildTouchFrame({{}, {9, 3, 0x1234, 0x5678, 0x9ABC, 0xDEF0}}, true);
    const std::vector<std::uint8_t> entry(with[0].begin() + 11, with[0].begin() + 21);
    EXPECT_EQ(entry,
              (std::vector<std::uint8_t>{3, 9, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}));

    const auto without = sim::BuildTouchFrame({{}, {9, 3, 0x1234, 0x5678, 0x9ABC, 0xDEF0}});
    // Seven bytes are taken from a six-byte entry: the last belongs to the unused third entry and
    // must be 0, showing that width and height were left out.
    const std::vector<std::uint8_t> shortEntry(without[0].begin() + 7, without[0].begin() + 14);
    EXPECT_EQ(shortEntry, (std::vector<std::uint8_t>{3, 9, 0x34, 0x12, 0x78, 0x56, 0}));
}

// Each contact's states across the gesture's frames, as the library reads
// them; "D" down, "M" move, "U" up, "-" absent.
std::vector<std::string> StatesOf(const sim::Gesture& gesture, std::size_t contacts)
{
    // One decoder reads the whole gesture, so what it remembers of a frame is there for the next.
    TouchDecoder decoder;
    const _DeviceInfo device{};
    std::vector<std::string> states(contacts);
    for (const sim::Frame& frame : gesture) {
        // Fresh slots for each frame leave an absent contact at state 0, which reads as "-".
        _TouchPointData slots[KELVARA_MAX_CONTACTS] = {};
        int result = 0;
        for (const sim::Report& report : sim::BuildTouchFrame(frame))
            result = decoder.DecodeTouchFrame(device, report.data(), 64, slots);
        // Only the result of the frame's last report is compared, since a frame may span several.
        EXPECT_EQ(result, static_cast<int>(frame.size()));
        for (std::size_t id = 0; id < contacts; ++id)
            states[id] += "-DMU"[slots[id].state];
    }
    return states;
}

TEST(TouchFrames, GesturesReadAsDownMovesUp)
{
    EXPECT_EQ(StatesOf(sim::Tap(0, 5, 5), 1), std::vector<std::string>{"DU"});
    // One down, two legs of two moves each, then the up.
    EXPECT_EQ(StatesOf(sim::Drag(0, {{0, 0}, {10, 0}, {10, 10}}, 2), 1),
              std::vector<std::string>{"DMMMMU"});
    EXPECT_EQ(StatesOf(sim::MultiFinger({{0, 0}, {50, 50}, {90, 90}}, 2, 10, -10), 3),
              std::vector<std::string>(3, "DMMU"));
    // Nine contacts take two reports, so this also covers a frame joined from parts.
    EXPECT_EQ(StatesOf(sim::ManyFingerTap(9, {0, 0}, 5), 9), std::vector<std::string>(9, "DU"));
}

TEST(TouchFrames, DragFollowsItsPath)
{
    // Four steps per leg of 100 give strides of 25. The up frame repeats the final point, hence
    // ten frames: 1 + 2 * 4 + 1.
    const sim::Gesture drag = sim::Drag(4, {{0, 100}, {100, 100}, {100, 0}}, 4);
    std::vector<std::pair<int, int>> points;
    for (const sim::Frame& frame : drag) {
        ASSERT_EQ(frame.size(), 1u);
        EXPECT_EQ(frame[0].contactId, 4);
        points.emplace_back(frame[0].x, frame[0].y);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 100},   {25, 100}, {50, 100}, {75, 100},
                                                       {100, 100}, {100, 75}, {100, 50}, {100, 25},
                                                       {100, 0},   {100, 0}};
    EXPECT_EQ(points, expected);
    EXPECT_TRUE(sim::Drag(0, {}).empty());
}

TEST(TouchFrames, MultiFingerEndsMovedByTheOffsetClampedToTheScreen)
{
    // The second finger would end at 65530 + 9 = 65539 and 3 - 6 = -3, and is held to 65535 and 0.
    // The first stays in range: 10 + 9 = 19 and 10 - 6 = 4.
    const sim::Gesture gesture = sim::MultiFinger({{10, 10}, {65530, 3}}, 3, 9, -6);
    const sim::Frame& last = gesture.back();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].x, 19);
    EXPECT_EQ(last[0].y, 4);
    EXPECT_EQ(last[1].x, 65535);
    EXPECT_EQ(last[1].y, 0);
    EXPECT_EQ(last[1].contactId, 1);
}

} // namespace
} // namespace kelvara
