// The parts of the kelvara extension module, each binding its own types.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace kelvara::python {

namespace py = pybind11;

void BindRecords(py::module_& module);
void BindEvents(py::module_& module);
void BindCommands(py::module_& module);
void BindSimulator(py::module_& module);

// Stops the library if this module started it: at interpreter exit, and
// for exit_touch.
void StopLibrary();

// Arguments: a ValueError naming the argument unless `low <= value <= high`.
void RequireRange(const char* name, long long value, long long low, long long high);

} // namespace kelvara::python
