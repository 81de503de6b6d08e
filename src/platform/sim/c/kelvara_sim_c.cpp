// The simulator behind C functions, for callers that cannot use C++.
#include <kelvara/kelvara_sim.h>

#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include "platform/sim/utf_text.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What the C caller holds as a handle. The add functions set exactly one of the two pointers:
// plain for a controller driven by gestures, recorded for one that replays a file. Controller()
// relies on that and dereferences plain whenever recorded is empty.
struct kelvara_sim_controller {
    std::unique_ptr<kelvara::sim::VirtualController> plain;
    std::unique_ptr<kelvara::sim::RecordedController> recorded;

    kelvara::sim::VirtualController& Controller()
    {
        return recorded ? recorded->Controller() : *plain;
    }
};

namespace {

using namespace kelvara;

// One text per thread, so a failure on one thread does not overwrite the message another is about
// to read. Success does not clear it; it has meaning only after a call that failed.
thread_local std::string lastError;

// Guards installed. It is not recursive, so Installed() must not be called while it is held.
std::mutex installMutex;
std::shared_ptr<sim::SimulatedHidSystem> installed;

// Returns 0, the failure value of the int functions, so they can store the reason and leave in one
// statement.
int Fail(const std::string& why)
{
    lastError = why;
    return 0;
}

// Hands out a copy of the pointer, so the system stays alive for the caller after the lock is
// released.
std::shared_ptr<sim::SimulatedHidSystem> Installed()
{
    std::lock_guard<std::mutex> lock(installMutex);
    if (!installed)
        lastError = "the simulator is not installed: call kelvara_sim_install first";
    return installed;
}

std::chrono::milliseconds Limit(int timeoutMs)
{
    // A negative timeout counts as 0.
    return std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

bool Usable(kelvara_sim_controller* controller)
{
    if (controller == nullptr)
        return Fail("no controller (NULL)") != 0;
    return true;
}

std::uint16_t Coordinate(int value)
{
    // Clamped before the cast, which would otherwise wrap: 70000 becomes 65535 and not 4464, and
    // -5 becomes 0.
    return static_cast<std::uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
}

// Has to be checked before the id is narrowed to 8 bits, where 256 would turn into 0.
bool ContactId(int id) { return id >= 0 && id <= 31; }

int Play(kelvara_sim_controller* controller, const sim::Gesture& gesture)
{
    sim::VirtualController& target = controller->Controller();
    sim::PlayGesture(target.InputCollection(), gesture, target.WidthData());
    return 1;
}

} // namespace

extern "C" {

// The pointer leads into this thread's string, so the text must be copied if it is needed beyond
// the thread's next failing call. Before any failure it is empty.
const char* kelvara_sim_last_error(void) { return lastError.c_str(); }

int kelvara_sim_install(void)
{
    std::lock_guard<std::mutex> lock(installMutex);
    // Installing again succeeds without change while our system is still the current one; if
    // another has taken its place, a new one is made. The lock is held throughout, so two threads
    // cannot both install.
    if (installed && platform::CurrentHidSystem() == installed)
        return 1;
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    if (!platform::InstallHidSystem(hid))
        return Fail(platform::InstallHidSystemFailure(hid));
    // Set only after the platform accepted the system, so a failed attempt keeps the former value.
    installed = std::move(hid);
    return 1;
}

kelvara_sim_controller* kelvara_sim_add_controller(const char* serial_number)
{
    auto hid = Installed();
    if (!hid)
        return nullptr;
    sim::DeviceDescription layout = sim::TouchControllerLayout();
    if (serial_number != nullptr) {
        const std::string serial(serial_number);
        // The limit counts UTF-8 bytes, not characters. Without a serial number the layout keeps
        // its own.
        if (serial.size() > sim::kMaxRecordedText) {
            Fail("a serial number of at most " + std::to_string(sim::kMaxRecordedText) + " bytes");
            return nullptr;
        }
        layout.serialNumber = sim::Utf16FromUtf8(serial);
    }
    auto controller = std::make_unique<kelvara_sim_controller>();
    controller->plain = std::make_unique<sim::VirtualController>(hid, layout);
    // Ownership passes to the caller, who ends it with kelvara_sim_free.
    return controller.release();
}

kelvara_sim_controller* kelvara_sim_add_recording(const char* path, double speed)
{
    auto hid = Installed();
    if (!hid)
        return nullptr;
    if (path == nullptr) {
        Fail("no recording file (NULL)");
        return nullptr;
    }
    // Reading the file or building the controller may throw, and an exception must not cross into
    // C callers; its text becomes the last error.
    try {
        auto controller = std::make_unique<kelvara_sim_controller>();
        controller->recorded = std::make_unique<sim::RecordedController>(
            hid, sim::ReadRecordingFile(path), sim::ReplayOptions{.speed = speed});
        return controller.release();
    } catch (const std::exception& error) {
        Fail(error.what());
        return nullptr;
    }
}

int kelvara_sim_play_recording(kelvara_sim_controller* controller)
{
    if (!Usable(controller))
        return 0;
    // Only handles from kelvara_sim_add_recording have something to play.
    if (!controller->recorded)
        return Fail("the controller plays no recording");
    controller->recorded->Play();
    return 1;
}

int kelvara_sim_tap(kelvara_sim_controller* controller, int contact_id, int x, int y)
{
    if (!Usable(controller))
        return 0;
    if (!ContactId(contact_id))
        return Fail("contact ids are 0..31");
    return Play(controller,
                sim::Tap(static_cast<std::uint8_t>(contact_id), Coordinate(x), Coordinate(y)));
}

int kelvara_sim_drag(kelvara_sim_controller* controller, int contact_id, int x0, int y0, int x1,
                     int y1, int steps)
{
    if (!Usable(controller))
        return 0;
    if (!ContactId(contact_id))
        return Fail("contact ids are 0..31");
    // Checked before Play, so a refused drag sends nothing.
    if (steps < 1 || steps > 10000)
        return Fail("steps are 1..10000");
    return Play(controller,
                sim::Drag(static_cast<std::uint8_t>(contact_id),
                          {{Coordinate(x0), Coordinate(y0)}, {Coordinate(x1), Coordinate(y1)}},
                          steps));
}

int kelvara_sim_wait_arrival(kelvara_sim_controller* controller, int timeout_ms)
{
    if (!Usable(controller))
        return 0;
    // A wait that runs out gives 0 and a message, like a wrong argument; the text tells the two
    // apart.
    return controller->Controller().WaitForArrival(Limit(timeout_ms))
               ? 1
               : Fail("the library did not find the controller in time");
}

int kelvara_sim_wait_removal(kelvara_sim_controller* controller, int timeout_ms)
{
    if (!Usable(controller))
        return 0;
    return controller->Controller().WaitForRemoval(Limit(timeout_ms))
               ? 1
               : Fail("the library did not let the controller go in time");
}

int kelvara_sim_wait_reports_read(kelvara_sim_controller* controller, unsigned long long count,
                                  int timeout_ms)
{
    if (!Usable(controller))
        return 0;
    return controller->Controller().WaitForReportsRead(count, Limit(timeout_ms))
               ? 1
               : Fail("the library did not read that many reports in time");
}

int kelvara_sim_wait_delivered(kelvara_sim_controller* controller, int timeout_ms)
{
    if (!Usable(controller))
        return 0;
    return controller->Controller().WaitUntilDelivered(Limit(timeout_ms))
               ? 1
               : Fail("the library did not read every report in time");
}

int kelvara_sim_wait_played(kelvara_sim_controller* controller, int timeout_ms)
{
    if (!Usable(controller))
        return 0;
    if (!controller->recorded)
        return Fail("the controller plays no recording");
    return controller->recorded->WaitUntilPlayed(Limit(timeout_ms))
               ? 1
               : Fail("the recording was not played and read in time");
}

void kelvara_sim_unplug(kelvara_sim_controller* controller)
{
    if (controller != nullptr)
        controller->Controller().Unplug();
}

// NULL is allowed, as delete ignores it. The handle must not be used afterwards.
void kelvara_sim_free(kelvara_sim_controller* controller) { delete controller; }

} // extern "C"
