/**
 * @file kelvara/sim/controller.h
 * @brief A virtual touch controller: a simulated HID device whose firmware answers
 * the vendor commands that the library sends, as a real controller does.
 *
 * @verbatim
   auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
   kelvara::platform::InstallHidSystem(hid);
   kelvara::sim::VirtualController controller(hid);
   controller.Update([](kelvara::sim::ControllerState& s) { s.maxPoints = 5; });
   ...                                   // InitTouch finds and starts it
   PlayGesture(controller.InputCollection(), Tap(0, 100, 100), controller.WidthData());

 The firmware reads every request written on the reply collection (col03)
 and answers on that same collection. Requests are 64-byte reports: byte 0
 the report identifier 0xFC, byte 1 the command, byte 2 the sub-command,
 bytes 3-4 the data length (little-endian), data from byte 5. A query is
 answered with its command and the sub-command | 0x80; a command that
 changes something with the acknowledgement FC FE 81 02 00 <cmd> <sub>.

   08/00  maximum points: 08/80, data byte 0 = maxPoints
   30/00  touch format: one data byte sets both slots, two set slot 1, slot 2
   30/01  raw data, 30/06 width data: data byte 0 = slot 1, data byte 1 =
          slot 2 (1 on); slot 1's width switch lays out the touch reports
   30/04  touch format query: 30/84, byte 3 = 2, data = slot 1, slot 2
   30/11  width-data query: 30/91, data byte 5 = 1 when slot 1 has width data
   A2/00  settings write: every field that is not all 0xFF is stored
   A2/01  settings read: A2/81, the 8-byte block; A2/09 signal init
   A3/00  device information: A3/80, bytes 8-11 deviceValue, 22-23 firmware
   A3/01  product model: A3/81, byte 3 = n, text from byte 5
   A5/00  test parameters: A5/80, data byte 0 = count, 16-bit values from
          data byte 1 (values 2 and 3: X and Y LED totals)
   A5/01  signal chunk (data: selector, start 16 bits, count 16 bits): A5/81
          echoing selector and start, data byte 3 = n <= 55, bytes from 9
   A8/00  restart (working user key reloaded from storage); A8/04 gain
   A8/05  edge readings: A8/85, 5 bytes
   A8/06  test values (data: type code 0..2, flag): A8/86, laid out by the
          firmware version (see TestValueReading)
   A8/08  TON switch; A8/09 TON query: A8/89, data byte 0 = 1 when on
   A9/00  unique id: A9/80, byte 3 = n, bytes from 5
   A9/01  user key into working memory (at most 56 bytes; longer: no answer)
   A9/02  reload working key from storage; A9/03 save it to storage
   A9/04  user key: A9/84, the working key as A9/80

 Requests of other commands, or not starting with 0xFC, go unanswered.
 @endverbatim
 */
#ifndef KELVARA_SIM_CONTROLLER_H
#define KELVARA_SIM_CONTROLLER_H

#include <kelvara/sim/hid_system.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

/// The 8-byte settings block (A2/00, A2/81).
struct ControllerSettings {
    std::uint8_t allEnable = 1;         ///< 1 on
    std::uint8_t rightClickEnable = 1;  ///< 1 on
    std::uint16_t rightClickTime = 800; ///< right-click time
    std::uint8_t rightClickRange = 16;  ///< right-click range
    std::uint8_t wheelEnable = 0;       ///< 1 on
    std::uint8_t wheelSensitivity = 5;  ///< wheel sensitivity
    std::uint8_t dragEnable = 1;        ///< 1 on
};

/// What the firmware measures for one test type and flag (A8/06). Firmware
/// 0x3320..0x3FFF and 0x4320..0x6FFF send the new layout: value0 and value1
/// in data bytes 0-3, then from report byte 9 groupA[0], groupA[1] (16 bits),
/// groupA[2] (8 bits), groupB[0], groupB[1], groupB[2] (8 bits), groupA[4],
/// groupA[5], groupA[6], groupA[7], groupB[6], groupB[7] (16 bits); groupB[4]
/// and [5] are not sent. Older firmware sends groupA[0..2] / 8 in report
/// bytes 9, 10, 11 (cut to 255) and nothing else of the groups.
struct TestValueReading {
    std::uint16_t value0 = 0;              ///< first value
    std::uint16_t value1 = 0;              ///< second value
    std::array<std::uint16_t, 8> groupA{}; ///< first group
    std::array<std::uint16_t, 8> groupB{}; ///< second group
};

/// Everything the firmware keeps. A default-constructed state looks like a
/// freshly powered 96 x 54 LED controller.
struct ControllerState {
    ControllerState();

    std::uint16_t firmwareVersion;           ///< firmware version (A3/80 bytes 22-23)
    std::uint32_t deviceValue;               ///< device value (A3/80 bytes 8-11)
    std::uint8_t maxPoints;                  ///< maximum points (08/80)
    std::array<std::uint8_t, 2> touchFormat; ///< slot 1, slot 2
    std::array<std::uint8_t, 2> rawData;     ///< slot 1, slot 2; 1 on
    std::array<std::uint8_t, 2> widthData;   ///< slot 1, slot 2; 1 on
    ControllerSettings settings;             ///< the settings block
    std::string productModel;                ///< cut to 59 bytes when sent
    /// Test parameters; values 2 and 3 are the X and Y LED totals. At most
    /// 29 are sent.
    std::vector<std::uint16_t> testParameters;
    /// Signal data by selector; a chunk starts at `start` within it.
    std::map<std::uint8_t, std::vector<std::uint8_t>> signalData;
    std::array<std::uint8_t, 6> gain;         ///< the last A8/04 data
    std::array<std::uint8_t, 5> edgeReadings; ///< the five edge readings (A8/05)
    /// By type code (0..2), then flag (0, 1).
    std::array<std::array<TestValueReading, 2>, 3> testValues;
    bool tonEnabled;                          ///< the TON switch
    std::vector<std::uint8_t> uniqueId;       ///< at most 59 sent
    std::vector<std::uint8_t> userKeyMemory;  ///< working memory
    std::vector<std::uint8_t> userKeyStorage; ///< kept over restarts
    int restartCount;                         ///< restarts received (A8/00)
    int signalInitCount;                      ///< signal initialisations received (A2/09)
};

/// Scripts the answer to one request: nullopt leaves it to the firmware; a
/// vector (empty: no answer) is sent instead, as given.
using ReplyScript = std::function<std::optional<std::vector<Report>>(const Report& request)>;

/// A virtual touch controller plugged into a simulated HID system; its firmware answers the vendor
/// commands.
class VirtualController {
public:
    /// Plugs a device built from `layout` into `hid`. It must have the
    /// collections of TouchControllerLayout (reply col03, input col04).
    /// Throws std::invalid_argument otherwise. A layout that keeps
    /// TouchControllerLayout's serial number gets one of its own on every
    /// controller after the first of `hid` ("KV-0002", ...), so that
    /// controllers can be told apart as real ones can.
    explicit VirtualController(std::shared_ptr<SimulatedHidSystem> hid,
                               const DeviceDescription& layout = TouchControllerLayout());
    /// Stops answering, drops delayed answers and unplugs the device.
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    /// The simulated device.
    std::shared_ptr<VirtualDevice> Device() const;
    /// The collection that carries commands and answers (col03).
    VirtualCollection& ReplyCollection();
    /// The collection that carries touch reports (col04).
    VirtualCollection& InputCollection();
    /// Unplugs the device now (idempotent).
    void Unplug();

    /// A report on the input collection, as the controller sends touches.
    void InjectInput(const Report& report);
    /// A packet on the reply collection that answers nothing in particular.
    void SendUnsolicited(const Report& report);

    /// The firmware's state; every access is atomic with respect to requests.
    ControllerState State() const;
    /// Replaces the firmware's state.
    void SetState(const ControllerState& state);
    /// Changes the firmware's state in place, atomically.
    void Update(const std::function<void(ControllerState&)>& change);
    /// Slot 1's width-data switch: touch reports carry 10-byte entries.
    bool WidthData() const;
    /// The firmware version the controller reports (A3/80).
    std::uint16_t FirmwareVersion() const;
    /// Sets the firmware version the controller reports.
    void SetFirmwareVersion(std::uint16_t version);

    /// Behaviour. Each applies to the requests that arrive from then on.
    void SetSilent(bool silent);
    /// Answers only the next `count` requests, then none; negative: no limit.
    void SetAnswerLimit(int count);
    /// Answers `delay` after the request, from a timer thread, so that the
    /// writer is not held up.
    void SetAnswerDelay(std::chrono::milliseconds delay);
    /// Answers carry report identifier 0xFD instead of 0xFC.
    void SetWrongHeader(bool wrong);
    /// Every answer is replaced by the acknowledgement of another command
    /// (the request's sub-command with bit 0 flipped); state still changes.
    void SetAcknowledgeOther(bool other);
    /// Answers go to `other`'s reply collection, as if another controller
    /// sent them; null: back to this one.
    void AnswerOnDevice(std::shared_ptr<VirtualDevice> other);
    /// Scripts the answers; an empty function leaves every answer to the firmware.
    void SetScript(ReplyScript script);

    /// Requests received so far (answered or not).
    int RequestCount() const;

    /// Waiting for the library, for an application's tests; each waits at
    /// most `limit` and is true when what it waits for happened.
    ///
    /// The library found the controller: it holds the reply and input
    /// collections open and has sent its start-up handshake's last query
    /// (width data, 30/11), then nothing for 20 ms.
    bool WaitForArrival(std::chrono::milliseconds limit);
    /// The library let the controller go: no channel is open on the reply
    /// and input collections.
    bool WaitForRemoval(std::chrono::milliseconds limit);
    /// The library has read `count` reports from the input collection since
    /// the controller was plugged in.
    bool WaitForReportsRead(std::uint64_t count, std::chrono::milliseconds limit);
    /// Every report injected on the reply and input collections has been
    /// read by the library, and nothing was read for `quiet` after that:
    /// the input path is quiet. The library's dispatcher may still be
    /// calling back for the last reports read; `quiet` gives it that time.
    bool WaitUntilDelivered(std::chrono::milliseconds limit,
                            std::chrono::milliseconds quiet = std::chrono::milliseconds(20));

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace kelvara::sim

#endif // KELVARA_SIM_CONTROLLER_H
