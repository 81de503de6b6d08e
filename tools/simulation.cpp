/*
 * Plugs simulated touch controllers into a HID system installed for them and replays a gesture on
 * each in turn from a worker thread. The constructor installs that system before it builds the
 * controllers on it. StartDemonstration launches PlayRounds, which repeats PlayRound until a wait
 * is cut short. The waits all go through Pause, so setting stopping_ under mutex_ and notifying
 * wake_ ends playback at the next one.
 */
#include "simulation.h"

#include <stdexcept>
#include <string>

namespace kelvara::tool {

namespace {

constexpr auto kPauseBetweenGestures = std::chrono::milliseconds(120);
constexpr auto kPauseBetweenRounds = std::chrono::milliseconds(1000);

void Append(sim::Gesture& gesture, const sim::Gesture& more)
{
    gesture.insert(gesture.end(), more.begin(), more.end());
}

sim::DeviceDescription NumberedControllerLayout(int number)
{
    sim::DeviceDescription device = sim::TouchControllerLayout();
    // Keeps the serials distinct: number 0 gives KV-1000, number 2 gives KV-1002. They are plain
    // ASCII, so the next line can widen them char by char.
    std::string serial = "KV-" + std::to_string(1000 + number);
    device.serialNumber = std::u16string(serial.begin(), serial.end());
    // The second controller names itself beyond Latin-1, as many do.
    if (number == 1) {
        device.product = u"\u00c9cran tactile \u89e6\u6478";
    }
    return device;
}

} // namespace

sim::Gesture DemonstrationGesture()
{
    sim::Gesture gesture = sim::Tap(0, 6000, 8000);
    Append(gesture, sim::MultiFinger({{6000, 14000}, {6000, 20000}}, 10, 20000, 0));
    Append(gesture, sim::ManyFingerTap(8, {4000, 28000}, 3500));
    return gesture;
}

Simulation::Simulation(int controllerCount) : hid_(std::make_shared<sim::SimulatedHidSystem>())
{
    if (!platform::InstallHidSystem(hid_)) {
        throw std::runtime_error("the simulated HID system cannot be installed");
    }
    for (int i = 0; i < controllerCount; ++i) {
        controllers_.push_back(
            std::make_unique<sim::VirtualController>(hid_, NumberedControllerLayout(i)));
    }
}

// Joins the player first, because destroying a joinable std::thread terminates the process.
Simulation::~Simulation() { StopDemonstration(); }

int Simulation::ControllerCount() const { return static_cast<int>(controllers_.size()); }

void Simulation::StartDemonstration(bool repeat)
{
    // A thread that has finished stays joinable until joined, so a second call does nothing even
    // after the last round.
    if (!player_.joinable()) {
        player_ = std::thread([this, repeat] { PlayRounds(repeat); });
    }
}

bool Simulation::DemonstrationPlayed() const { return played_.load(); }

void Simulation::StopDemonstration()
{
    {
        // Without the lock the flag could change between Pause's test and its sleep, and the
        // wake-up would be lost.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (player_.joinable()) {
        player_.join();
    }
}

void Simulation::PlayRounds(bool repeat)
{
    do {
        if (!PlayRound()) {
            return;
        }
        played_.store(true);
    } while (repeat && Pause(kPauseBetweenRounds));
}

bool Simulation::PlayRound()
{
    for (auto& controller : controllers_) {
        for (const sim::Frame& frame : gesture_) {
            sim::InjectFrame(controller->InputCollection(), frame, controller->WidthData());
            if (!Pause(frameInterval_)) {
                return false;
            }
        }
        if (!Pause(kPauseBetweenGestures)) {
            return false;
        }
    }
    return true;
}

bool Simulation::Pause(std::chrono::microseconds duration)
{
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so a spurious wake-up keeps waiting and a stop set
    // beforehand returns at once.
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

} // namespace kelvara::tool
