/*
 * Pumps the session's event queue on the caller's thread and passes accepted events to a callback.
 * Each pass checks the stop request and the limits, then waits briefly for one event. Only an
 * empty wait leads to asking whether the source is finished, so events already queued are handled
 * first.
 */
#include "watch.h"

#include "event_lines.h"
#include "stop_signal.h"

#include <chrono>
#include <stdexcept>

namespace kelvara::tool {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// After the demonstration's last frame, how long stragglers may still come.
constexpr double kQuietAfterDemonstration = 0.3;

// Asked only after an empty wait. The caller keeps playedAt between calls and it is set once: if
// the end is first seen at 5.0, an empty wait at 5.2 goes on and one at 5.4 ends the watch.
bool DemonstrationOver(Session& session, const WatchLimits& limits, double now,
                       std::optional<double>& playedAt)
{
    Simulation* simulation = session.Simulated();
    if (simulation == nullptr || limits.Any()) {
        return false;
    }
    if (!playedAt && simulation->DemonstrationPlayed()) {
        playedAt = now;
    }
    return playedAt && now - *playedAt >= kQuietAfterDemonstration;
}

} // namespace

bool WatchFilter::Accepts(const Event& event) const
{
    return devicePath.empty() || EventDevicePath(event) == devicePath;
}

long WatchEvents(Session& session, const WatchFilter& filter, const WatchLimits& limits,
                 const std::function<void(const Event&)>& handle)
{
    EventQueue* events = session.Events();
    if (events == nullptr) {
        throw std::logic_error("the library was started without events");
    }
    if (Simulation* simulation = session.Simulated()) {
        simulation->StartDemonstration(limits.Any());
    }
    const double start = events->Now();
    std::optional<double> playedAt;
    long frames = 0;
    while (!StopRequested()) {
        if (limits.frames && frames >= *limits.frames) {
            break;
        }
        const double now = events->Now();
        if (limits.seconds && now - start >= *limits.seconds) {
            break;
        }
        auto event = events->Pop(kPollInterval);
        if (!event) {
            if (DemonstrationOver(session, limits, now, playedAt) ||
                (limits.finished && limits.finished())) {
                break;
            }
            continue;
        }
        // Filtering comes before counting, so frames of other devices don't use up the frame
        // limit.
        if (!filter.Accepts(*event)) {
            continue;
        }
        if (std::holds_alternative<TouchFrameEvent>(*event)) {
            ++frames;
        }
        handle(*event);
    }
    return frames;
}

} // namespace kelvara::tool
