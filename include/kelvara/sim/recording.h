/**
 * @file kelvara/sim/recording.h
 * @brief Recordings of one controller's traffic: what it sent, what the
 * library wrote to it, its identity and its collections, as a text file.
 *
 * @verbatim
 The file is hid-recorder's text format, so that hid-tools (hid-decode,
 hid-replay) read it, with Kelvara's own lines as comments, which those
 tools skip:

   # kelvara-recording 1
   # kelvara device f0c0 7a01 0100
   # kelvara manufacturer Kelvara Simulated
   # kelvara product Virtual Touch Controller
   # kelvara serial KV-0001
   # kelvara collection 000d 0004 0 0 0 \\?\hid#vid_f0c0&pid_7a01&mi_00&col01#...
   # kelvara collection ff00 0000 65 65 0 \\?\hid#...&col03#...
   D: 0
   R: 120 05 0d 09 04 a1 01 ...       the report descriptor: length, bytes
   N: Virtual Touch Controller        the product string
   P: \\?\hid#vid_f0c0&...            where the device was
   I: 3 f0c0 7a01                     bus, vendor id, product id
   # kelvara at 2                     the collection of the E: lines below
   E: 000000.000120 64 fc fe 81 ...   seconds.microseconds, length, bytes
   # kelvara W: 2 000000.000100 64 fc 30 00 01 ...   a report the library wrote

 The collection line gives usage page and usage (hex), the input, output
 and feature report lengths as the HID system counts them (identifier
 byte included) and the path. Text is UTF-8; a byte below 0x20, 0x7f, a
 leading blank and a '\' before an 'x' are written as \xNN. Numbers are
 lower-case hex unless said. Times
 count from the start of the recording and never go back.

 A file is untrusted input: ParseRecording checks every line and every
 bound below and throws RecordingError, naming the line and what is wrong.
 @endverbatim
 */
#ifndef KELVARA_SIM_RECORDING_H
#define KELVARA_SIM_RECORDING_H

#include <kelvara/platform.h>
#include <kelvara/sim/hid_system.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

/// The recording format's version, written in its first line.
inline constexpr int kRecordingVersion = 1;

/// Bounds a recording keeps to; a file past any of them is rejected.
inline constexpr std::size_t kMaxRecordingLine = 64 * 1024;         ///< characters of one line
inline constexpr std::size_t kMaxRecordedReport = 16384;            ///< bytes of one report
inline constexpr std::size_t kMaxRecordedDescriptor = 4096;         ///< report descriptor bytes
inline constexpr std::size_t kMaxRecordedCollections = 32;          ///< collections of the device
inline constexpr std::size_t kMaxRecordedText = 1024;               ///< bytes of a string or path
inline constexpr std::size_t kMaxRecordedEvents = 4 * 1024 * 1024;  ///< reports in all
inline constexpr std::size_t kMaxRecordedBytes = 256 * 1024 * 1024; ///< report bytes in all
/// The latest time a report may have: 10^9 s after the start.
inline constexpr std::uint64_t kMaxRecordedMicroseconds = 1'000'000ull * 1'000'000'000ull;

/// One collection of the recorded device.
struct RecordedCollection {
    platform::HidCaps caps; ///< usage page, usage and report lengths
    std::string path;       ///< where the system listed it
};

/// Which way a recorded report went.
enum class RecordedDirection {
    Input,  ///< the controller sent it (an input report)
    Output, ///< the library wrote it (an output report: a command)
};

/// One report, when it crossed and on which collection.
struct RecordedEvent {
    std::uint64_t microseconds = 0;                         ///< since the recording started
    std::size_t collection = 0;                             ///< index into Recording::collections
    RecordedDirection direction = RecordedDirection::Input; ///< which way it went
    Report report;                                          ///< byte 0 is the report identifier
};

/// Everything one recording holds.
struct Recording {
    platform::HidAttributes attributes; ///< ids and version number
    std::string manufacturer;           ///< UTF-8; empty: the device had none
    std::string product;                ///< UTF-8; empty: the device had none
    std::string serialNumber;           ///< UTF-8; empty: the device had none
    /// The device's report descriptor; empty when the HID system gives none.
    std::vector<std::uint8_t> reportDescriptor;
    std::vector<RecordedCollection> collections; ///< in the system's order
    std::vector<RecordedEvent> events;           ///< in time order
};

/// A recording file that cannot be read; what() names the line.
class RecordingError : public std::runtime_error {
public:
    /// `line` counts from 1; 0 when the fault is not on one line.
    RecordingError(std::size_t line, const std::string& what);
    /// The line the fault is on, 0 when on none.
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

/// The recording as text. Throws RecordingError when it breaks a bound
/// above or an event names a collection it does not have.
std::string FormatRecording(const Recording& recording);
/// Writes FormatRecording(recording).
void WriteRecording(std::ostream& out, const Recording& recording);

/// Reads a recording; throws RecordingError for anything malformed.
Recording ParseRecording(std::string_view text);
/// Reads a recording from a stream, at most kMaxRecordingLine characters a line.
Recording ReadRecording(std::istream& in);
/// Reads a recording file; RecordingError also when it cannot be opened.
Recording ReadRecordingFile(const std::string& path);

/// The device a recording describes, as a simulated device: ids, strings,
/// collections with their recorded caps and paths, and the descriptor.
DeviceDescription RecordedDeviceDescription(const Recording& recording);

/// Records the traffic of a HID system: install it in place of the system
/// it wraps, before the first InitTouch, and take the recording of one
/// controller at the end.
///
///   auto recorder = std::make_shared<kelvara::sim::TrafficRecorder>(
///       kelvara::platform::CurrentHidSystem());
///   kelvara::platform::InstallHidSystem(recorder);
///   ...                                   // InitTouch, touches, commands
///   Recording taken = recorder->Take(device.replyPath);
///
/// It keeps every report read and written through the channels the library
/// opens, with the time it crossed, at most `maxReports` in all (later
/// ones are counted as dropped), and what queries told of each collection.
class TrafficRecorder final : public platform::HidSystem {
public:
    /// Records what crosses `inner`; throws std::invalid_argument for null.
    explicit TrafficRecorder(std::shared_ptr<platform::HidSystem> inner,
                             std::size_t maxReports = kMaxRecordedEvents);
    ~TrafficRecorder() override;
    TrafficRecorder(const TrafficRecorder&) = delete;
    TrafficRecorder& operator=(const TrafficRecorder&) = delete;

    /// The recording of the device that the collection at `path` belongs
    /// to: its collections as last listed, their reports from the first on,
    /// times counted from the first report. Throws RecordingError when the
    /// recorder never saw that path.
    Recording Take(const std::string& path) const;
    /// Reports kept so far, all devices together.
    std::size_t ReportCount() const;
    /// Reports not kept because `maxReports` was reached.
    std::size_t DroppedCount() const;

    /// platform::HidSystem, passed on to the wrapped system.
    bool ListPaths(std::vector<std::string>& paths) override;
    std::unique_ptr<platform::HidQuery> OpenQuery(const std::string& path) override;
    std::shared_ptr<platform::HidChannel> OpenChannel(const std::string& path,
                                                      bool shared) override;

    struct State; ///< shared with the channels it hands out

private:
    std::shared_ptr<State> state_;
};

} // namespace kelvara::sim

#endif // KELVARA_SIM_RECORDING_H
