// The simulator for Python: the same simulated HID system and virtual
// controllers the C++ tests use, installed in the library of this process.
#include "bindings.h"
#include "event_hub.h"

#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::python {

namespace {

using Change = std::function<void(sim::ControllerState&)>;

// Lets a script put a simulated HID system into the library and drive virtual controllers on it. A
// Simulator installs the system and makes controllers, from arguments or from a recording; the
// Controller and Replay handles then change firmware state, send touches and wait for the library
// to take them. Arguments are checked and converted to C++ values first, and sending and waiting
// then run without the interpreter's lock. What a Controller handle injects is counted, so that
// wait_delivered can compare it with the hub's counts for the same device path. The Simulator has
// to be created before the library starts.
struct SimulatorHandle {
    // Shared with each ControllerHandle made from it, so the system stays while a script holds a
    // controller, even after it drops the Simulator.
    std::shared_ptr<sim::SimulatedHidSystem> hid;
    // Set when the simulator records what crosses it.
    std::shared_ptr<sim::TrafficRecorder> recorder;
};

// What Python holds as a Controller: the virtual controller, what keeps it alive, and running
// totals of what was sent through this handle. The atomic totals make it impossible to copy, so it
// is passed around by shared_ptr.
struct ControllerHandle {
    std::shared_ptr<sim::SimulatedHidSystem> hid;
    // What keeps `controller` alive: the controller itself, or the replay
    // that plays through it.
    std::shared_ptr<void> owner;
    // Valid only as long as `owner` is held; ControllerOf sets both together.
    sim::VirtualController* controller = nullptr;
    std::string devicePath;
    bool silent = false;
    // What was injected on the input collection, for wait_delivered.
    std::atomic<std::uint64_t> reports{0};
    // Frames with at least one contact; an empty frame adds to `reports` alone. Both totals only
    // grow, and they are atomic because wait_delivered reads them without the interpreter's lock.
    std::atomic<std::uint64_t> frames{0};
};

// Checks before it narrows, so that 65536 is refused instead of becoming 0. It also serves the
// other 16-bit arguments: width, height, spacing, vendor id, product id and version.
std::uint16_t Coordinate(const char* name, long long value)
{
    RequireRange(name, value, 0, 0xFFFF);
    return static_cast<std::uint16_t>(value);
}

std::uint8_t Byte(const char* name, long long value)
{
    RequireRange(name, value, 0, 0xFF);
    return static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> ByteVector(const py::handle& value, const char* name, std::size_t limit)
{
    // Asked first because the string cast below also accepts a str, and would take its UTF-8 bytes
    // for the data.
    if (!py::isinstance<py::bytes>(value))
        throw py::type_error(std::string(name) + " must be bytes");
    const std::string text = value.cast<std::string>();
    // `limit` itself is allowed, and so is an empty value; callers that need a least length check
    // it themselves, as edge_readings and inject_report do.
    RequireRange(name, static_cast<long long>(text.size()), 0, static_cast<long long>(limit));
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::chrono::milliseconds Seconds(const char* name, double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600)
        throw py::value_error(std::string(name) + " must be 0..3600 seconds");
    // Rounded up to whole milliseconds, so that a wait of 0.0001 s is 1 ms and not a mere look.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

std::u16string Utf16(const std::string& text)
{
    // This codec writes the low byte first and no byte order mark; a character past U+FFFF comes
    // as two units.
    py::bytes encoded = py::str(text).attr("encode")("utf-16-le");
    const std::string bytes = encoded;
    std::u16string out;
    // The casts to uint8_t matter where char is signed: U+00E9 arrives as E9 00, and E9 widened as
    // a negative char would give 0xFFE9.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    return out;
}

sim::Point ToPoint(const std::pair<long long, long long>& point)
{
    return sim::Point{Coordinate("x", point.first), Coordinate("y", point.second)};
}

std::vector<sim::Point> ToPoints(const std::vector<std::pair<long long, long long>>& points)
{
    std::vector<sim::Point> out;
    for (const auto& point : points)
        out.push_back(ToPoint(point));
    return out;
}

void RequireFrameSize(const sim::Frame& frame)
{
    RequireRange("contacts in a frame", static_cast<long long>(frame.size()), 0,
                 sim::kMaxFrameContacts);
}

// Rounds up: with six contacts to a report, 6 contacts make (6 + 5) / 6 = 1 report and 7 make 12 /
// 6 = 2. An empty frame still counts as one report. The result has to agree with what PlayGesture
// sends, or wait_delivered would return early or run out.
std::size_t ReportsOf(const sim::Frame& frame)
{
    return frame.empty() ? 1
                         : (frame.size() + sim::kContactsPerReport - 1) / sim::kContactsPerReport;
}

// The state arguments, checked and turned into changes before the
// firmware's state is touched.
Change StateChange(const std::string& key, const py::handle& value)
{
    // A value of the wrong type throws cast_error here, which StateChanges turns into a TypeError;
    // a number of the right type goes on to the range check under the key's name.
    const auto integer = [&](long long low, long long high) {
        const long long number = value.cast<long long>();
        RequireRange(key.c_str(), number, low, high);
        return number;
    };
    // Stored as 0 or 1, since StateDict shows a switch as on only when its byte equals 1.
    const auto flag = [&] { return static_cast<std::uint8_t>(value.cast<bool>() ? 1 : 0); };

    if (key == "max_points") {
        const auto n = static_cast<std::uint8_t>(integer(0, 255));
        // The changes capture by value, here and below: they run from Apply, after this call and
        // its locals are gone.
        return [n](sim::ControllerState& s) { s.maxPoints = n; };
    }
    if (key == "firmware_version") {
        const auto v = static_cast<std::uint16_t>(integer(0, 0xFFFF));
        return [v](sim::ControllerState& s) { s.firmwareVersion = v; };
    }
    if (key == "device_value") {
        const auto v = static_cast<std::uint32_t>(integer(0, 0xFFFFFFFFLL));
        return [v](sim::ControllerState& s) { s.deviceValue = v; };
    }
    if (key == "product_model") {
        const std::string model = value.cast<std::string>();
        // Counts UTF-8 bytes, not characters: U+00E9 takes two of the 255.
        RequireRange("len(product_model)", static_cast<long long>(model.size()), 0, 255);
        return [model](sim::ControllerState& s) { s.productModel = model; };
    }
    if (key == "unique_id") {
        auto id = ByteVector(value, "unique_id", 255);
        return [id](sim::ControllerState& s) { s.uniqueId = id; };
    }
    // Sets the key in memory and in storage, whereas user_key_storage sets the second alone.
    // Changes run in keyword order, so user_key followed by user_key_storage can leave two
    // different keys, while the other order leaves the same key in both.
    if (key == "user_key") {
        auto k = ByteVector(value, "user_key", 255);
        return [k](sim::ControllerState& s) { s.userKeyMemory = s.userKeyStorage = k; };
    }
    if (key == "user_key_storage") {
        auto k = ByteVector(value, "user_key_storage", 255);
        return [k](sim::ControllerState& s) { s.userKeyStorage = k; };
    }
    if (key == "test_parameters") {
        std::vector<std::uint16_t> values;
        // Taken as long long and checked one by one, so that 65536 raises instead of being stored
        // as 0; the length is checked on the finished list.
        for (const auto& item : value.cast<std::vector<long long>>()) {
            RequireRange("test parameter", item, 0, 0xFFFF);
            values.push_back(static_cast<std::uint16_t>(item));
        }
        RequireRange("len(test_parameters)", static_cast<long long>(values.size()), 0, 255);
        return [values](sim::ControllerState& s) { s.testParameters = values; };
    }
    if (key == "signal_data") {
        // The new map replaces the old one as a whole, so a selector that is not given loses its
        // data. Each signal may have up to 65536 bytes.
        std::map<std::uint8_t, std::vector<std::uint8_t>> signals;
        for (const auto& [selector, data] : value.cast<py::dict>())
            signals[Byte("selector", selector.cast<long long>())] =
                ByteVector(data, "signal", 0x10000);
        return [signals](sim::ControllerState& s) { s.signalData = signals; };
    }
    if (key == "edge_readings") {
        const auto readings = ByteVector(value, "edge_readings", 5);
        // ByteVector refuses more than five bytes and this refuses fewer; the copy below writes as
        // many entries as it is given.
        if (readings.size() != 5)
            throw py::value_error("edge_readings must be 5 bytes");
        return [readings](sim::ControllerState& s) {
            std::copy(readings.begin(), readings.end(), s.edgeReadings.begin());
        };
    }
    if (key == "touch_format") {
        // Takes a pair; a sequence of another length fails the cast and ends as a TypeError.
        const auto [first, second] = value.cast<std::pair<long long, long long>>();
        const std::array<std::uint8_t, 2> format{Byte("touch_format", first),
                                                 Byte("touch_format", second)};
        return [format](sim::ControllerState& s) { s.touchFormat = format; };
    }
    if (key == "width_data") {
        // One flag sets both entries, though state() shows them as a pair.
        const std::uint8_t on = flag();
        return [on](sim::ControllerState& s) { s.widthData = {on, on}; };
    }
    if (key == "ton_enabled") {
        const bool on = value.cast<bool>();
        return [on](sim::ControllerState& s) { s.tonEnabled = on; };
    }
    using Settings = sim::ControllerSettings;
    // Takes a pointer to the member, so that the byte-sized settings share one lambda. The value
    // comes already checked, from `flag` or `integer`.
    const auto settingsByte = [&](std::uint8_t Settings::*field, std::uint8_t byte) -> Change {
        return [field, byte](sim::ControllerState& s) { s.settings.*field = byte; };
    };
    if (key == "all_enable")
        return settingsByte(&Settings::allEnable, flag());
    if (key == "right_click_enable")
        return settingsByte(&Settings::rightClickEnable, flag());
    if (key == "wheel_enable")
        return settingsByte(&Settings::wheelEnable, flag());
    if (key == "drag_enable")
        return settingsByte(&Settings::dragEnable, flag());
    if (key == "right_click_range")
        return settingsByte(&Settings::rightClickRange, static_cast<std::uint8_t>(integer(0, 255)));
    if (key == "wheel_sensitivity")
        return settingsByte(&Settings::wheelSensitivity,
                            static_cast<std::uint8_t>(integer(0, 255)));
    if (key == "right_click_time") {
        const auto time = static_cast<std::uint16_t>(integer(0, 0xFFFF));
        return [time](sim::ControllerState& s) { s.settings.rightClickTime = time; };
    }
    // Also reached by keys that state() shows but that cannot be set: raw_data, gain,
    // restart_count and signal_init_count. TypeError is what Python itself raises for an
    // unexpected keyword.
    throw py::type_error("unknown controller state '" + key + "'");
}

// Turns every keyword into a change before one is applied, so that a bad value among good ones
// raises with the firmware's state as it was.
std::vector<Change> StateChanges(const py::kwargs& state)
{
    std::vector<Change> changes;
    for (const auto& [key, value] : state) {
        const std::string name = key.cast<std::string>();
        // A failed cast would reach Python as a RuntimeError; it is raised again as a TypeError
        // that names the key and shows the value. Range errors are of another type and pass
        // through as they are.
        try {
            changes.push_back(StateChange(name, value));
        } catch (const py::cast_error&) {
            throw py::type_error("controller state '" + name +
                                 "' of the wrong type: " + py::repr(value).cast<std::string>());
        }
    }
    return changes;
}

// With no keywords Update is not called at all; otherwise the changes go into a single Update
// call, in the order of the keywords.
void Apply(ControllerHandle& handle, const std::vector<Change>& changes)
{
    if (changes.empty())
        return;
    handle.controller->Update([&changes](sim::ControllerState& s) {
        for (const Change& change : changes)
            change(s);
    });
}

// Without this, a vector of bytes would be cast to a list of ints. The data is copied, so the
// result does not depend on the vector.
py::bytes AsBytes(const std::vector<std::uint8_t>& data)
{
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// A snapshot in Python's own types: changing the dict leaves the firmware alone, and
// Controller.update is the way to set a value. Switches show as True only for a byte of 1.
py::dict StateDict(const sim::ControllerState& s)
{
    py::dict d;
    d["max_points"] = s.maxPoints;
    d["firmware_version"] = s.firmwareVersion;
    d["device_value"] = s.deviceValue;
    d["product_model"] = s.productModel;
    d["unique_id"] = AsBytes(s.uniqueId);
    d["user_key"] = AsBytes(s.userKeyMemory);
    d["user_key_storage"] = AsBytes(s.userKeyStorage);
    d["test_parameters"] = py::tuple(py::cast(s.testParameters));
    py::dict signals;
    for (const auto& [selector, data] : s.signalData)
        signals[py::int_(selector)] = AsBytes(data);
    d["signal_data"] = signals;
    d["edge_readings"] = AsBytes({s.edgeReadings.begin(), s.edgeReadings.end()});
    d["touch_format"] = py::make_tuple(s.touchFormat[0], s.touchFormat[1]);
    d["raw_data"] = py::make_tuple(s.rawData[0] == 1, s.rawData[1] == 1);
    d["width_data"] = py::make_tuple(s.widthData[0] == 1, s.widthData[1] == 1);
    d["ton_enabled"] = s.tonEnabled;
    d["all_enable"] = s.settings.allEnable == 1;
    d["right_click_enable"] = s.settings.rightClickEnable == 1;
    d["right_click_time"] = s.settings.rightClickTime;
    d["right_click_range"] = s.settings.rightClickRange;
    d["wheel_enable"] = s.settings.wheelEnable == 1;
    d["wheel_sensitivity"] = s.settings.wheelSensitivity;
    d["drag_enable"] = s.settings.dragEnable == 1;
    d["gain"] = AsBytes({s.gain.begin(), s.gain.end()});
    d["restart_count"] = s.restartCount;
    d["signal_init_count"] = s.signalInitCount;
    return d;
}

// Works in two passes: the first checks and counts all frames, the second plays them, so a gesture
// with one frame too large raises before anything is sent or counted. play uses it, and so does
// inject_frame with a single frame and no pause.
void Play(ControllerHandle& handle, const sim::Gesture& gesture, double interval)
{
    const auto pause = Seconds("interval", interval);
    std::uint64_t reports = 0;
    std::uint64_t frames = 0;
    for (const sim::Frame& frame : gesture) {
        RequireFrameSize(frame);
        reports += ReportsOf(frame);
        // A tap of two one-contact frames adds 2 reports and 2 frames; one frame of seven contacts
        // adds 2 and 1; an empty frame adds 1 and 0.
        frames += frame.empty() ? 0 : 1;
    }
    // Added before the sending, so that a wait_delivered on another Python thread during the
    // gesture waits for all of it.
    handle.reports += reports;
    handle.frames += frames;
    // Playing may pause for `interval` between frames; with the lock held, no other Python thread
    // could take events meanwhile. Nothing below touches a Python object.
    py::gil_scoped_release release;
    sim::PlayGesture(handle.controller->InputCollection(), gesture, handle.controller->WidthData(),
                     pause);
}

// Makes the handle for a controller of either origin: `owner` is the controller itself for
// add_controller, and the replay that plays through it for add_recording.
std::shared_ptr<ControllerHandle> ControllerOf(const SimulatorHandle& simulator,
                                               sim::VirtualController* controller,
                                               std::shared_ptr<void> owner)
{
    auto handle = std::make_shared<ControllerHandle>();
    handle->hid = simulator.hid;
    handle->owner = std::move(owner);
    handle->controller = controller;
    // The library names the controller by this path and the hub counts its deliveries under it;
    // with another path here, wait_delivered would look up the wrong counts.
    handle->devicePath = controller->ReplyCollection().Path();
    return handle;
}

struct ReplayHandle {
    // Also the owner inside `controller`, so a script that keeps only replay.controller keeps the
    // replay alive too.
    std::shared_ptr<sim::RecordedController> replay;
    std::shared_ptr<ControllerHandle> controller;
};

sim::Recording RecordingFrom(const py::object& path, const std::optional<std::string>& text)
{
    // Both sides are true when neither source was given and false when both were, so equality
    // means a wrong call either way and exactly one source passes.
    if (path.is_none() == !text.has_value())
        throw py::type_error("add_recording takes a path or a text, one of them");
    if (text)
        return sim::ParseRecording(*text);
    // os.fspath accepts a str or a path object such as pathlib.Path. It is a Python call, so it
    // has to come before the lock is released.
    const std::string file = py::module_::import("os").attr("fspath")(path).cast<std::string>();
    py::gil_scoped_release release;
    return sim::ReadRecordingFile(file);
}

void BindReplay(py::module_& m)
{
    py::class_<ReplayHandle, std::shared_ptr<ReplayHandle>>(
        m, "Replay",
        "A recording played into a virtual controller: the library receives what the "
        "recorded controller sent, and the recorded answers answer its commands (requests the "
        "recording does not answer go to the firmware model, unless firmware_answers was "
        "False). Made by Simulator.add_recording.")
        .def_property_readonly(
            "controller", [](const ReplayHandle& r) { return r.controller; },
            "The virtual controller playing the recording.")
        .def(
            "play",
            [](ReplayHandle& r) {
                py::gil_scoped_release release;
                r.replay->Play();
            },
            "play() -> None\n\nStarts playing the recorded input reports on a thread of "
            "the simulator; a second call while playing does nothing.")
        .def(
            "stop",
            [](ReplayHandle& r) {
                py::gil_scoped_release release;
                r.replay->Stop();
            },
            "stop() -> None\n\nStops playing; reports already sent stay queued.")
        .def(
            "wait_played",
            [](ReplayHandle& r, double timeout) {
                // Checked while the lock is still held. The bool result becomes a Python object
                // only after `release` has taken the lock back at the end of the scope.
                const auto wait = Seconds("timeout", timeout);
                py::gil_scoped_release release;
                return r.replay->WaitUntilPlayed(wait);
            },
            py::arg("timeout") = 10.0,
            "wait_played(timeout=10.0) -> bool\n\nWaits until every report has been played "
            "and read by the library; False when that did not happen within `timeout` "
            "seconds.")
        .def_property_readonly(
            "reports_to_play", [](const ReplayHandle& r) { return r.replay->ReportsToPlay(); },
            "Reports play() sends in all.")
        .def_property_readonly(
            "reports_played", [](const ReplayHandle& r) { return r.replay->ReportsPlayed(); },
            "Reports play() has sent so far.")
        .def_property_readonly(
            "requests_answered", [](const ReplayHandle& r) { return r.replay->RequestsAnswered(); },
            "Requests answered from the recording.")
        .def_property_readonly(
            "requests_unanswered",
            [](const ReplayHandle& r) { return r.replay->RequestsUnanswered(); },
            "Requests the recording had no answer for.");
}

void BindContact(py::module_& m)
{
    // The constructor takes long long for each argument, so that a value out of range reaches Byte
    // or Coordinate and is refused under the argument's name, rather than failing pybind11's match
    // for a narrower type.
    py::class_<sim::Contact>(m, "Contact", "One contact of a frame the controller sends.")
        .def(py::init([](long long contactId, long long x, long long y, long long status,
                         long long width, long long height) {
                 sim::Contact c;
                 c.contactId = Byte("contact_id", contactId);
                 c.x = Coordinate("x", x);
                 c.y = Coordinate("y", y);
                 c.status = Byte("status", status);
                 c.width = Coordinate("width", width);
                 c.height = Coordinate("height", height);
                 return c;
             }),
             py::arg("contact_id"), py::arg("x"), py::arg("y"),
             py::arg("status") = sim::kStatusMove, py::arg("width") = 0, py::arg("height") = 0,
             "Contact(contact_id, x, y, status=STATUS_MOVE, width=0, height=0)\n\n"
             "contact_id 0..31 for the library to accept it; x and y 0..0x7FFF on a real "
             "controller; width and height are sent only with width data. status: "
             "STATUS_TOGGLE puts a contact down and, on its next use, lifts it; STATUS_MOVE "
             "moves it; STATUS_NONE carries no touch.")
        .def_property_readonly("contact_id", [](const sim::Contact& c) { return c.contactId; })
        .def_property_readonly("status", [](const sim::Contact& c) { return c.status; })
        .def_property_readonly("x", [](const sim::Contact& c) { return c.x; })
        .def_property_readonly("y", [](const sim::Contact& c) { return c.y; })
        .def_property_readonly("width", [](const sim::Contact& c) { return c.width; })
        .def_property_readonly("height", [](const sim::Contact& c) { return c.height; })
        .def("__eq__",
             [](const sim::Contact& a, const sim::Contact& b) {
                 return a.contactId == b.contactId && a.status == b.status && a.x == b.x &&
                        a.y == b.y && a.width == b.width && a.height == b.height;
             })
        .def("__repr__", [](const sim::Contact& c) {
            return "<kelvara.sim.Contact " + std::to_string(c.contactId) + " status " +
                   std::to_string(c.status) + " at " + std::to_string(c.x) + "," +
                   std::to_string(c.y) + ">";
        });
    m.attr("STATUS_NONE") = sim::kStatusNone;
    m.attr("STATUS_TOGGLE") = sim::kStatusToggle;
    m.attr("STATUS_MOVE") = sim::kStatusMove;
}

// These functions only build frames; nothing is sent until the result goes to Controller.play or
// inject_frame.
void BindGestures(py::module_& m)
{
    m.def(
        "tap",
        [](long long contactId, long long x, long long y) {
            return sim::Tap(Byte("contact_id", contactId), Coordinate("x", x), Coordinate("y", y));
        },
        py::arg("contact_id"), py::arg("x"), py::arg("y"),
        "tap(contact_id, x, y) -> list[list[Contact]]\n\nOne finger down and up at one "
        "point: two frames.");
    m.def(
        "drag",
        [](long long contactId, const std::vector<std::pair<long long, long long>>& path,
           long long stepsPerSegment) {
            // At least one point, as the finger goes down at the first and up at the last. The
            // bound on the steps also keeps the cast to int exact.
            RequireRange("len(path)", static_cast<long long>(path.size()), 1, 10000);
            RequireRange("steps_per_segment", stepsPerSegment, 1, 10000);
            return sim::Drag(Byte("contact_id", contactId), ToPoints(path),
                             static_cast<int>(stepsPerSegment));
        },
        py::arg("contact_id"), py::arg("path"), py::arg("steps_per_segment") = 1,
        "drag(contact_id, path, steps_per_segment=1) -> list[list[Contact]]\n\nOne finger "
        "down at path[0] ((x, y) pairs), moved through the path with `steps_per_segment` "
        "move frames between two points, lifted at path[-1].");
    m.def(
        "multi_finger",
        [](const std::vector<std::pair<long long, long long>>& starts, long long moveFrames,
           long long dx, long long dy) {
            // Contact ids are numbered from 0 by position, so the number of fingers is held to the
            // library's contact limit.
            RequireRange("len(starts)", static_cast<long long>(starts.size()), 1,
                         KELVARA_MAX_CONTACTS);
            RequireRange("move_frames", moveFrames, 0, 10000);
            // dx and dy may be negative, -32767..32767, so Coordinate cannot check them.
            RequireRange("dx", dx, -0x7FFF, 0x7FFF);
            RequireRange("dy", dy, -0x7FFF, 0x7FFF);
            return sim::MultiFinger(ToPoints(starts), static_cast<int>(moveFrames),
                                    static_cast<int>(dx), static_cast<int>(dy));
        },
        py::arg("starts"), py::arg("move_frames") = 0, py::arg("dx") = 0, py::arg("dy") = 0,
        "multi_finger(starts, move_frames=0, dx=0, dy=0) -> list[list[Contact]]\n\nSeveral "
        "fingers (contact ids 0, 1, ... at the (x, y) `starts`) down together, `move_frames` "
        "frames moving each by (dx, dy) in all, then lifted together.");
    m.def(
        "contact_row",
        [](long long count, long long status, const std::pair<long long, long long>& first,
           long long spacing) {
            // 0 is allowed and means an empty frame, which Play counts as one report and no frame;
            // many_finger_tap starts at 1, as a tap needs a finger.
            RequireRange("count", count, 0, sim::kMaxFrameContacts);
            return sim::ContactRow(static_cast<std::size_t>(count), Byte("status", status),
                                   ToPoint(first), Coordinate("spacing", spacing));
        },
        py::arg("count"), py::arg("status"), py::arg("first"), py::arg("spacing"),
        "contact_row(count, status, first, spacing) -> list[Contact]\n\nOne frame of `count` "
        "contacts (ids 0..count-1) with one status, in a row from `first`, `spacing` apart "
        "in x. More than six span several reports.");
    m.def(
        "many_finger_tap",
        [](long long count, const std::pair<long long, long long>& first, long long spacing) {
            RequireRange("count", count, 1, sim::kMaxFrameContacts);
            return sim::ManyFingerTap(static_cast<std::size_t>(count), ToPoint(first),
                                      Coordinate("spacing", spacing));
        },
        py::arg("count"), py::arg("first"), py::arg("spacing"),
        "many_finger_tap(count, first, spacing) -> list[list[Contact]]\n\n`count` fingers "
        "down and lifted together: two frames of contact_row.");
}

void BindController(py::module_& m)
{
    py::class_<ControllerHandle, std::shared_ptr<ControllerHandle>>(
        m, "Controller",
        "A virtual touch controller: its firmware answers the library's commands and it "
        "sends the touches it is given. Made by Simulator.add_controller.")
        .def_property_readonly(
            "device_path", [](const ControllerHandle& h) { return h.devicePath; },
            "The path the library names it by (DeviceInfo.device_path).")
        .def(
            "update",
            [](ControllerHandle& h, const py::kwargs& state) { Apply(h, StateChanges(state)); },
            "update(**state) -> None\n\nChanges the firmware's state: the keys of state() "
            "(except raw_data, gain and the counts); TypeError for another key, ValueError "
            "for a value out of range.")
        .def(
            "state", [](const ControllerHandle& h) { return StateDict(h.controller->State()); },
            "state() -> dict\n\nThe firmware's state now.")
        .def(
            "play",
            [](ControllerHandle& h, const sim::Gesture& gesture, double interval) {
                Play(h, gesture, interval);
            },
            py::arg("gesture"), py::arg("interval") = 0.0,
            "play(gesture, interval=0.0) -> None\n\nSends every frame of `gesture` (a list "
            "of frames, each a list of Contact), `interval` seconds apart, laid out for the "
            "controller's width-data switch.")
        .def(
            "inject_frame",
            [](ControllerHandle& h, const sim::Frame& frame) { Play(h, {frame}, 0.0); },
            py::arg("frame"),
            "inject_frame(frame) -> None\n\nSends one frame (a list of Contact): one report "
            "per six contacts.")
        .def(
            "inject_report",
            [](ControllerHandle& h, const py::bytes& report) {
                const auto data = ByteVector(report, "report", KELVARA_REPORT_SIZE);
                // ByteVector has checked the upper bound; this refuses an empty report, which has
                // no identifier byte.
                RequireRange("len(report)", static_cast<long long>(data.size()), 1,
                             KELVARA_REPORT_SIZE);
                // Counts a report but no frame: the bytes are not looked into, so wait_delivered
                // does not wait for a frame that such a report may complete.
                ++h.reports;
                py::gil_scoped_release release;
                h.controller->InjectInput(data);
            },
            py::arg("report"),
            "inject_report(report: bytes) -> None\n\nSends one input report of 1..64 bytes "
            "as it is, report identifier first.")
        .def(
            "wait_delivered",
            [](ControllerHandle& h, double timeout) {
                const auto wait = Seconds("timeout", timeout);
                py::gil_scoped_release release;
                // The totals are read once as the wait begins, so reports sent later from another
                // thread are not awaited. They cover what went through this handle; Replay.play
                // adds nothing to them and has wait_played for its own reports.
                return EventHub::Instance().WaitDelivered(h.devicePath, h.reports.load(),
                                                          h.frames.load(), wait);
            },
            py::arg("timeout") = 5.0,
            "wait_delivered(timeout=5.0) -> bool\n\nWaits until the library has handed "
            "every report sent so far to the application, and every frame played as a "
            "frame; False when that did not happen within `timeout` seconds (the library "
            "not started, touch reports it did not decode, reports dropped).")
        .def(
            "wait_for_arrival",
            [](ControllerHandle& h, double timeout) {
                const auto wait = Seconds("timeout", timeout);
                py::gil_scoped_release release;
                return h.controller->WaitForArrival(wait);
            },
            py::arg("timeout") = 5.0,
            "wait_for_arrival(timeout=5.0) -> bool\n\nWaits until the library has found the "
            "controller and finished its start-up handshake; False when not within "
            "`timeout` seconds.")
        .def(
            "wait_for_removal",
            [](ControllerHandle& h, double timeout) {
                const auto wait = Seconds("timeout", timeout);
                py::gil_scoped_release release;
                return h.controller->WaitForRemoval(wait);
            },
            py::arg("timeout") = 5.0,
            "wait_for_removal(timeout=5.0) -> bool\n\nWaits until the library has let the "
            "controller go (after unplug()); False when not within `timeout` seconds.")
        .def(
            "unplug",
            [](ControllerHandle& h) {
                py::gil_scoped_release release;
                h.controller->Unplug();
            },
            "unplug() -> None\n\nUnplugs the controller now; the library reports its "
            "removal. It cannot be plugged in again: add a new one.")
        .def_property(
            "silent", [](const ControllerHandle& h) { return h.silent; },
            [](ControllerHandle& h, bool silent) {
                // Kept for the getter, which does not ask the controller; both have to be set
                // together, or `silent` would read an old value.
                h.silent = silent;
                h.controller->SetSilent(silent);
            },
            "While True the firmware answers no request.")
        .def(
            "set_answer_delay",
            [](ControllerHandle& h, double seconds) {
                h.controller->SetAnswerDelay(Seconds("seconds", seconds));
            },
            py::arg("seconds"),
            "set_answer_delay(seconds) -> None\n\nAnswers that long after each request.")
        .def(
            "set_answer_limit",
            [](ControllerHandle& h, long long count) {
                // -1 is the one negative value, for no limit; 0 is allowed, and the upper bound of
                // 2^30 fits an int.
                RequireRange("count", count, -1, 1 << 30);
                h.controller->SetAnswerLimit(static_cast<int>(count));
            },
            py::arg("count"),
            "set_answer_limit(count) -> None\n\nAnswers only the next `count` requests, "
            "then none; -1: no limit.")
        .def_property_readonly(
            "request_count", [](const ControllerHandle& h) { return h.controller->RequestCount(); },
            "Requests the controller received so far, answered or not.")
        .def(
            "requests",
            [](ControllerHandle& h) {
                py::list out;
                for (const sim::Report& report : h.controller->ReplyCollection().Written())
                    out.append(AsBytes(report));
                return out;
            },
            "requests() -> list[bytes]\n\nEvery request the library wrote to the controller, "
            "in order.")
        .def_property_readonly(
            "width_data", [](const ControllerHandle& h) { return h.controller->WidthData(); },
            "The firmware's width-data switch (slot 1): touch reports carry width and height.");
}

void BindSimulatorClass(py::module_& m)
{
    py::class_<SimulatorHandle, std::shared_ptr<SimulatorHandle>>(
        m, "Simulator",
        "The simulated HID system, in place of the platform's, for the library of this "
        "process: create it before init_touch.")
        .def(py::init([](bool record) {
                 auto handle = std::make_shared<SimulatorHandle>();
                 handle->hid = std::make_shared<sim::SimulatedHidSystem>();
                 // What the library is given: the simulated system, or the recorder wrapped around
                 // it. Controllers are added to `hid` either way, so the recorder sits between
                 // them and the library.
                 std::shared_ptr<platform::HidSystem> installed = handle->hid;
                 if (record) {
                     handle->recorder = std::make_shared<sim::TrafficRecorder>(handle->hid);
                     installed = handle->recorder;
                 }
                 // Fails once the library has started; the handle made above is then dropped and
                 // no Simulator reaches the script.
                 if (!platform::InstallHidSystem(installed))
                     throw std::runtime_error("the library has already started: create the "
                                              "Simulator before init_touch");
                 return handle;
             }),
             py::kw_only(), py::arg("record") = false,
             "Simulator(*, record=False)\n\nInstalls a simulated HID system with no device; "
             "RuntimeError once the library has started. With `record`, what crosses it is "
             "recorded, for recording().")
        .def(
            "recording",
            [](SimulatorHandle& self, const std::string& devicePath) {
                if (!self.recorder)
                    throw std::runtime_error("this Simulator does not record: "
                                             "Simulator(record=True)");
                return sim::FormatRecording(self.recorder->Take(devicePath));
            },
            py::arg("device_path"),
            "recording(device_path) -> str\n\nThe recording of the controller at "
            "`device_path` (DeviceInfo.device_path) so far, as the text of a recording file "
            "(hid-recorder's format with Kelvara's lines as comments).")
        .def(
            "add_recording",
            [](SimulatorHandle& self, const py::object& path, std::optional<std::string> text,
               double speed, bool recordedPaths, bool firmwareAnswers) {
                if (!std::isfinite(speed) || speed < 0 || speed > 1e6)
                    throw py::value_error("speed must be 0..1e6");
                // Read and parsed before anything is plugged in, so a malformed recording raises
                // with no controller added.
                sim::Recording recording = RecordingFrom(path, text);
                sim::ReplayOptions options;
                options.speed = speed;
                options.recordedPaths = recordedPaths;
                options.firmwareAnswers = firmwareAnswers;
                std::shared_ptr<sim::RecordedController> replay;
                {
                    // The lock is released for the construction alone and is back before the
                    // handles are made. `recording` is moved from and must not be used after this.
                    py::gil_scoped_release release;
                    replay = std::make_shared<sim::RecordedController>(
                        self.hid, std::move(recording), options);
                }
                auto handle = std::make_shared<ReplayHandle>();
                handle->replay = replay;
                // The controller is reached through the replay, so the replay is passed as the
                // owner; without it the raw pointer would dangle once the replay was freed.
                handle->controller = ControllerOf(self, &replay->Controller(), replay);
                return handle;
            },
            py::arg("path") = py::none(), py::kw_only(), py::arg("text") = py::none(),
            py::arg("speed") = 1.0, py::arg("recorded_paths") = true,
            py::arg("firmware_answers") = true,
            "add_recording(path=None, *, text=None, speed=1.0, recorded_paths=True, "
            "firmware_answers=True) -> Replay\n\nPlugs in the controller of a recording (a "
            "file, or its text), ready to answer the library with the recorded answers. "
            "`speed`: 1 the recorded pace, 2 twice as fast, 0 as fast as the library reads. "
            "`recorded_paths`: keep the recorded paths, so that records name the recorded "
            "controller. A malformed recording raises ValueError naming its line.")
        .def(
            "add_controller",
            [](SimulatorHandle& self, long long vendorId, long long productId, long long version,
               std::optional<std::string> manufacturer, std::optional<std::string> product,
               std::optional<std::string> serialNumber, const py::kwargs& state) {
                // Done first: a wrong keyword has to raise before the controller is plugged in, or
                // the library could find one that the script has no handle for.
                std::vector<Change> changes = StateChanges(state);
                sim::DeviceDescription layout = sim::TouchControllerLayout(
                    Coordinate("vendor_id", vendorId), Coordinate("product_id", productId),
                    Coordinate("version", version));
                // Without a value the string that TouchControllerLayout set stays; the same holds
                // for the two below.
                if (manufacturer)
                    layout.manufacturer = Utf16(*manufacturer);
                if (product)
                    layout.product = Utf16(*product);
                if (serialNumber)
                    layout.serialNumber = Utf16(*serialNumber);
                std::shared_ptr<sim::VirtualController> controller;
                {
                    py::gil_scoped_release release;
                    controller = std::make_shared<sim::VirtualController>(self.hid, layout);
                }
                auto handle = ControllerOf(self, controller.get(), controller);
                Apply(*handle, changes);
                return handle;
            },
            py::kw_only(), py::arg("vendor_id") = 0xF0C0, py::arg("product_id") = 0x7A01,
            py::arg("version") = 0x0100, py::arg("manufacturer") = py::none(),
            py::arg("product") = py::none(), py::arg("serial_number") = py::none(),
            "add_controller(*, vendor_id=0xF0C0, product_id=0x7A01, version=0x0100, "
            "manufacturer=None, product=None, serial_number=None, **state) -> Controller\n\n"
            "Plugs in a virtual controller; the library finds it at init_touch, or as an "
            "arrival once started. `state`: the firmware's state, as Controller.update takes "
            "it.")
        .def(
            "set_enumeration_fails",
            [](SimulatorHandle& self, bool fail) { self.hid->SetEnumerationFails(fail); },
            py::arg("fail"),
            "set_enumeration_fails(fail) -> None\n\nWhile True, listing the devices fails.");
}

} // namespace

// Runs once at import and registers the classes before a script can call anything, which
// Replay.controller and the gesture functions need, as they return objects of classes bound here.
void BindSimulator(py::module_& module)
{
    py::module_ m = module.def_submodule(
        "sim", "The simulator: virtual controllers and touch gestures, without hardware.");
    BindContact(m);
    BindGestures(m);
    BindController(m);
    BindReplay(m);
    BindSimulatorClass(m);
    // Applies to this extension module alone. A RecordingError becomes a ValueError with its own
    // text; an exception of another type leaves the lambda through the rethrow, and pybind11 then
    // tries its other translators.
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const sim::RecordingError& fault) {
            PyErr_SetString(PyExc_ValueError, fault.what());
        }
    });
}

} // namespace kelvara::python
