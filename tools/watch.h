// The loop of `monitor` and `trace`: takes the library's events on the main
// thread until a limit is reached, a stop signal came, or, when simulated
// without limits, the demonstration has been played.
#pragma once

#include "events.h"
#include "session.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvara::tool {

struct WatchLimits {
    std::optional<long> frames;    // touch frames of the watched controllers
    std::optional<double> seconds; // from the start of the watch
    // The source has sent everything (a replay): asked while no event comes.
    std::function<bool()> finished = {};

    bool Any() const { return frames.has_value() || seconds.has_value() || finished; }
};

// The controllers to watch: one device path, or every one when empty.
struct WatchFilter {
    std::string devicePath;

    bool Accepts(const Event& event) const;
};

// `session` must have been started with events. Returns the number of touch
// frames handed to `handle`.
long WatchEvents(Session& session, const WatchFilter& filter, const WatchLimits& limits,
                 const std::function<void(const Event&)>& handle);

} // namespace kelvara::tool
