/**
 * @file kelvara/sim/touch_frames.h
 * @brief Touch frames and gestures as a controller's input reports.
 *
 * @verbatim
   using namespace kelvara::sim;
   auto& input = device->Collection(kInputCollection);
   PlayGesture(input, Tap(0, 1200, 800));
   PlayGesture(input, Drag(1, {{100, 100}, {900, 100}, {900, 700}}, 8),
               std::chrono::milliseconds(8));

 A frame is the set of contacts the controller reports together. It
 travels in 64-byte input reports of six contact entries each; the first
 report carries the frame's contact count. An entry is 6 bytes (status,
 contact id, x, y) or, with width data, 10 bytes (then width, height); all
 numbers little-endian:

   byte 0        kTouchReportId
   bytes 1..6e   six entries of e bytes (unused ones zero)
   byte 6e + 1   contact count (byte 37, or 61 with width data)

 Status, as the controller reports it: kStatusToggle puts a contact down
 and, on its next use, lifts it again; kStatusMove moves it; kStatusNone
 (and 4, 7) carry no touch.
 @endverbatim
 */
#ifndef KELVARA_SIM_TOUCH_FRAMES_H
#define KELVARA_SIM_TOUCH_FRAMES_H

#include <kelvara/sim/hid_system.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace kelvara::sim {

/// Report identifier of touch reports. The command reports of the same HID
/// interface use 0xFC and identifiers are unique within an interface; the
/// library itself does not look at it.
inline constexpr std::uint8_t kTouchReportId = 0xFD;
inline constexpr std::size_t kTouchReportSize = 64;   ///< bytes of a touch report
inline constexpr std::size_t kContactsPerReport = 6;  ///< contact entries per report
inline constexpr std::size_t kMaxFrameContacts = 255; ///< what the count byte holds

inline constexpr std::uint8_t kStatusNone = 0;   ///< no touch
inline constexpr std::uint8_t kStatusToggle = 2; ///< down, or up when the contact is down
inline constexpr std::uint8_t kStatusMove = 3;   ///< moved

/// One contact of a frame.
struct Contact {
    std::uint8_t contactId = 0;        ///< 0..31 for the library to accept it
    std::uint8_t status = kStatusMove; ///< kStatusNone, kStatusToggle or kStatusMove
    std::uint16_t x = 0;               ///< 0..0x7FFF on a real controller
    std::uint16_t y = 0;               ///< 0..0x7FFF on a real controller
    std::uint16_t width = 0;           ///< sent only with width data
    std::uint16_t height = 0;          ///< sent only with width data
};

/// A point of a gesture's path.
struct Point {
    std::uint16_t x = 0; ///< 0..0x7FFF on a real controller
    std::uint16_t y = 0; ///< 0..0x7FFF on a real controller
};

using Frame = std::vector<Contact>; ///< the contacts reported together
using Gesture = std::vector<Frame>; ///< frames in order

/// The reports of one frame: ceil(n / 6) of them, at least one (an empty
/// frame is one report announcing 0 contacts). Throws std::length_error for
/// more than kMaxFrameContacts contacts.
std::vector<Report> BuildTouchFrame(const Frame& contacts, bool widthData = false);

/// Injects the reports of one frame, or of every frame of a gesture, on the
/// controller's input collection. `interval` is waited between frames.
void InjectFrame(VirtualCollection& input, const Frame& contacts, bool widthData = false);
/// Injects the reports of every frame of a gesture, `interval` apart.
void PlayGesture(VirtualCollection& input, const Gesture& gesture, bool widthData = false,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(0));

/// Gestures. Each begins with its contacts going down and ends with them
/// lifted, so it reads the same from any starting state.

/// One finger down and up at one point.
Gesture Tap(std::uint8_t contactId, std::uint16_t x, std::uint16_t y);

/// One finger down at path.front(), moved through the path's points with
/// `stepsPerSegment` move frames between two points, lifted at path.back().
Gesture Drag(std::uint8_t contactId, const std::vector<Point>& path, int stepsPerSegment = 1);

/// Several fingers at once (contact ids 0, 1, ... in the order of `starts`):
/// all down together, `moveFrames` frames moving each by (dx, dy) in all, then
/// all lifted together.
Gesture MultiFinger(const std::vector<Point>& starts, int moveFrames = 0, int dx = 0, int dy = 0);

/// A frame of `count` contacts (ids 0..count-1) with one status, in a row
/// from `first`, `spacing` apart in x. More than six spans several reports.
Frame ContactRow(std::size_t count, std::uint8_t status, Point first, std::uint16_t spacing);

/// `count` fingers down and lifted together: two frames of ContactRow.
Gesture ManyFingerTap(std::size_t count, Point first, std::uint16_t spacing);

} // namespace kelvara::sim

#endif // KELVARA_SIM_TOUCH_FRAMES_H
