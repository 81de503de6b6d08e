// --simulate: virtual controllers in place of hardware. Installs the
// simulated HID system (before the library starts), plugs the controllers
// and plays the demonstration gesture on them while the tool watches.
#pragma once

#include <kelvara/simulator.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::tool {

// The demonstration: a tap, a two-finger drag, and a tap of eight fingers,
// whose frame spans two reports.
sim::Gesture DemonstrationGesture();

class Simulation {
public:
    // Throws std::runtime_error when the library has already chosen its HID
    // system.
    explicit Simulation(int controllerCount);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    int ControllerCount() const;

    // Plays the demonstration on every controller in turn, from a thread of
    // its own: once, or again and again (a pause between) until stopped.
    void StartDemonstration(bool repeat);
    // The pause between the demonstration's frames (15 ms unless set before
    // it starts).
    void SetFrameInterval(std::chrono::microseconds interval) { frameInterval_ = interval; }
    // Another gesture in place of the demonstration, set before it starts.
    void SetGesture(sim::Gesture gesture) { gesture_ = std::move(gesture); }
    // True once the first round has been played to its end.
    bool DemonstrationPlayed() const;
    void StopDemonstration();

private:
    void PlayRounds(bool repeat);
    bool PlayRound();
    // Waits `duration` or until stopped; false when stopped.
    bool Pause(std::chrono::microseconds duration);

    std::shared_ptr<sim::SimulatedHidSystem> hid_;
    std::vector<std::unique_ptr<sim::VirtualController>> controllers_;
    std::chrono::microseconds frameInterval_{15000};
    sim::Gesture gesture_ = DemonstrationGesture();
    std::thread player_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> played_{false};
};

} // namespace kelvara::tool
