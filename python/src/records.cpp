// The library's records as read-only Python objects: text as str, byte
// fields as bytes, numbers as int.
#include "bindings.h"
#include "records.h"

#include <pybind11/stl.h>

#include <cstring>
#include <utility>

namespace kelvara::python {

namespace {

// Turns the library's C records into Python classes, and queued events into objects of those
// classes. The Bind functions register the classes at import; later ToPython picks the event class
// by kind and fills it from the event, and ToTestParameters copies the used part of a test
// parameter list. Text properties are decoded at each read by helpers that stop at the NUL or at
// the field's end. Whatever builds Python objects here needs the interpreter's lock.
py::str Text(const char* field, std::size_t size)
{
    // strnlen stops at the field's end, so a field filled to its last byte needs no NUL. With
    // "replace", bytes that are not UTF-8 become U+FFFD instead of raising, so one odd string does
    // not make a property unreadable.
    PyObject* text =
        PyUnicode_DecodeUTF8(field, static_cast<Py_ssize_t>(strnlen(field, size)), "replace");
    if (text == nullptr)
        throw py::error_already_set();
    // The decoder returns a new reference; stealing takes it over, while borrowing would add
    // another and leak the string.
    return py::reinterpret_steal<py::str>(text);
}

// UTF-16LE up to the first NUL unit.
py::str Utf16Text(const std::uint8_t* field, std::size_t size)
{
    std::size_t length = 0;
    // Both bytes of a unit must be zero to end the text, as the high byte of an ASCII character is
    // zero too: 41 00 42 00 00 00 stops at length 4, "AB". Testing length + 1 keeps both reads
    // inside the field when no NUL comes.
    while (length + 1 < size && (field[length] != 0 || field[length + 1] != 0))
        length += 2;
    // With a fixed order the decoder keeps a leading byte order mark as a character instead of
    // switching order on it.
    int byteOrder = -1; // little-endian
    PyObject* text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(field),
                                           static_cast<Py_ssize_t>(length), "replace", &byteOrder);
    if (text == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// N comes from the array's own type, so the tuple has exactly the field's length. A new py::tuple
// has empty slots, and each must be filled before Python sees it.
template <std::size_t N> py::tuple IntTuple(const std::int32_t (&values)[N])
{
    py::tuple tuple(N);
    for (std::size_t i = 0; i < N; ++i)
        tuple[i] = values[i];
    return tuple;
}

// Shared by the texts of DeviceInfo, Arrival and Removal. The ids go through Python's format to
// get four hex digits with leading zeros (0x1A shows as 0x001a), and repr quotes the path and
// escapes what cannot be printed.
std::string DeviceRepr(const _DeviceInfo& device)
{
    return "<kelvara.DeviceInfo index=" + std::to_string(device.deviceIndex) + " vendor_id=0x" +
           py::str("{:04x}").format(device.vendorId).cast<std::string>() + " product_id=0x" +
           py::str("{:04x}").format(device.productId).cast<std::string>() + " path=" +
           py::repr(Text(device.devicePath, sizeof device.devicePath)).cast<std::string>() + ">";
}

void BindDeviceInfo(py::module_& m)
{
    // A script cannot build a record field by field: no constructor is bound, and from_bytes is
    // the way to make one from data.
    py::class_<_DeviceInfo>(m, "DeviceInfo",
                            "One controller as the library holds it: the record every command "
                            "takes to name its controller.\n\n"
                            "Records come from init_touch, get_touch_device_infos and the "
                            "arrival and removal events. Two records are equal when they name "
                            "the same controller (vendor id, product id, version and "
                            "device_path). Read-only.")
        .def_property_readonly(
            "device_type", [](const _DeviceInfo& d) { return d.deviceType; },
            "1 for a HID controller.")
        .def_property_readonly(
            "device_index", [](const _DeviceInfo& d) { return d.deviceIndex; },
            "0..7 while held; reused after a removal.")
        .def_property_readonly(
            "vendor_id", [](const _DeviceInfo& d) { return d.vendorId; }, "USB vendor id.")
        .def_property_readonly(
            "product_id", [](const _DeviceInfo& d) { return d.productId; }, "USB product id.")
        .def_property_readonly(
            "version", [](const _DeviceInfo& d) { return d.version; },
            "HID version number, the firmware's once it has answered.")
        .def_property_readonly(
            "max_points", [](const _DeviceInfo& d) { return d.maxPoints; },
            "Contacts the controller reports at most (32 if it did not say).")
        .def_property_readonly(
            "device_value", [](const _DeviceInfo& d) { return d.deviceValue; },
            "Reported by the controller at arrival; 0 if it did not answer.")
        .def_property_readonly(
            "width_data", [](const _DeviceInfo& d) { return d.widthData == 1; },
            "True when touch reports carry width and height.")
        .def_property_readonly(
            "manufacturer",
            [](const _DeviceInfo& d) { return Text(d.manufacturer, sizeof d.manufacturer); },
            "Manufacturer string.")
        .def_property_readonly(
            "product", [](const _DeviceInfo& d) { return Text(d.product, sizeof d.product); },
            "Product string.")
        .def_property_readonly(
            "serial_number",
            [](const _DeviceInfo& d) { return Utf16Text(d.serialNumber, sizeof d.serialNumber); },
            "Serial number string (kept as UTF-16LE in the record).")
        .def_property_readonly(
            "device_path",
            [](const _DeviceInfo& d) { return Text(d.devicePath, sizeof d.devicePath); },
            "The controller's identity: the path of its command collection.")
        .def_property_readonly(
            "feature_path",
            [](const _DeviceInfo& d) { return Text(d.featurePath, sizeof d.featurePath); },
            "Path of the feature-report collection; empty when none.")
        .def_property_readonly(
            "reply_path",
            [](const _DeviceInfo& d) { return Text(d.replyPath, sizeof d.replyPath); },
            "Path of the collection that carries commands.")
        .def_property_readonly(
            "input_path",
            [](const _DeviceInfo& d) { return Text(d.inputPath, sizeof d.inputPath); },
            "Path of the collection that carries touch reports.")
        .def_property_readonly(
            "touch_screen_path",
            [](const _DeviceInfo& d) { return Text(d.touchScreenPath, sizeof d.touchScreenPath); },
            "Path of the digitizer collection; empty when none.")
        .def(
            "to_bytes",
            [](const _DeviceInfo& d) {
                return py::bytes(reinterpret_cast<const char*>(&d), sizeof d);
            },
            "The record's 2356 bytes, laid out as the C header lays out _DeviceInfo.")
        .def_static(
            "from_bytes",
            [](const py::bytes& data) {
                const std::string raw = data;
                // The copy below reads sizeof device bytes from `raw`, so a shorter string must
                // stop here. The contents are not checked; a text field without a NUL is still
                // read only to its end by Text.
                if (raw.size() != sizeof(_DeviceInfo))
                    throw py::value_error("a _DeviceInfo record is 2356 bytes, not " +
                                          std::to_string(raw.size()));
                _DeviceInfo device;
                std::memcpy(&device, raw.data(), sizeof device);
                return device;
            },
            py::arg("data"), "A record from its 2356 bytes (ValueError for another length).")
        .def("__eq__",
             [](const _DeviceInfo& a, const py::object& b) -> py::object {
                 // NotImplemented lets Python ask the other operand and then fall back to
                 // identity, so comparing with a str gives False instead of an error. It is a
                 // shared object, hence borrowed and not stolen.
                 if (!py::isinstance<_DeviceInfo>(b))
                     return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(kelvara::SameDevice(a, b.cast<const _DeviceInfo&>()));
             })
        .def("__hash__",
             [](const _DeviceInfo& d) {
                 // Uses the fields that the class text names for equality: records that compare
                 // equal must hash alike, or a dict keyed by record misses them. If SameDevice
                 // compares something else, this has to follow. The index stays out, as it is
                 // reused after a removal.
                 return py::hash(py::make_tuple(d.vendorId, d.productId, d.version,
                                                Text(d.devicePath, sizeof d.devicePath)));
             })
        .def("__repr__", &DeviceRepr);
}

void BindTouchPoint(py::module_& m)
{
    py::class_<_TouchPointData>(m, "TouchPoint", "One contact of a touch frame. Read-only.")
        .def_property_readonly(
            "contact_id", [](const _TouchPointData& p) { return p.contactId; },
            "Contact id, 0..31.")
        .def_property_readonly(
            "state", [](const _TouchPointData& p) { return p.state; },
            "STATE_DOWN, STATE_MOVE or STATE_UP.")
        .def_property_readonly(
            "status", [](const _TouchPointData& p) { return p.status; },
            "The contact's status byte as the controller sent it.")
        .def_property_readonly(
            "x", [](const _TouchPointData& p) { return p.x; }, "0..COORDINATE_MAX.")
        .def_property_readonly(
            "y", [](const _TouchPointData& p) { return p.y; }, "0..COORDINATE_MAX.")
        .def_property_readonly(
            "width", [](const _TouchPointData& p) { return p.width; },
            "Contact width; 0 without width data.")
        .def_property_readonly(
            "height", [](const _TouchPointData& p) { return p.height; },
            "Contact height; 0 without width data.")
        .def("__repr__", [](const _TouchPointData& p) {
            static const char* const states[] = {"none", "down", "move", "up"};
            // A state outside the four names shows as "?" rather than indexing past the table.
            // Contact 4 with state 1 at 100,200 reads "4 down at 100,200".
            const char* state = p.state >= 0 && p.state <= 3 ? states[p.state] : "?";
            return "<kelvara.TouchPoint " + std::to_string(p.contactId) + " " + state + " at " +
                   std::to_string(p.x) + "," + std::to_string(p.y) + ">";
        });
}

void BindTestRecords(py::module_& m)
{
    // `values` would come out as a list; the tuple keeps a script from editing what looks like the
    // record. Each read builds a new one.
    py::class_<TestParameters>(m, "TestParameters",
                               "The test parameter list (get_test_total). Read-only.")
        .def_readonly("value_count", &TestParameters::valueCount,
                      "Entries the controller announced (a claim above 29 is cut).")
        .def_readonly("reply_data_length", &TestParameters::replyDataLength,
                      "Low byte of the reply's data length.")
        .def_property_readonly(
            "values", [](const TestParameters& p) { return py::tuple(py::cast(p.values)); },
            "The 16-bit values; values[2] and values[3] are the X and Y LED totals.")
        .def("__repr__", [](const TestParameters& p) {
            return "<kelvara.TestParameters " +
                   py::repr(py::tuple(py::cast(p.values))).cast<std::string>() + ">";
        });

    // The test type is an enumeration in C++ and is given as an int, to be compared with the
    // module's TEST_TYPE constants.
    py::class_<_TestValue>(m, "TestValue", "Test values of one test type and flag. Read-only.")
        .def_property_readonly(
            "test_type", [](const _TestValue& v) { return int(v.testType); },
            "The test type read (0, 1 or 2).")
        .def_property_readonly(
            "flag", [](const _TestValue& v) { return v.flag; }, "The flag sent with the request.")
        .def_property_readonly("value0", [](const _TestValue& v) { return v.value0; })
        .def_property_readonly("value1", [](const _TestValue& v) { return v.value1; })
        .def_property_readonly(
            "group_a", [](const _TestValue& v) { return IntTuple(v.groupA); },
            "First group of eight values.")
        .def_property_readonly(
            "group_b", [](const _TestValue& v) { return IntTuple(v.groupB); },
            "Second group of eight values.")
        .def("__repr__", [](const _TestValue& v) {
            return "<kelvara.TestValue type=" + std::to_string(int(v.testType)) +
                   " flag=" + (v.flag ? "True" : "False") + " value0=" + std::to_string(v.value0) +
                   " value1=" + std::to_string(v.value1) + ">";
        });

    // def_readonly hands out a reference into the parent record and keeps the parent alive, so
    // `first` stays valid after the script drops the AllTestValue it came from.
    py::class_<_AllTestValue>(m, "AllTestValue",
                              "Test values of one test type with both flags. Read-only.")
        .def_readonly("first", &_AllTestValue::first, "Read with flag True.")
        .def_readonly("second", &_AllTestValue::second, "Read with flag False.");

    py::class_<_TotalTestValue>(m, "TotalTestValue", "Test values of every test type. Read-only.")
        .def_readonly("type0", &_TotalTestValue::type0)
        .def_readonly("type1", &_TotalTestValue::type1)
        .def_readonly("type2", &_TotalTestValue::type2);
}

// The event classes bind no constructor: their objects come from ToPython. `device` is the event's
// own copy, so it does not follow later changes to the library's record.
void BindEventRecords(py::module_& m)
{
    py::class_<ArrivalEvent>(m, "Arrival", "A controller arrived (after its handshake).")
        .def_readonly("device", &ArrivalEvent::device, "The controller's record.")
        .def("__repr__", [](const ArrivalEvent& e) {
            return "<kelvara.Arrival " + DeviceRepr(e.device) + ">";
        });
    py::class_<RemovalEvent>(m, "Removal", "A controller was removed; its contacts get no \"up\".")
        .def_readonly("device", &RemovalEvent::device, "The controller's record.")
        .def("__repr__", [](const RemovalEvent& e) {
            return "<kelvara.Removal " + DeviceRepr(e.device) + ">";
        });
    // Each read of `contacts` copies the points into a new tuple, so a loop over them does well to
    // keep it in a variable.
    py::class_<FrameEvent>(m, "Frame",
                           "A completed touch frame of one controller (a frame of more than "
                           "six contacts spans several reports and comes once).")
        .def_readonly("device", &FrameEvent::device,
                      "The controller's record as held when its report was read.")
        .def_property_readonly(
            "contacts", [](const FrameEvent& e) { return py::tuple(py::cast(e.contacts)); },
            "The frame's contacts (TouchPoint), in contact id order.")
        .def_readonly("contact_count", &FrameEvent::contactCount,
                      "Contacts in the frame as the controller counted them.")
        .def_readonly("slot_count", &FrameEvent::slotCount,
                      "Contact slots of the controller (its max_points, at most 32).")
        .def("__repr__", [](const FrameEvent& e) {
            return "<kelvara.Frame index=" + std::to_string(e.device.deviceIndex) + " " +
                   py::repr(py::tuple(py::cast(e.contacts))).cast<std::string>() + ">";
        });
    // `data` is converted by hand because pybind11 turns a std::string into a str by decoding
    // UTF-8, which fails on arbitrary report bytes.
    py::class_<RawEvent>(m, "Raw", "One input report as it arrived, before it is decoded.")
        .def_readonly("device", &RawEvent::device, "The controller's record.")
        .def_property_readonly(
            "data", [](const RawEvent& e) { return py::bytes(e.data); },
            "The report's bytes, report identifier first.")
        .def("__repr__", [](const RawEvent& e) {
            return "<kelvara.Raw index=" + std::to_string(e.device.deviceIndex) + " " +
                   py::repr(py::bytes(e.data)).cast<std::string>() + ">";
        });
}

} // namespace

// valueCount is passed on as the record has it, while the copy stops at the array's capacity: a
// count of 3 gives three values, and a count beyond the capacity gives the full array and no read
// past it.
TestParameters ToTestParameters(const _TestDataParam& param)
{
    TestParameters parameters;
    parameters.valueCount = param.valueCount;
    parameters.replyDataLength = param.replyDataLength;
    const std::size_t count = std::min<std::size_t>(param.valueCount, KELVARA_TEST_VALUE_CAPACITY);
    parameters.values.assign(param.values, param.values + count);
    return parameters;
}

// Consumes the event: a frame's contacts are moved out, so the caller must not use them
// afterwards. NextEvent calls this only once it has the interpreter's lock back.
py::object ToPython(Event&& event)
{
    switch (event.kind) {
    case EventKind::Arrival:
        return py::cast(ArrivalEvent{event.device});
    case EventKind::Removal:
        return py::cast(RemovalEvent{event.device});
    case EventKind::Frame:
        return py::cast(FrameEvent{event.device, std::move(event.contacts), event.contactCount,
                                   event.slotCount});
    case EventKind::Raw:
        // The queued array has a fixed size and only its first `length` bytes belong to the
        // report: a length of 10 gives ten bytes and no tail.
        return py::cast(RawEvent{
            event.device, std::string(event.data.begin(), event.data.begin() + event.length)});
    }
    return py::none();
}

// Must run before a script can receive a record or event: pybind11 raises when it casts a C++ type
// whose class is not registered.
void BindRecords(py::module_& module)
{
    BindDeviceInfo(module);
    BindTouchPoint(module);
    BindTestRecords(module);
    BindEventRecords(module);
}

} // namespace kelvara::python
