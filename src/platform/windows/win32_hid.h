// The Windows headers the HID backend uses. mingw-w64's hidsdi.h declares
// C functions without C linkage of its own, so C++ must wrap it; it brings
// hidusage.h and hidpi.h in the order they need.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}
