// The cases both controller lanes run (the kernel lane on /dev/uhid, the
// Wine lane on the virtual controller bus), against a controller whose
// firmware is the simulator's: what the library reports through its
// callbacks, and the bodies of the cases that do not depend on how the
// platform plugs a controller in. Each lane keeps its own plugging, waits
// for the system and platform checks.
#pragma once

#include <kelvara/kelvara.h>
#include <kelvara/sim/controller.h>
#include <kelvara/sim/touch_frames.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::cases {

// Hot-plug and touch events from the library's callbacks.
class Events {
public:
    struct Frame {
        int contactCount = 0;
        std::vector<_TouchPointData> slots;
        std::uint16_t deviceIndex = 0;
    };

    static Events& Instance();

    static void OnHotplug(_DeviceInfo device, bool arrived, const void* userData);
    static void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                        int contactCount, const void* userData);

    // Waits until `ready` holds over the events (checked under the lock).
    bool WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs = 5000);

    // Read under the lock only (WaitFor's predicate, or Frames).
    std::vector<_DeviceInfo> arrivals;
    std::vector<_DeviceInfo> removals;
    std::vector<Frame> frames;

    std::vector<Frame> Frames();
    // When the touch callback of frame `index` began.
    std::chrono::steady_clock::time_point Stamp(std::size_t index);
    // Every touch callback first waits while this holds.
    void HoldTouches(bool hold);
    // While held, each removal's callback waits (after it was counted): the
    // hot-plug thread makes no pass meanwhile.
    void HoldRemovals(bool hold);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdTouches_ = false;
    bool holdRemovals_ = false;
    std::vector<std::chrono::steady_clock::time_point> stamps_;
};

// The collection ("col02") an interface path names; empty when it names
// none.
std::string CollectionOf(const char* path);

// Starts the library with these callbacks; returns the held records.
std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs = 10000);

// One of a lane's controllers: the simulator's firmware behind the
// platform's way of plugging it in.
class LaneController {
public:
    virtual ~LaneController() = default;
    virtual sim::VirtualController& Firmware() = 0;
    // May be called from any thread, also from a reply script.
    virtual void Unplug() = 0;
    virtual void Plug() = 0;
    virtual void Play(const sim::Gesture& gesture,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(0)) = 0;
};

// A lane's controller type (UhidController, DriverController) as a
// LaneController.
template <class Controller> class LaneControllerOf : public LaneController {
public:
    explicit LaneControllerOf(Controller& controller) : controller_(controller) {}
    sim::VirtualController& Firmware() override { return controller_.Firmware(); }
    void Unplug() override { controller_.Unplug(); }
    void Plug() override { controller_.Plug(); }
    void Play(const sim::Gesture& gesture, std::chrono::milliseconds interval) override
    {
        controller_.Play(gesture, interval);
    }

private:
    Controller& controller_;
};

// How long a lane's waits last.
struct LaneTimes {
    int command;  // a command's time-out, in passes of 1 ms
    int eventsMs; // a wait for the library's callbacks or counts
};

// The bodies of the cases. Each expects the library started on `device`
// (or not started, where it says so) and leaves ExitTouch to the case,
// but for the last.

// Every command family answers and changes the firmware's state.
void ExpectEveryCommandFamily(const _DeviceInfo& device, LaneController& controller,
                              const LaneTimes& times);

// A frame of one report (3 contacts) and one of two (8 contacts), with or
// without width data.
void ExpectFramesOfOneAndTwoReports(const _DeviceInfo& device, LaneController& controller,
                                    bool width, const LaneTimes& times);

// Touches flow, the controller goes while the readers read, `replug` brings
// it back (the lane's own checks), and the touches flow again.
void ExpectTouchesAcrossAnUnplug(LaneController& controller, std::chrono::milliseconds interval,
                                 const std::function<void()>& beforeUnplug,
                                 const std::function<void()>& replug, const LaneTimes& times);

// The controller goes while the library waits for a command's reply: the
// command fails within `bound` and the removal is reported. The reply
// script is gone afterwards.
void ExpectCommandCutByAnUnplug(const _DeviceInfo& device, LaneController& controller,
                                int commandTimeout, std::chrono::milliseconds bound,
                                const std::function<void()>& beforeCommand, const LaneTimes& times);

// The library not started: the controller goes at its first request of
// the start-up handshake; InitTouch returns within `bound`.
void ExpectHandshakeCutByAnUnplug(LaneController& controller, std::chrono::milliseconds bound,
                                  const std::function<void()>& beforeStart);

// The library not started: two controllers with the same ids, both
// plugged, are told apart: their commands and touches stay their own.
// `devices` gets the library's records, `secondIndex` the second's index.
void ExpectTwoControllersToldApart(LaneController& first, LaneController& second,
                                   std::vector<_DeviceInfo>& devices, std::uint16_t& secondIndex,
                                   const LaneTimes& times);

// The library not started: its threads end with ExitTouch.
void ExpectNoThreadLeftAfterExitTouch(LaneController& controller, const LaneTimes& times);

} // namespace kelvara::cases
