// Gesture scripts for virtual controllers: one step a line.
//
//   # a comment; blank lines are skipped
//   tap X Y                      one finger down and up
//   drag X1 Y1 X2 Y2 [STEPS]     one finger from one point to another
//   fingers N X Y [SPACING]      N fingers in a row down and up together
//   pause MS                     nothing for MS milliseconds
//   repeat                       from the first line again, until stopped
//
// Coordinates are 0..65535, N 1..255, STEPS 1..1000, SPACING 0..65535,
// MS 0..60000. A script is read from a file the user names: at most
// 1 MiB, 10000 steps, 256 characters a line.
#pragma once

#include <kelvara/sim/touch_frames.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

struct ScriptStep {
    sim::Gesture gesture; // empty for a pause
    std::chrono::milliseconds pause{0};
};

struct GestureScript {
    std::vector<ScriptStep> steps;
    bool repeat = false; // a "repeat" line ends the script
};

// The script in `text`; throws UsageError naming the line that is wrong.
GestureScript ParseGestureScript(const std::string& text);
// The script in the file at `path`; throws UsageError when it cannot be read.
GestureScript ReadGestureScript(const std::string& path);

} // namespace kelvara::tool
