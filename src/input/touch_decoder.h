// Assembly of a controller's touch input reports into frames of contacts.
//
// Report layout (64 bytes; entry size e = 10 with width data, else 6):
//   byte 0           report identifier, not examined
//   bytes 1..6e      six contact entries: status, contact id, x, y
//                    (and width, height with width data), little-endian
//   byte 6e + 1      contact count of the frame, read from its first report
// A frame of more than six contacts continues in further reports.
#pragma once

#include <kelvara/kelvara.h>

#include <array>
#include <cstdint>

namespace kelvara {

// Results of DecodeTouchFrame besides a completed frame's contact count.
inline constexpr int kFrameContinues = 0;
inline constexpr int kBadDeviceIndex = -1;
inline constexpr int kShortReport = -2;
inline constexpr int kBadStatus = -3;
inline constexpr int kBadContactId = -4;
inline constexpr int kEmptyFrame = -5;

// The decoding state of one device index. A frame is in progress while
// receivedCount differs from expectedCount. Slots are indexed by contact id.
struct FrameState {
    std::int32_t expectedCount = 0;
    std::int32_t receivedCount = 0;
    std::array<_TouchPointData, KELVARA_MAX_CONTACTS> current{};
    std::array<_TouchPointData, KELVARA_MAX_CONTACTS> previous{};
};

// The frame states of the eight device indexes. A controller that gets the
// index of a removed one starts from nothing (see ForgetDevice). Not
// thread-safe: one thread decodes.
class TouchDecoder {
public:
    // Adds one report's contacts to the frame of device.deviceIndex. Returns
    // the contact count once the frame is complete (then `slots`, 32 of
    // them, hold it), kFrameContinues, or a negative error. An error leaves
    // the entries decoded before it in the frame, which stays in progress.
    int DecodeTouchFrame(const _DeviceInfo& device, const std::uint8_t* data, int length,
                         _TouchPointData* slots);

    // Ends the frame in progress of `deviceIndex` without completing it; the
    // next report of that index starts a new frame.
    void AbandonFrame(std::uint16_t deviceIndex);

    // Clears the frame in progress and the previous frame of `deviceIndex`,
    // as before its first report: another controller now has the index.
    void ForgetDevice(std::uint16_t deviceIndex);

    const FrameState& State(std::uint16_t deviceIndex) const { return states_.at(deviceIndex); }

private:
    std::array<FrameState, KELVARA_MAX_DEVICES> states_{};
};

// Entry size of a report from a controller with this width-data flag.
inline constexpr int TouchEntrySize(std::uint8_t widthData) { return widthData == 1 ? 10 : 6; }

// Offset of the contact count byte, and the shortest report that decodes.
inline constexpr int ContactCountOffset(int entrySize) { return 6 * entrySize + 1; }
inline constexpr int MinTouchReportLength(int entrySize) { return 6 * entrySize + 2; }

inline constexpr int kEntriesPerReport = 6;

} // namespace kelvara
