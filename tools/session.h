// One run of the library for one command: the simulator when asked for,
// the start with the tool's callbacks, the controllers found, and the stop.
#pragma once

#include "events.h"
#include "platform_nodes.h"
#include "simulation.h"

#include <kelvara/kelvara.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

struct GlobalOptions {
    bool json = false;
    int simulate = 0;   // number of virtual controllers; 0: the real ones
    int timeout = 200;  // command time-out in 1 ms passes
    std::string device; // --device: DEVICE for the commands that take no positional one
    // Where sys/ and dev/ are, for tests; empty: /sys and /dev.
    std::string hidrawRoot;
    // Stop the library before the process ends, with the pauses that
    // ExitTouch makes for applications (the benchmark's baseline).
    bool fullStop = false;
};

// Kelvara with the touch-format setter that takes any format code.
class ToolKelvara : public Kelvara {
public:
    using Kelvara::SetTouchFormat;
};

// What the tool listens to while the library runs.
struct Listening {
    bool events = false; // touch frames, arrivals and removals
    bool rawReports = false;
    QueueBound bound = {}; // of the event queue; none unless given
};

class Session {
public:
    explicit Session(const GlobalOptions& options);
    // Stops the demonstration and the library (a pause of (2 + 2n) x 300 ms).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the library once. With `listening.events`, the hot-plug callback
    // is registered before the start, so the controllers present then are
    // reported as arrivals too.
    void Start(const Listening& listening = {});
    // Where the events go; null unless started with `listening.events`.
    EventQueue* Events() { return events_.get(); }

    // The controllers held now, in arrival order; strings the library could
    // not read from a controller are filled from what the system knows.
    std::vector<_DeviceInfo> Devices();
    // The controller `selectorText` names (empty: the first one). Throws
    // UsageError for a malformed selector, DeviceError when none matches or
    // the controller's node could not be opened.
    _DeviceInfo Require(const std::string& selectorText);
    // Require, but a controller whose node could not be opened is returned.
    _DeviceInfo Find(const std::string& selectorText);

    // The system's name for the controller's node ("/dev/hidraw3"); empty
    // when there is none (the simulator, other platforms).
    std::string NodeOf(const _DeviceInfo& device) const;
    // Which node of the controller could not be opened and why.
    std::optional<std::string> OpenProblem(const _DeviceInfo& device) const;
    // Says on standard error which held controllers' nodes could not be
    // opened, for the commands that watch every controller.
    void WarnOfUnopenedNodes();
    // The held record of `device` as it is now (its width-data flag may
    // have changed); `device` itself when it is gone.
    _DeviceInfo Refresh(const _DeviceInfo& device);

    ToolKelvara& Library() { return *library_; }
    KelvaraTest& Tests() { return tests_; }
    Simulation* Simulated() { return simulation_.get(); }
    const GlobalOptions& Options() const { return options_; }
    // The options of the next command on this session (a batch's line):
    // --json, --timeout and --device; the rest stay as the session began.
    void UseCommandOptions(const GlobalOptions& options);
    int Timeout() const { return options_.timeout; }

private:
    GlobalOptions options_;
    // Declared before the library: both outlive its threads.
    std::unique_ptr<Simulation> simulation_;
    std::unique_ptr<PlatformNodes> nodes_;
    std::unique_ptr<EventQueue> events_;
    std::unique_ptr<ToolKelvara> library_;
    KelvaraTest tests_;
    bool started_ = false;
};

} // namespace kelvara::tool
