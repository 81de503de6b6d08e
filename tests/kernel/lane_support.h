// The kernel lane's helpers: virtual controllers on /dev/uhid, their hidraw
// nodes, and what the library reports about them.
#pragma once

#include "support/controller_cases.h"
#include "support/test_support.h"

#include <kelvara/kelvara.h>
#include <kelvara/sim/uhid.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::lane {

inline constexpr int kTimeout = 500; // command passes of 1 ms
inline constexpr cases::LaneTimes kTimes{kTimeout, 5000};

// A controller layout with its own serial number, so that its node can be
// told from the others.
sim::UhidOptions ControllerOptions(const std::string& serial);

// The hidraw node ("hidraw0") of the device with this serial number, once it
// is there (waits up to timeoutMs); empty when it did not come.
std::string WaitForNode(const std::string& serial, int timeoutMs = 5000);
// Waits until no node has this serial number.
bool WaitForNodeGone(const std::string& serial, int timeoutMs = 5000);
// Files of hidraw nodes this process has open.
int OpenNodeFiles();
// Waits until this process has no hidraw node open (the library let go of a
// removed device's files).
bool WaitForNoOpenNode(int timeoutMs = 5000);
// The kernel's copy of a node's report descriptor, and its driver's name.
std::vector<std::uint8_t> KernelDescriptor(const std::string& node);
std::string DriverOf(const std::string& node);

// The events, the start and the waits every controller lane shares.
using cases::Events;
using cases::StartLibrary;
using testing::ThreadCount;
using testing::WaitUntil;

} // namespace kelvara::lane
