// Kelvara and KelvaraTest for Python: every command with its Python name
// and its C++ name, the interpreter's lock released while it waits. Bad
// arguments raise before anything is sent; a failure gives None or False
// where the C++ gives its empty value, or CommandFailed on request.
#include "bindings.h"
#include "event_hub.h"
#include "records.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelvara::python {

namespace {

// Serves as the Python default wherever a command takes a `timeout`. The signature lines inside
// the docstrings spell out the same 100 by hand, so a change here has to be repeated in those
// texts.
constexpr long long kDefaultTimeout = 100;
// One hour: 3,600,000 passes of 1 ms are 3,600 s. The bound also fits an int, which makes the
// narrowing in Timeout exact. kTimeoutText repeats the number as plain text and must change with
// it.
constexpr long long kLongestTimeout = 3'600'000;
// Longest key, in bytes, that set_user_key_in_memory accepts. Its docstring states the limit as a
// literal 56.
constexpr int kUserKeyLimit = 56;

// The objects every handle drives. Never destroyed: destroying a Kelvara
// stops the library, which only exit_touch and the interpreter's exit do.
Kelvara& Facade()
{
    // Built on the first call that needs it rather than when the module loads. Initialisation of a
    // local static is thread-safe, so two Python threads that make their first commands together,
    // both without the interpreter's lock, still get one object.
    static Kelvara* facade = new Kelvara;
    return *facade;
}

// Same lifetime as Facade: built on first use and kept until the process ends, so that leaving the
// process runs no KelvaraTest destructor.
KelvaraTest& TestFacade()
{
    static KelvaraTest* tests = new KelvaraTest;
    return *tests;
}

// Tells StopLibrary whether there is anything to stop. init_touch sets it once InitTouch has
// returned, at a point where the interpreter's lock is released, so the lock does not protect it
// and it has to be atomic.
std::atomic<bool> libraryStarted{false};

// What Python holds as a Kelvara object. It carries nothing but its own failure policy: two
// handles drive the same Facade, yet one may raise on a failed command while the other returns
// None or False.
struct KelvaraHandle {
    bool raiseOnFailure = false;
};

// Has the same content as KelvaraHandle but must be a type of its own: pybind11 ties one Python
// class to one C++ type, and KelvaraTest is a separate class.
struct KelvaraTestHandle {
    bool raiseOnFailure = false;
};

// Docstrings stay alive as long as the functions that point at them.
const char* Keep(std::string text)
{
    // A deque leaves its existing elements in place when push_back adds another, so the pointers
    // handed out earlier stay valid. A vector would move its strings when it grows, and a short
    // string keeps its characters inside the moved object. The container itself is not destroyed
    // at exit either.
    static auto* kept = new std::deque<std::string>;
    kept->push_back(std::move(text));
    return kept->back().c_str();
}

// Looks the exception class up in the Python package at the moment of failure, so nothing is
// imported while the module is being bound. The command's C++ name is the exception's argument.
// Needs the interpreter's lock, so callers reach it only after their release block has ended.
[[noreturn]] void RaiseFailed(const char* command)
{
    py::object failure = py::module_::import("kelvara").attr("CommandFailed");
    PyErr_SetObject(failure.ptr(), failure(command).ptr());
    // error_already_set takes over the Python error that is pending when it is constructed, so
    // PyErr_SetObject has to come first. pybind11 then hands that error back to the Python caller.
    throw py::error_already_set();
}

// Turns a setter's result into Python's answer: True, False, or CommandFailed when the handle asks
// for it. It creates Python objects, so the interpreter's lock must be held again by the time it
// is called.
py::object Acknowledged(bool raise, const char* command, bool ok)
{
    if (!ok && raise)
        RaiseFailed(command);
    return py::bool_(ok);
}

// Treats 0 as the failure mark, because the integer readers have no other way to report one. A
// reading of 300 gives the int 300, while 0 gives None or CommandFailed even if the controller
// really answered 0. The wide parameter type takes int and unsigned short results without changing
// them.
py::object ValueOrNone(bool raise, const char* command, long long value)
{
    if (value != 0)
        return py::int_(value);
    if (raise)
        RaiseFailed(command);
    return py::none();
}

// For commands that report success separately from their value. The caller's argument is evaluated
// before `ok` is looked at, so `value` has to be something that can be built after a failure as
// well, such as empty bytes or a zeroed record. On failure it is simply dropped.
template <typename T> py::object ObjectOrNone(bool raise, const char* command, bool ok, T&& value)
{
    if (ok) {
        // A value that is already a Python object, such as bytes, str or a tuple, is returned as
        // it is. A C++ record goes through py::cast, which copies when it is given a named local,
        // so the Python object does not point into the caller's stack frame.
        if constexpr (std::is_base_of_v<py::handle, std::decay_t<T>>)
            return std::forward<T>(value);
        else
            return py::cast(std::forward<T>(value));
    }
    if (raise)
        RaiseFailed(command);
    return py::none();
}

py::object BytesOrNone(bool raise, const char* command, const std::vector<unsigned char>& buffer,
                       int length)
{
    const bool ok = length > 0;
    // `ok` is tested before the cast because a negative length would become a huge size_t. The
    // minimum keeps the copy inside the buffer: a reported length of 59 in a 64-byte buffer gives
    // 59 bytes, and a reported 55 in a 10-byte buffer gives 10. After a failure the size is 0.
    const std::size_t size = ok ? std::min(static_cast<std::size_t>(length), buffer.size()) : 0;
    return ObjectOrNone(raise, command, ok,
                        py::bytes(reinterpret_cast<const char*>(buffer.data()), size));
}

// Checks the value while it is still a long long and only then narrows it, so an oversized number
// from Python is refused instead of wrapping. The commands call it first, which means that with
// several bad arguments the error names `timeout`.
int Timeout(long long timeout)
{
    RequireRange("timeout", timeout, 0, kLongestTimeout);
    return static_cast<int>(timeout);
}

// Slot check for the setters, which may address both slots at once. get_touch_format has a
// stricter check of its own, since a read takes just one slot.
int SetterSlot(long long slot)
{
    if (slot != KELVARA_SLOT_1 && slot != KELVARA_SLOT_2 && slot != KELVARA_SLOT_BOTH)
        throw py::value_error("slot must be SLOT_1, SLOT_2 or SLOT_BOTH, not " +
                              std::to_string(slot));
    return static_cast<int>(slot);
}

std::vector<unsigned char> Bytes(const py::bytes& data)
{
    // Converting py::bytes to std::string keeps embedded zero bytes, because the length comes
    // along. The vector is the caller's own writable copy, so the command can use it after the
    // interpreter's lock is released without touching the Python object.
    const std::string text = data;
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Shared by the three docstring builders below. It is an ordinary string initialised when the
// module is loaded, which comes before BindCommands runs the builders.
const std::string kTimeoutText =
    "`timeout` counts waiting passes of 1 ms (0..3600000); a command with no answer after 20 "
    "passes is written once more.";

const std::string kFailureText =
    "A command fails when the record names no controller held, the request cannot be "
    "written, no answer comes in time (also after the library has stopped) or the answer is "
    "not the expected one; the failures are not told apart.";

// Help text of a command that ends in Acknowledged. The signature must come first with no return
// type, because the builder appends ` -> bool` itself. `cppName` has to match the alias passed to
// Def, since the last sentence advertises it.
std::string AcknowledgedDoc(const std::string& signature, const std::string& what,
                            const std::string& cppName)
{
    return signature + " -> bool\n\n" + what +
           "\n\nReturns True when the controller acknowledged, False on a failure; with "
           "raise_on_failure, raises CommandFailed instead of returning False. " +
           kFailureText + "\n\n" + kTimeoutText + "\n\nAlso named " + cppName + ".";
}

// Help text of a command that ends in ValueOrNone, ObjectOrNone or BytesOrNone. `type` is the
// success type alone, as ` | None` is added here. `result` is inserted after "Returns" and
// followed by a semicolon, so it has to be a phrase without a full stop.
std::string ValueDoc(const std::string& signature, const std::string& type, const std::string& what,
                     const std::string& result, const std::string& cppName)
{
    return signature + " -> " + type + " | None\n\n" + what + "\n\nReturns " + result +
           "; None on a failure (the library returns 0 then, so an answer of 0 reads as "
           "None too); with raise_on_failure, raises CommandFailed instead of returning "
           "None. " +
           kFailureText + "\n\n" + kTimeoutText + "\n\nAlso named " + cppName + ".";
}

// Help text for the commands made by DefSwitch. It is separate from AcknowledgedDoc because False
// has two meanings here, and so the handle's raise_on_failure has no effect.
std::string SwitchDoc(const std::string& signature, const std::string& what,
                      const std::string& cppName)
{
    return signature + " -> bool\n\n" + what +
           "\n\nReturns True when the switch is on; False when it is off or on a failure "
           "(the library does not tell the two apart, so raise_on_failure does not raise "
           "here). " +
           kFailureText + "\n\n" + kTimeoutText + "\n\nAlso named " + cppName + ".";
}

// Registers one command under both of its names. `args` are pybind11's argument descriptions, in
// the order of the function's parameters after the handle; the docstring goes last and is stored
// through Keep, so `doc` may be a temporary.
template <typename Class, typename Function, typename... Args>
void Def(Class& cls, const char* pythonName, const char* cppName, Function&& function,
         const std::string& doc, Args&&... args)
{
    cls.def(pythonName, std::forward<Function>(function), std::forward<Args>(args)..., Keep(doc));
    // Makes the C++ name refer to the very function object just defined, so both names share one
    // docstring and one behaviour. It has to follow cls.def, which creates the attribute that is
    // read here.
    cls.attr(cppName) = cls.attr(pythonName);
}

using KelvaraClass = py::class_<KelvaraHandle>;
using TestClass = py::class_<KelvaraTestHandle>;

using Plain = bool (Kelvara::*)(_DeviceInfo, int);
using Slotted = bool (Kelvara::*)(_DeviceInfo, int, int);

// (device, timeout) -> acknowledged.
void DefPlain(KelvaraClass& cls, const char* pythonName, const char* cppName, Plain command,
              const std::string& what)
{
    // The pattern the commands follow: check the arguments with the interpreter's lock held,
    // release it just for the library call, take it back, then build the Python result. `cppName`
    // is captured as a pointer and read again when a command fails, so it must outlive the class;
    // the string literals passed here do.
    Def(
        cls, pythonName, cppName,
        [cppName, command](KelvaraHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            // Declared outside the block so that the result survives it. The end of the block
            // takes the interpreter's lock again, which Acknowledged needs before it creates a
            // Python object.
            bool ok;
            {
                py::gil_scoped_release release;
                ok = (Facade().*command)(device, passes);
            }
            return Acknowledged(self.raiseOnFailure, cppName, ok);
        },
        AcknowledgedDoc(std::string(pythonName) + "(device: DeviceInfo, timeout: int = 100)", what,
                        cppName),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);
}

// (device, slot=None, timeout) -> acknowledged; without a slot the plain
// form, with one the slotted form.
void DefSlotted(KelvaraClass& cls, const char* pythonName, const char* cppName, Plain plain,
                Slotted slotted, const std::string& what)
{
    Def(
        cls, pythonName, cppName,
        [cppName, plain, slotted](KelvaraHandle& self, const _DeviceInfo& device,
                                  std::optional<long long> slot, long long timeout) {
            const int passes = Timeout(timeout);
            // None stays an empty optional and selects the plain overload below; it is not
            // replaced by a default slot. A given slot is checked here, before the lock is
            // released and before anything is sent.
            const std::optional<int> chosen =
                slot ? std::optional<int>(SetterSlot(*slot)) : std::nullopt;
            bool ok;
            {
                py::gil_scoped_release release;
                ok = chosen ? (Facade().*slotted)(device, *chosen, passes)
                            : (Facade().*plain)(device, passes);
            }
            return Acknowledged(self.raiseOnFailure, cppName, ok);
        },
        AcknowledgedDoc(std::string(pythonName) +
                            "(device: DeviceInfo, slot: int | None = None, timeout: int = 100)",
                        what + " `slot`: SLOT_1, SLOT_2 or SLOT_BOTH (any other raises "
                               "ValueError); None for the form without a slot.",
                        cppName),
        py::arg("device"), py::arg("slot") = py::none(), py::arg("timeout") = kDefaultTimeout);
}

template <typename Result>
void DefValue(KelvaraClass& cls, const char* pythonName, const char* cppName,
              Result (Kelvara::*command)(_DeviceInfo, int), const std::string& what,
              const std::string& result)
{
    Def(
        cls, pythonName, cppName,
        [cppName, command](KelvaraHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            // Wide enough for the results of the commands bound through this template, so an
            // unsigned short of 65535 arrives in Python as 65535 and not as a negative number.
            long long value;
            {
                py::gil_scoped_release release;
                value = (Facade().*command)(device, passes);
            }
            return ValueOrNone(self.raiseOnFailure, cppName, value);
        },
        ValueDoc(std::string(pythonName) + "(device: DeviceInfo, timeout: int = 100)", "int", what,
                 result, cppName),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);
}

// Works for both classes: the command and the `facade` function must name the same C++ facade,
// from which `Facades` is deduced. Passing the function rather than the object means that binding
// the module does not yet create the facade.
template <typename Facades, typename Handle>
void DefSwitch(py::class_<Handle>& cls, const char* pythonName, const char* cppName,
               bool (Facades::*command)(_DeviceInfo, int), Facades& (*facade)(),
               const std::string& what)
{
    Def(
        cls, pythonName, cppName,
        [command, facade](Handle&, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            // No inner block is needed here. The plain bool is computed first, then leaving the
            // lambda takes the interpreter's lock again, and pybind11 converts the result to a
            // Python bool after that.
            py::gil_scoped_release release;
            return (facade().*command)(device, passes);
        },
        SwitchDoc(std::string(pythonName) + "(device: DeviceInfo, timeout: int = 100)", what,
                  cppName),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);
}

void DefLifecycle(KelvaraClass& cls)
{
    cls.def(py::init([](bool raiseOnFailure) { return KelvaraHandle{raiseOnFailure}; }),
            py::kw_only(), py::arg("raise_on_failure") = false,
            "Kelvara(*, raise_on_failure: bool = False)\n\n"
            "A handle on the one library of the process; any number share its controllers, "
            "threads and events. Creating one starts nothing: init_touch does. Dropping one "
            "stops nothing: exit_touch does, and so does the interpreter's exit.\n\n"
            "With raise_on_failure, a failed command raises CommandFailed instead of "
            "returning None or False (switch reads excepted: see their help).");
    // The commands read the flag from the handle at the time of the call, so changing it in Python
    // takes effect with the next command on that handle and leaves other handles alone.
    cls.def_readwrite("raise_on_failure", &KelvaraHandle::raiseOnFailure,
                      "Whether failed commands raise CommandFailed.");

    Def(
        cls, "init_touch", "InitTouch",
        [](KelvaraHandle&, bool rawEvents) {
            // Set before InitTouch, so the choice is already in force for the first reports that
            // arrive. It runs on every init_touch, and the hub is shared: a later call without
            // raw_events turns the setting off again for the other handles too.
            EventHub::Instance().SetRawEvents(rawEvents);
            std::array<_DeviceInfo, KELVARA_MAX_DEVICES> devices{};
            int found;
            {
                py::gil_scoped_release release;
                Kelvara& facade = Facade();
                // Registered before the first InitTouch, so that the
                // controllers present at start arrive as events too.
                facade.RegisterHotplugDevInfo(&EventHub::OnHotplug);
                // Registered whatever `raw_events` says; the setting given to the hub above is
                // what differs between the two cases.
                facade.RegisterTouchRawData(&EventHub::OnRaw);
                found = facade.InitTouch(devices.data(), 0, &EventHub::OnTouch,
                                         &EventHub::OnHotplug, nullptr);
                libraryStarted = true;
            }
            // Copies just the filled part of the array: with two controllers held, the list has
            // two records. This relies on `found` being within 0..KELVARA_MAX_DEVICES. The
            // conversion of the vector to a Python list comes from pybind11/stl.h and happens with
            // the interpreter's lock held.
            return std::vector<_DeviceInfo>(devices.begin(), devices.begin() + found);
        },
        "init_touch(*, raw_events: bool = False) -> list[DeviceInfo]\n\n"
        "Starts the library (the first call in the process) and returns the records of the "
        "controllers held, in arrival order.\n\n"
        "The first call finds the controllers attached and runs a short handshake with each "
        "(a controller that does not answer holds it about 5 s); each arrives as an Arrival "
        "event as well. Later calls only return the records; after exit_touch the library "
        "stays stopped and they return the records held when it stopped. `raw_events`: "
        "queue every input report as a Raw event too.\n\nAlso named InitTouch.",
        py::kw_only(), py::arg("raw_events") = false);

    // Ignores which handle it is called on: the stop applies to the process, so the other Kelvara
    // and KelvaraTest handles see their commands fail from then on as well.
    Def(
        cls, "exit_touch", "ExitTouch", [](KelvaraHandle&) { StopLibrary(); },
        "exit_touch() -> None\n\n"
        "Stops the library, for good in this process: waits for every library thread to "
        "end (about (2 + 2n) x 300 ms for n controllers). Arrivals and removals afterwards "
        "go unreported; commands fail. Before init_touch, or a second time, it does nothing."
        "\n\nAlso named ExitTouch.");

    // Needs no started library and no device. If it is the first call made, it also creates the
    // facade, which starts nothing by itself.
    Def(
        cls, "get_kelvara_version", "GetKelvaraVersion",
        [](KelvaraHandle&) { return Facade().GetKelvaraVersion(); },
        "get_kelvara_version() -> int\n\nThe library's version, one byte per part, major "
        "first (0x03000601 is 3.0.6.1), at any time.\n\nAlso named GetKelvaraVersion.");
    Def(
        cls, "get_touch_device_count", "GetTouchDeviceCount",
        [](KelvaraHandle&) {
            py::gil_scoped_release release;
            return Facade().GetTouchDeviceCount();
        },
        "get_touch_device_count() -> int\n\nThe number of controllers held now: 0..8; 0 "
        "before init_touch.\n\nAlso named GetTouchDeviceCount.");
    Def(
        cls, "get_touch_device_infos", "GetTouchDeviceInfos",
        [](KelvaraHandle&) {
            // Has room for the most controllers the library can hold, so the number it returns can
            // be used directly as the end of the copy below.
            std::array<_DeviceInfo, KELVARA_MAX_DEVICES> devices{};
            int found;
            {
                py::gil_scoped_release release;
                found = Facade().GetTouchDeviceInfos(devices.data(), 0);
            }
            return std::vector<_DeviceInfo>(devices.begin(), devices.begin() + found);
        },
        "get_touch_device_infos() -> list[DeviceInfo]\n\nThe records of the controllers "
        "held now, in arrival order.\n\nAlso named GetTouchDeviceInfos.");
}

void DefTouchFormat(KelvaraClass& cls)
{
    Def(
        cls, "get_touch_format", "GetTouchFormat",
        [](KelvaraHandle& self, const _DeviceInfo& device, std::optional<long long> slot,
           long long timeout) {
            const int passes = Timeout(timeout);
            // Stricter than SetterSlot: SLOT_BOTH is refused because the command returns a single
            // format code and could not report two slots.
            if (slot && *slot != KELVARA_SLOT_1 && *slot != KELVARA_SLOT_2)
                throw py::value_error("slot must be SLOT_1 or SLOT_2, not " +
                                      std::to_string(*slot));
            int format;
            {
                py::gil_scoped_release release;
                // Two overloads of the same C++ name: with a slot the three-argument form is
                // called, without one the form that reads the first slot. The slot needs no
                // further check, as the test above has already limited it to two values.
                format = slot ? Facade().GetTouchFormat(device, static_cast<int>(*slot), passes)
                              : Facade().GetTouchFormat(device, passes);
            }
            return ValueOrNone(self.raiseOnFailure, "GetTouchFormat", format);
        },
        ValueDoc("get_touch_format(device: DeviceInfo, slot: int | None = None, timeout: int = "
                 "100)",
                 "int",
                 "Reads the controller's touch format: of the first slot, or of `slot` "
                 "(SLOT_1 or SLOT_2; any other raises ValueError).",
                 "the format code the controller reports: FORMAT_SINGLE_TOUCH, "
                 "FORMAT_MULTI_TOUCH, FORMAT_TOUCH_OFF, FORMAT_TOUCH_ON or another",
                 "GetTouchFormat"),
        py::arg("device"), py::arg("slot") = py::none(), py::arg("timeout") = kDefaultTimeout);
    // A third, shorter name for the same function object. Unlike the C++ name it is not added by
    // Def, so each command that has one sets it by hand.
    cls.attr("touch_format") = cls.attr("get_touch_format");

    // Appended only to the help of the touch-format setters below. The raw-data and width-data
    // setters take the same arguments but do not carry this note.
    const std::string fixedWait = " Without a slot, `timeout` is not used: it waits 40 passes.";
    // Each of these C++ names is overloaded, with and without a slot. The casts pick one overload
    // for each parameter; a bare &Kelvara::EnableTouch converted to the wrong type would not
    // compile, so a mismatch shows up at build time.
    DefSlotted(cls, "enable_touch", "EnableTouch", static_cast<Plain>(&Kelvara::EnableTouch),
               static_cast<Slotted>(&Kelvara::EnableTouch),
               "Turns touch on (touch format FORMAT_TOUCH_ON)." + fixedWait);
    DefSlotted(cls, "disable_touch", "DisableTouch", static_cast<Plain>(&Kelvara::DisableTouch),
               static_cast<Slotted>(&Kelvara::DisableTouch),
               "Turns touch off (touch format FORMAT_TOUCH_OFF)." + fixedWait);
    DefSlotted(cls, "set_single_touch_mode", "SetSingleTouchMode",
               static_cast<Plain>(&Kelvara::SetSingleTouchMode),
               static_cast<Slotted>(&Kelvara::SetSingleTouchMode),
               "Single-touch mode (touch format FORMAT_SINGLE_TOUCH)." + fixedWait);
    DefSlotted(cls, "set_mouse_mode", "SetMouseMode", static_cast<Plain>(&Kelvara::SetMouseMode),
               static_cast<Slotted>(&Kelvara::SetMouseMode),
               "Mouse mode: the same command as set_single_touch_mode." + fixedWait);
    DefSlotted(cls, "set_multi_touch_mode", "SetMultiTouchMode",
               static_cast<Plain>(&Kelvara::SetMultiTouchMode),
               static_cast<Slotted>(&Kelvara::SetMultiTouchMode),
               "Multi-touch mode (touch format FORMAT_MULTI_TOUCH)." + fixedWait);
    DefSlotted(cls, "enable_raw_data", "EnableRawData", static_cast<Plain>(&Kelvara::EnableRawData),
               static_cast<Slotted>(&Kelvara::EnableRawData),
               "Switches raw data on: the controller sends reports that are not touch frames; "
               "they come as Raw events only (init_touch(raw_events=True)).");
    DefSlotted(cls, "disable_raw_data", "DisableRawData",
               static_cast<Plain>(&Kelvara::DisableRawData),
               static_cast<Slotted>(&Kelvara::DisableRawData), "Switches raw data off.");
    DefSlotted(cls, "enable_touch_width_data", "EnableTouchWidthData",
               static_cast<Plain>(&Kelvara::EnableTouchWidthData),
               static_cast<Slotted>(&Kelvara::EnableTouchWidthData),
               "Asks the controller to add width and height to its touch reports; the "
               "library decodes them so from now on, acknowledged or not.");
    DefSlotted(cls, "disable_touch_width_data", "DisableTouchWidthData",
               static_cast<Plain>(&Kelvara::DisableTouchWidthData),
               static_cast<Slotted>(&Kelvara::DisableTouchWidthData),
               "Asks the controller to leave width and height out of its touch reports; the "
               "library decodes them so from now on, acknowledged or not.");
}

void DefSettings(KelvaraClass& cls)
{
    // Written out because DefPlain has no place for the extra `enable` argument. The setters with
    // a value below follow the same shape: time-out check, range check, the call without the
    // interpreter's lock, then Acknowledged.
    Def(
        cls, "set_all_enable", "SetAllEnable",
        [](KelvaraHandle& self, const _DeviceInfo& device, bool enable, long long timeout) {
            const int passes = Timeout(timeout);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = Facade().SetAllEnable(device, enable, passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetAllEnable", ok);
        },
        AcknowledgedDoc("set_all_enable(device: DeviceInfo, enable: bool, timeout: int = 100)",
                        "Sets the all-enable switch of the settings block.", "SetAllEnable"),
        py::arg("device"), py::arg("enable"), py::arg("timeout") = kDefaultTimeout);
    DefSwitch(cls, "get_all_enable", "GetAllEnable", &Kelvara::GetAllEnable, &Facade,
              "Reads the all-enable switch of the settings block.");

    DefPlain(cls, "enable_right_click", "EnableRightClick", &Kelvara::EnableRightClick,
             "Switches right click (touch and hold) on.");
    DefPlain(cls, "disable_right_click", "DisableRightClick", &Kelvara::DisableRightClick,
             "Switches right click off.");
    DefSwitch(cls, "get_right_click_enable", "GetRightClickEnable", &Kelvara::GetRightClickEnable,
              &Facade, "Reads the right-click switch.");

    Def(
        cls, "set_right_click_time", "SetRightClickTime",
        [](KelvaraHandle& self, const _DeviceInfo& device, long long value, long long timeout) {
            const int passes = Timeout(timeout);
            // `value` arrives as a long long so that this check sees the number Python passed.
            // Cast to unsigned short first, 65536 would become 0 and be sent as a valid time; here
            // it raises ValueError instead.
            RequireRange("value", value, 0, 0xFFFF);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = Facade().SetRightClickTime(device, static_cast<unsigned short>(value), passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetRightClickTime", ok);
        },
        AcknowledgedDoc("set_right_click_time(device: DeviceInfo, value: int, timeout: int = "
                        "100)",
                        "Sets the right-click time, 0..65535 in the controller's units "
                        "(ValueError outside).",
                        "SetRightClickTime"),
        py::arg("device"), py::arg("value"), py::arg("timeout") = kDefaultTimeout);
    DefValue(cls, "get_right_click_time", "GetRightClickTime", &Kelvara::GetRightClickTime,
             "Reads the right-click time (how long a touch is held for a right click).",
             "the time, in the controller's units");

    Def(
        cls, "set_right_click_range", "SetRightClickRange",
        [](KelvaraHandle& self, const _DeviceInfo& device, long long value, long long timeout) {
            const int passes = Timeout(timeout);
            // The limit is one byte although the C++ parameter is an unsigned short. A value of
            // 256 would pass through the cast below unchanged, so this check is the only thing
            // here that holds the documented 0..255.
            RequireRange("value", value, 0, 0xFF);
            bool ok;
            {
                py::gil_scoped_release release;
                ok =
                    Facade().SetRightClickRange(device, static_cast<unsigned short>(value), passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetRightClickRange", ok);
        },
        AcknowledgedDoc("set_right_click_range(device: DeviceInfo, value: int, timeout: int = "
                        "100)",
                        "Sets the right-click range, 0..255 (ValueError outside).",
                        "SetRightClickRange"),
        py::arg("device"), py::arg("value"), py::arg("timeout") = kDefaultTimeout);
    DefValue(cls, "get_right_click_range", "GetRightClickRange", &Kelvara::GetRightClickRange,
             "Reads the right-click range (how far a held touch may move).", "0..255");

    DefPlain(cls, "enable_wheel", "EnableWheel", &Kelvara::EnableWheel, "Switches the wheel on.");
    DefPlain(cls, "disable_wheel", "DisableWheel", &Kelvara::DisableWheel,
             "Switches the wheel off.");
    DefSwitch(cls, "get_wheel_enable", "GetWheelEnable", &Kelvara::GetWheelEnable, &Facade,
              "Reads the wheel switch.");
    Def(
        cls, "set_wheel_sensitivity", "SetWheelSensitivity",
        [](KelvaraHandle& self, const _DeviceInfo& device, long long value, long long timeout) {
            const int passes = Timeout(timeout);
            // The error names the argument `sensitivity`, as the Python signature does, rather
            // than the lambda's `value`. The text has to follow py::arg if that name changes.
            RequireRange("sensitivity", value, 0, 0xFF);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = Facade().SetWheelSensitivity(device, static_cast<int>(value), passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetWheelSensitivity", ok);
        },
        AcknowledgedDoc("set_wheel_sensitivity(device: DeviceInfo, sensitivity: int, timeout: "
                        "int = 100)",
                        "Sets the wheel sensitivity, 0..255 (ValueError outside).",
                        "SetWheelSensitivity"),
        py::arg("device"), py::arg("sensitivity"), py::arg("timeout") = kDefaultTimeout);
    DefValue(cls, "get_wheel_sensitivity", "GetWheelSensitivity", &Kelvara::GetWheelSensitivity,
             "Reads the wheel sensitivity.", "0..255");

    DefPlain(cls, "enable_drag", "EnableDrag", &Kelvara::EnableDrag, "Switches drag on.");
    DefPlain(cls, "disable_drag", "DisableDrag", &Kelvara::DisableDrag, "Switches drag off.");
    DefSwitch(cls, "get_drag_enable", "GetDragEnable", &Kelvara::GetDragEnable, &Facade,
              "Reads the drag switch.");
}

void DefIdentity(KelvaraClass& cls)
{
    // Bound by hand because the C++ command takes no time-out, which DefValue requires.
    // ValueOrNone still applies: the 32 that stands for a silent controller is returned as an
    // ordinary number, and only 0 becomes None.
    Def(
        cls, "get_max_point_number", "GetMaxPointNumber",
        [](KelvaraHandle& self, const _DeviceInfo& device) {
            int count;
            {
                py::gil_scoped_release release;
                count = Facade().GetMaxPointNumber(device);
            }
            return ValueOrNone(self.raiseOnFailure, "GetMaxPointNumber", count);
        },
        "get_max_point_number(device: DeviceInfo) -> int | None\n\n"
        "Reads the controller's maximum number of contacts; waits 40 passes of 1 ms.\n\n"
        "Returns the count the controller reports, 32 when it does not answer; None "
        "outside init_touch..exit_touch (the library returns 0 then); with "
        "raise_on_failure, raises CommandFailed instead of returning None.\n\n"
        "Also named GetMaxPointNumber.",
        py::arg("device"));
    cls.attr("max_points") = cls.attr("get_max_point_number");

    Def(
        cls, "get_product_model", "GetProductModel",
        [](KelvaraHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            std::array<char, KELVARA_REPORT_SIZE> buffer{};
            int length;
            {
                py::gil_scoped_release release;
                length = Facade().GetProductModel(device, buffer.data(),
                                                  static_cast<int>(buffer.size()), passes);
            }
            // A text that fills the whole buffer counts as a failure too: with KELVARA_REPORT_SIZE
            // at 64, a length of 63 is accepted while 64 gives None. The upper test also keeps the
            // decoder inside the buffer.
            const bool ok = length > 0 && length < static_cast<int>(buffer.size());
            // The string is built before ObjectOrNone looks at `ok`, so the length is forced to 0
            // after a failure and an empty str is made and dropped. PyUnicode_DecodeUTF8 returns a
            // new reference, which reinterpret_steal takes over without counting it twice.
            return ObjectOrNone(self.raiseOnFailure, "GetProductModel", ok,
                                py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
                                    buffer.data(), ok ? length : 0, "replace")));
        },
        ValueDoc("get_product_model(device: DeviceInfo, timeout: int = 100)", "str",
                 "Reads the product model text.",
                 "the text (UTF-8, undecodable bytes "
                 "replaced)",
                 "GetProductModel"),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);
    cls.attr("product_model") = cls.attr("get_product_model");

    DefValue(cls, "get_x_led_total", "GetXLedTotal", &Kelvara::GetXLedTotal,
             "Reads the X LED total from the test parameter list.", "the total");
    DefValue(cls, "get_y_led_total", "GetYLedTotal", &Kelvara::GetYLedTotal,
             "Reads the Y LED total from the test parameter list.", "the total");
    Def(
        cls, "get_led_total", "GetLedTotal",
        [](KelvaraHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            int x = 0;
            int y = 0;
            bool ok;
            {
                py::gil_scoped_release release;
                // Success comes from the returned bool, with the totals in x and y. An answer of
                // zero therefore stays visible as (0, 0), whereas get_x_led_total and
                // get_y_led_total turn a 0 into None.
                ok = Facade().GetLedTotal(device, x, y, passes);
            }
            return ObjectOrNone(self.raiseOnFailure, "GetLedTotal", ok, py::make_tuple(x, y));
        },
        ValueDoc("get_led_total(device: DeviceInfo, timeout: int = 100)", "tuple[int, int]",
                 "Reads the X and Y LED totals with one command.", "(x_total, y_total)",
                 "GetLedTotal"),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);
    cls.attr("led_total") = cls.attr("get_led_total");

    using Reader = int (Kelvara::*)(_DeviceInfo, unsigned char* const, int, int);
    // Binds a command that fills a byte buffer, with its short name as well. It holds `cls` by
    // reference, which is fine because it is used only inside this function. The lambda it
    // registers lives on with the class and so captures the reader and the name by value.
    const auto defBytes = [&cls](const char* pythonName, const char* cppName, Reader reader,
                                 const std::string& what, const char* shortName) {
        Def(
            cls, pythonName, cppName,
            [cppName, reader](KelvaraHandle& self, const _DeviceInfo& device, long long timeout) {
                const int passes = Timeout(timeout);
                std::vector<unsigned char> buffer(KELVARA_REPORT_SIZE);
                int length;
                {
                    py::gil_scoped_release release;
                    length = (Facade().*reader)(device, buffer.data(),
                                                static_cast<int>(buffer.size()), passes);
                }
                return BytesOrNone(self.raiseOnFailure, cppName, buffer, length);
            },
            ValueDoc(std::string(pythonName) + "(device: DeviceInfo, timeout: int = 100)", "bytes",
                     what, "its bytes (at most 59)", cppName),
            py::arg("device"), py::arg("timeout") = kDefaultTimeout);
        cls.attr(shortName) = cls.attr(pythonName);
    };
    defBytes("get_unique_id", "GetUniqueID", &Kelvara::GetUniqueID,
             "Reads the controller's unique identifier.", "unique_id");
    defBytes("get_user_key", "GetUserKey", &Kelvara::GetUserKey,
             "Reads the user key in the controller's working memory.", "user_key");

    Def(
        cls, "set_user_key_in_memory", "SetUserKeyInMemory",
        [](KelvaraHandle& self, const _DeviceInfo& device, const py::bytes& key,
           long long timeout) {
            const int passes = Timeout(timeout);
            std::vector<unsigned char> bytes = Bytes(key);
            // Checked on the copied bytes, so it is the real byte count that is limited. An empty
            // key passes; 57 bytes raise ValueError before anything is written to the controller.
            RequireRange("len(key)", static_cast<long long>(bytes.size()), 0, kUserKeyLimit);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = Facade().SetUserKeyInMemory(device, bytes.data(),
                                                 static_cast<int>(bytes.size()), passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetUserKeyInMemory", ok);
        },
        AcknowledgedDoc("set_user_key_in_memory(device: DeviceInfo, key: bytes, timeout: int "
                        "= 100)",
                        "Writes a user key of 0..56 bytes (ValueError for a longer one) into "
                        "the controller's working memory; save_memory_user_key_to_storage "
                        "keeps it.",
                        "SetUserKeyInMemory"),
        py::arg("device"), py::arg("key"), py::arg("timeout") = kDefaultTimeout);
    DefPlain(cls, "reload_memory_user_key_from_storage", "ReloadMemoryUserKeyFromStorage",
             &Kelvara::ReloadMemoryUserKeyFromStorage,
             "Replaces the user key in the controller's working memory with the one in its "
             "storage.");
    DefPlain(cls, "save_memory_user_key_to_storage", "SaveMemoryUserKeyToStorage",
             &Kelvara::SaveMemoryUserKeyToStorage,
             "Saves the user key of the controller's working memory to its storage.");
    DefPlain(cls, "device_restart", "DeviceRestart", &Kelvara::DeviceRestart,
             "Restarts the controller; it may then be removed and arrive again.");
    DefPlain(cls, "set_signal_init", "SetSignalInit", &Kelvara::SetSignalInit,
             "Re-initialises the controller's signal.");

    // `request` goes to the library as given; only its length is checked here. The lower bound of
    // 3 covers the report id, the command and the sub-command.
    Def(
        cls, "send_data", "SendData",
        [](KelvaraHandle& self, const _DeviceInfo& device, const py::bytes& request,
           long long replyLength, long long timeout) {
            const int passes = Timeout(timeout);
            std::vector<unsigned char> bytes = Bytes(request);
            RequireRange("len(request)", static_cast<long long>(bytes.size()), 3,
                         KELVARA_REPORT_SIZE);
            // The lower bound of 1 matters for the result: BytesOrNone reads a length of 0 as a
            // failure, so a reply of no bytes could not be told from a missing one.
            RequireRange("reply_length", replyLength, 1, KELVARA_REPORT_SIZE);
            std::vector<unsigned char> reply(static_cast<std::size_t>(replyLength));
            bool ok;
            {
                py::gil_scoped_release release;
                ok = Facade().SendData(device, bytes.data(), static_cast<int>(bytes.size()),
                                       reply.data(), static_cast<int>(reply.size()), passes);
            }
            // SendData reports just success or failure, so the length is made up here: the full
            // size asked for, or 0. With reply_length=8, a success gives exactly 8 bytes.
            return BytesOrNone(self.raiseOnFailure, "SendData", reply,
                               ok ? static_cast<int>(reply.size()) : 0);
        },
        ValueDoc("send_data(device: DeviceInfo, request: bytes, reply_length: int = 64, "
                 "timeout: int = 100)",
                 "bytes",
                 "Passes an application's own request through (3..64 bytes: report id 0xFC, "
                 "command, sub-command, ...; ValueError outside) and waits for the next "
                 "report of this controller that answers that command. A request that "
                 "nothing answers fails after the full time-out.",
                 "the answer's first `reply_length` (1..64) bytes, report id included, "
                 "unchecked",
                 "SendData"),
        py::arg("device"), py::arg("request"), py::arg("reply_length") = KELVARA_REPORT_SIZE,
        py::arg("timeout") = kDefaultTimeout);
}

// The range check comes before the cast so that the library receives only values between
// TEST_TYPE_0 and TEST_TYPE_2. The error message uses the Python argument name, which the commands
// calling this must therefore keep as `test_type`.
TEST_TYPE TestType(long long type)
{
    RequireRange("test_type", type, TEST_TYPE_0, TEST_TYPE_2);
    return static_cast<TEST_TYPE>(type);
}

void DefTests(TestClass& cls)
{
    // Creating a KelvaraTest does not touch TestFacade or start the library; it only stores the
    // failure policy. The policy is separate from that of a Kelvara handle in the same program.
    cls.def(py::init([](bool raiseOnFailure) { return KelvaraTestHandle{raiseOnFailure}; }),
            py::kw_only(), py::arg("raise_on_failure") = false,
            "KelvaraTest(*, raise_on_failure: bool = False)\n\n"
            "Factory and service tests. Its commands find controllers only once a Kelvara's "
            "init_touch has started the library, and fail before.");
    cls.def_readwrite("raise_on_failure", &KelvaraTestHandle::raiseOnFailure,
                      "Whether failed commands raise CommandFailed.");

    Def(
        cls, "get_test_total", "GetTestTotal",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            // Zeroed because ToTestParameters below is evaluated before `ok` is tested, so it
            // reads the record after a failed command too.
            _TestDataParam param{};
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().GetTestTotal(device, &param, passes);
            }
            return ObjectOrNone(self.raiseOnFailure, "GetTestTotal", ok, ToTestParameters(param));
        },
        ValueDoc("get_test_total(device: DeviceInfo, timeout: int = 100)", "TestParameters",
                 "Reads the test parameter list.", "the list", "GetTestTotal"),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);

    Def(
        cls, "get_test_signal_data", "GetTestSignalData",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long selector, long long start,
           long long count, long long timeout,
           std::optional<std::pair<long long, long long>> length) {
            const int passes = Timeout(timeout);
            RequireRange("selector", selector, 0, 0xFF);
            RequireRange("start", start, 0, 0xFFFF);
            // At least 1, so the buffer below has room for data and a successful read can have a
            // length above 0, which is what BytesOrNone counts as success.
            RequireRange("count", count, 1, 0xFFFF);
            if (length) {
                RequireRange("length[0]", length->first, 0, 0xFF);
                RequireRange("length[1]", length->second, 0, 0xFF);
            }
            // Sized by what the caller asked for, so BytesOrNone cannot return more than `count`
            // bytes. To read a whole signal, advance by the length received: if start 0 gives 55
            // bytes, the next call uses start 55.
            std::vector<unsigned char> buffer(static_cast<std::size_t>(count));
            int read;
            {
                py::gil_scoped_release release;
                // The two overloads differ in more than the length pair: the form without it takes
                // `start` as unsigned int, the other as int. The casts follow each form's
                // parameter types, and the earlier range checks make them exact.
                read = length ? TestFacade().GetTestSignalData(
                                    device, buffer.data(), static_cast<int>(length->first),
                                    static_cast<int>(length->second), static_cast<int>(selector),
                                    static_cast<int>(start), static_cast<int>(count), passes)
                              : TestFacade().GetTestSignalData(device, buffer.data(),
                                                               static_cast<int>(selector),
                                                               static_cast<unsigned int>(start),
                                                               static_cast<int>(count), passes);
            }
            return BytesOrNone(self.raiseOnFailure, "GetTestSignalData", buffer, read);
        },
        ValueDoc("get_test_signal_data(device: DeviceInfo, selector: int, start: int, count: "
                 "int, timeout: int = 100, *, length: tuple[int, int] | None = None)",
                 "bytes",
                 "Reads one chunk of signal `selector` (0..255) from `start` (0..65535), "
                 "`count` (1..65535) bytes asked for; a whole signal is a sequence of calls, "
                 "each from where the last ended. With `length` (low, high), the form for "
                 "firmware 0x5000 and above with the request's length field given: on older "
                 "firmware nothing is sent and the result is None.",
                 "the chunk, at most 55 bytes and at most `count`; None too when the answer "
                 "is for another selector or start",
                 "GetTestSignalData"),
        py::arg("device"), py::arg("selector"), py::arg("start"), py::arg("count"),
        py::arg("timeout") = kDefaultTimeout, py::kw_only(), py::arg("length") = py::none());

    Def(
        cls, "get_edge_adc", "GetEdgeADC",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            _EdgeADCData data{};
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().GetEdgeADC(device, &data, passes);
            }
            // The size is that of the whole array in the record, so the result follows the record
            // if its definition changes. The bytes are built from the zeroed record after a
            // failure too, and then dropped.
            return ObjectOrNone(
                self.raiseOnFailure, "GetEdgeADC", ok,
                py::bytes(reinterpret_cast<const char*>(data.adc), sizeof data.adc));
        },
        ValueDoc("get_edge_adc(device: DeviceInfo, timeout: int = 100)", "bytes",
                 "Reads the five edge readings.",
                 "the five readings, in the controller's "
                 "order",
                 "GetEdgeADC"),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);

    Def(
        cls, "get_test_value", "GetTestValue",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long type, bool flag,
           long long timeout) {
            const int passes = Timeout(timeout);
            _TestValue value{};
            // The record is input and output at once: type and flag say which values to read and
            // must be set before the call, and the library fills in the rest. After a success the
            // whole record is copied to Python, including these two.
            value.testType = TestType(type);
            value.flag = flag;
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().GetTestValue(device, &value, passes);
            }
            return ObjectOrNone(self.raiseOnFailure, "GetTestValue", ok, value);
        },
        ValueDoc("get_test_value(device: DeviceInfo, test_type: int, flag: bool, timeout: int "
                 "= 100)",
                 "TestValue",
                 "Reads the test values of one test type (0..2, ValueError outside) and flag.",
                 "the values, laid out by the record's firmware version", "GetTestValue"),
        py::arg("device"), py::arg("test_type"), py::arg("flag"),
        py::arg("timeout") = kDefaultTimeout);

    Def(
        cls, "get_all_test_value", "GetAllTestValue",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long type, long long timeout) {
            const int passes = Timeout(timeout);
            // The type is a separate argument here, unlike in get_test_value, where it travels
            // inside the record.
            const TEST_TYPE testType = TestType(type);
            _AllTestValue values{};
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().GetAllTestValue(device, &values, testType, passes);
            }
            return ObjectOrNone(self.raiseOnFailure, "GetAllTestValue", ok, values);
        },
        ValueDoc("get_all_test_value(device: DeviceInfo, test_type: int, timeout: int = 100)",
                 "AllTestValue",
                 "Reads the test values of one test type (0..2) with both flags: two "
                 "commands, `timeout` for each.",
                 "both", "GetAllTestValue"),
        py::arg("device"), py::arg("test_type"), py::arg("timeout") = kDefaultTimeout);

    // The time-out applies to each of the six commands, so the default of 100 can add up to 600
    // passes, about 0.6 s or more. Other Python threads keep running meanwhile, as the
    // interpreter's lock is released for the whole sequence.
    Def(
        cls, "get_total_test_value", "GetTotalTestValue",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long timeout) {
            const int passes = Timeout(timeout);
            _TotalTestValue values{};
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().GetTotalTestValue(device, &values, passes);
            }
            return ObjectOrNone(self.raiseOnFailure, "GetTotalTestValue", ok, values);
        },
        ValueDoc("get_total_test_value(device: DeviceInfo, timeout: int = 100)", "TotalTestValue",
                 "Reads the test values of every test type with both flags: six commands, "
                 "`timeout` for each.",
                 "all six", "GetTotalTestValue"),
        py::arg("device"), py::arg("timeout") = kDefaultTimeout);

    Def(
        cls, "set_agc_value", "SetAGCValue",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, long long byteValue, bool firstFlag,
           bool secondFlag, long long type, long long wordValue, long long timeout) {
            const int passes = Timeout(timeout);
            // Both numbers are checked before they are narrowed: a byte_value of 256 would
            // otherwise be cast to 0 and sent as a valid gain byte. The order of the arguments is
            // that of the C++ command, with the test type between the flags and the word.
            RequireRange("byte_value", byteValue, 0, 0xFF);
            RequireRange("word_value", wordValue, 0, 0xFFFF);
            const TEST_TYPE testType = TestType(type);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().SetAGCValue(device, static_cast<unsigned char>(byteValue),
                                              firstFlag, secondFlag, testType,
                                              static_cast<unsigned short>(wordValue), passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetAGCValue", ok);
        },
        AcknowledgedDoc("set_agc_value(device: DeviceInfo, byte_value: int, first_flag: bool, "
                        "second_flag: bool, test_type: int, word_value: int, timeout: int = "
                        "100)",
                        "Sets the gain (AGC) values of one test type (0..2): the gain byte "
                        "(0..255), two switches and the 16-bit gain value (0..65535).",
                        "SetAGCValue"),
        py::arg("device"), py::arg("byte_value"), py::arg("first_flag"), py::arg("second_flag"),
        py::arg("test_type"), py::arg("word_value"), py::arg("timeout") = kDefaultTimeout);

    Def(
        cls, "set_ton_enable", "SetTonEnable",
        [](KelvaraTestHandle& self, const _DeviceInfo& device, bool enable, long long timeout) {
            const int passes = Timeout(timeout);
            bool ok;
            {
                py::gil_scoped_release release;
                ok = TestFacade().SetTonEnable(device, enable, passes);
            }
            return Acknowledged(self.raiseOnFailure, "SetTonEnable", ok);
        },
        AcknowledgedDoc("set_ton_enable(device: DeviceInfo, enable: bool, timeout: int = 100)",
                        "Sets the TON switch.", "SetTonEnable"),
        py::arg("device"), py::arg("enable"), py::arg("timeout") = kDefaultTimeout);
    // The same helper as for the Kelvara switches, here given the test facade. The handle's
    // raise_on_failure is not consulted for this read, although set_ton_enable above obeys it.
    DefSwitch(cls, "get_ton_enable", "GetTonEnable", &KelvaraTest::GetTonEnable, &TestFacade,
              "Reads the TON switch.");
}

} // namespace

void StopLibrary()
{
    // The exchange lets one caller through for each start: a second exit_touch, or the
    // interpreter's exit after an explicit one, finds false and returns. A later init_touch sets
    // the flag again, and the next stop then goes through once more.
    if (!libraryStarted.exchange(false))
        return;
    // Must be declared before `stopper`. Locals are destroyed in reverse order, so the destructor
    // that waits for the library's threads runs while the interpreter's lock is still released.
    // The caller has to hold that lock on entry.
    py::gil_scoped_release release;
    // Destroying any Kelvara stops the library; the one the handles drive
    // stays, and its commands fail from now on.
    Kelvara stopper;
}

// Both ends are allowed. The parameters are long long so that callers can check a number from
// Python before narrowing it. A time-out of -1 gives "timeout must be 0..3600000, not -1";
// pybind11 turns the exception into a Python ValueError.
void RequireRange(const char* name, long long value, long long low, long long high)
{
    if (value < low || value > high)
        throw py::value_error(std::string(name) + " must be " + std::to_string(low) + ".." +
                              std::to_string(high) + ", not " + std::to_string(value));
}

// Creates the two classes and hands them to the Def functions, which add the methods in groups.
// The groups only register and call nothing in the library, so importing the module does not start
// it.
void BindCommands(py::module_& module)
{
    KelvaraClass kelvara(module, "Kelvara",
                         "Points, hot-plug and commands: the C++ facade Kelvara for Python.");
    DefLifecycle(kelvara);
    DefTouchFormat(kelvara);
    DefSettings(kelvara);
    DefIdentity(kelvara);

    TestClass tests(module, "KelvaraTest",
                    "Factory and service tests: the C++ facade KelvaraTest for Python.");
    DefTests(tests);

    // Gives Python the same stop as exit_touch without needing a handle, which suits a hook run at
    // interpreter exit. Calling it when init_touch has not run does nothing.
    module.def("_stop_library", &StopLibrary);
}

} // namespace kelvara::python
