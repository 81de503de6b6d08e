// Taking the library's events out of the queue, from Python. Waits run
// without the interpreter's lock, in short slices so that Ctrl-C and other
// signals are handled while a script waits.
#include "bindings.h"
#include "event_hub.h"
#include "records.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace kelvara::python {

namespace {

using std::chrono::milliseconds;

// Hands a script the events that the library's threads queued in the hub, and binds the functions
// for the queue's size, raw events and counters. NextEvent asks the hub in slices of this length:
// it waits with the interpreter's lock released, builds the Python object with the lock held, and
// runs pending signal handlers between slices. The hub is one for the whole process, so all calls
// draw on the same queue.
constexpr milliseconds kSlice{50};

// None: no limit.
std::optional<milliseconds> Wait(const std::optional<double>& seconds)
{
    if (!seconds)
        return std::nullopt;
    // NaN compares false both times, so isfinite has to catch it.
    if (!std::isfinite(*seconds) || *seconds < 0 || *seconds > 1e6)
        throw py::value_error("timeout must be None or 0..1e6 seconds");
    // Rounded up, so that 0.0004 s waits 1 ms instead of not at all.
    return milliseconds(static_cast<long long>(std::ceil(*seconds * 1000.0)));
}

py::object NextEvent(const std::optional<double>& timeout)
{
    const std::optional<milliseconds> limit = Wait(timeout);
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(milliseconds(0));
    EventHub& hub = EventHub::Instance();
    for (;;) {
        milliseconds slice = kSlice;
        if (limit) {
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With 0.12 s the slices are about 50, 50 and 20 ms. Past the deadline `left` is
            // negative and becomes 0, so a timeout of 0 still looks at the queue once.
            slice = std::clamp(left, milliseconds(0), kSlice);
        }
        std::optional<Event> event;
        {
            py::gil_scoped_release release;
            event = hub.Take(slice);
        }
        // Comes before the signal check, since an event already taken would be lost if a handler
        // raised.
        if (event)
            return ToPython(std::move(*event));
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (limit && std::chrono::steady_clock::now() >= deadline)
            return py::none();
    }
}

} // namespace

void BindEvents(py::module_& m)
{
    m.def("_next_event", &NextEvent, py::arg("timeout") = py::none(),
          "The next event (Arrival, Removal, Frame, Raw) or None when none came within "
          "`timeout` seconds (None: wait for one).");
    m.def(
        "_set_raw_events", [](bool enabled) { EventHub::Instance().SetRawEvents(enabled); },
        py::arg("enabled"));
    m.def(
        "set_event_queue_size",
        [](long long size) {
            RequireRange("size", size, 1, 1 << 20);
            EventHub::Instance().SetCapacity(static_cast<std::size_t>(size));
        },
        py::arg("size"),
        "Events queued at most (default 4096); while the queue is full, new events are "
        "dropped and counted by dropped_events().");
    m.def(
        "dropped_events", [] { return EventHub::Instance().Dropped(); },
        "Events dropped so far because the queue was full.");
    m.def(
        "pending_events", [] { return EventHub::Instance().Pending(); },
        "Events queued now, not yet taken.");
    m.def(
        "clear_events", [] { EventHub::Instance().Clear(); }, "Drops every queued event.");
}

} // namespace kelvara::python
