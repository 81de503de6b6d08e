/**
 * @file kelvara/sim/replay.h
 * @brief Plays a recording (<kelvara/sim/recording.h>) into a virtual
 * controller: the library in the test's process receives what the recorded
 * controller sent, and the recorded answers answer its commands.
 *
 * @verbatim
   auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
   kelvara::platform::InstallHidSystem(hid);
   kelvara::sim::RecordedController replay(
       hid, kelvara::sim::ReadRecordingFile("bug.rec"), {.speed = 0});
   InitTouch(...);                             // the recorded handshake answers
   replay.Controller().WaitForArrival(std::chrono::seconds(5));
   replay.Play();                              // touches, as recorded
   replay.WaitUntilPlayed(std::chrono::seconds(10));

 Answers. Each report the library wrote in the recording, with the input
 reports that came on the same collection after it and before its next
 write, is one recorded exchange. A request the library writes now takes
 the first unused exchange whose request has the same bytes, and its
 answers are sent at once; once they are all used, the last one answers
 again (a retry the replay's timing needed and the recording's did not).
 A request the recording has no exchange for is answered by the
 controller's firmware model (or by nothing, when `firmwareAnswers` is
 off).

 Playing. Every other recorded input report is played on its collection
 in recorded order: at the recorded pace divided by `speed` from the first
 one, or, with speed 0, as fast as the library reads them, none dropped.
 @endverbatim
 */
#ifndef KELVARA_SIM_REPLAY_H
#define KELVARA_SIM_REPLAY_H

#include <kelvara/sim/controller.h>
#include <kelvara/sim/recording.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace kelvara::sim {

/// How a recording is played.
struct ReplayOptions {
    /// 1 the recorded pace, 2 twice as fast, 0 as fast as the library reads.
    double speed = 1.0;
    /// The collections keep their recorded paths, so the library's records
    /// name the recorded controller; off, or when a device of the system
    /// has one of them already (or a path is missing or given twice):
    /// fresh simulated paths.
    bool recordedPaths = true;
    /// Requests the recording does not answer go to the firmware model.
    bool firmwareAnswers = true;
};

/// A virtual controller that plays a recording. The recorded device must
/// have the collections a VirtualController needs (reply col03, input
/// col04); the constructor throws RecordingError otherwise, or when
/// `speed` is negative or not a number.
class RecordedController {
public:
    /// Plugs the recorded device into `hid`, ready to answer the library.
    RecordedController(std::shared_ptr<SimulatedHidSystem> hid, Recording recording,
                       ReplayOptions options = {});
    /// Stops playing and unplugs the controller.
    ~RecordedController();
    RecordedController(const RecordedController&) = delete;
    RecordedController& operator=(const RecordedController&) = delete;

    /// The virtual controller playing the recording.
    VirtualController& Controller();
    /// Starts playing the recorded input reports on a thread of its own;
    /// a second call while playing does nothing.
    void Play();
    /// Stops playing (idempotent); reports already injected stay queued.
    void Stop();
    /// Waits until every report has been played and read by the library
    /// (VirtualController::WaitUntilDelivered), at most `limit`.
    bool WaitUntilPlayed(std::chrono::milliseconds limit);

    /// Reports Play sends in all.
    std::size_t ReportsToPlay() const;
    /// Reports Play has sent so far.
    std::size_t ReportsPlayed() const;
    /// Requests the recording holds answers for (its recorded exchanges).
    std::size_t RequestsRecorded() const;
    /// Requests answered from the recording.
    std::size_t RequestsAnswered() const;
    /// Requests the recording had no answer for.
    std::size_t RequestsUnanswered() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace kelvara::sim

#endif // KELVARA_SIM_REPLAY_H
