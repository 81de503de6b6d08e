// kelvara._kelvara: the extension module behind the kelvara package.
#include "bindings.h"

#include <kelvara/kelvara.h>

namespace kelvara::python {

namespace {

// Builds the extension module at import: the library's constants become attributes, then the
// records, events, commands and simulator are bound into the same module. The constants are the
// header's, fixed when the extension is built, whereas library_version() asks the loaded library,
// so VERSION and its answer can disagree.
void BindConstants(py::module_& m)
{
    m.attr("VERSION") = KELVARA_VERSION;
    m.attr("MAX_DEVICES") = KELVARA_MAX_DEVICES;
    m.attr("MAX_CONTACTS") = KELVARA_MAX_CONTACTS;
    m.attr("REPORT_SIZE") = KELVARA_REPORT_SIZE;
    m.attr("COORDINATE_MAX") = KELVARA_COORDINATE_MAX;
    m.attr("FORMAT_SINGLE_TOUCH") = KELVARA_FORMAT_SINGLE_TOUCH;
    m.attr("FORMAT_MULTI_TOUCH") = KELVARA_FORMAT_MULTI_TOUCH;
    m.attr("FORMAT_TOUCH_OFF") = KELVARA_FORMAT_TOUCH_OFF;
    m.attr("FORMAT_TOUCH_ON") = KELVARA_FORMAT_TOUCH_ON;
    m.attr("SLOT_1") = KELVARA_SLOT_1;
    m.attr("SLOT_2") = KELVARA_SLOT_2;
    m.attr("SLOT_BOTH") = KELVARA_SLOT_BOTH;
    m.attr("STATE_NONE") = KELVARA_STATE_NONE;
    m.attr("STATE_DOWN") = KELVARA_STATE_DOWN;
    m.attr("STATE_MOVE") = KELVARA_STATE_MOVE;
    m.attr("STATE_UP") = KELVARA_STATE_UP;
    // Cast from the enumeration so that Python gets plain ints, like the test_type of a TestValue.
    m.attr("TEST_TYPE_0") = static_cast<int>(TEST_TYPE_0);
    m.attr("TEST_TYPE_1") = static_cast<int>(TEST_TYPE_1);
    m.attr("TEST_TYPE_2") = static_cast<int>(TEST_TYPE_2);
}

} // namespace

} // namespace kelvara::python

PYBIND11_MODULE(_kelvara, m)
{
    namespace kp = kelvara::python;
    // The docstrings carry their own signature lines, in Python's terms.
    pybind11::options options;
    // Holds while `options` lives, so it has to come before the first def and stay in scope
    // through the Bind calls below.
    options.disable_function_signatures();
    m.doc() = "The extension module behind the kelvara package; import kelvara instead.";
    m.def(
        "library_version", [] { return GetKelvaraVersion(); },
        "library_version() -> int\n\nThe loaded library's version, one byte per part, major "
        "first.");
    kp::BindConstants(m);
    kp::BindRecords(m);
    kp::BindEvents(m);
    kp::BindCommands(m);
    kp::BindSimulator(m);
}
