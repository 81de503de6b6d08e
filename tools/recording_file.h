// A recording named on the command line (`replay FILE`, `simulate --replay
// FILE`), read whole before anything plays.
#pragma once

#include <kelvara/sim/recording.h>

#include <string>

namespace kelvara::tool {

// Throws FileError when `path` cannot be read, UsageError naming what is
// wrong when it is not a recording.
sim::Recording ReadRecordingArgument(const std::string& path);

} // namespace kelvara::tool
