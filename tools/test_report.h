// What `--report FILE` writes for a service test: its readings with their
// limits and verdicts as CSV (FILE.csv), its JSON object (FILE.json), or for
// a signal a plot with the limits drawn (FILE.svg).
#pragma once

#include "json_output.h"
#include "test_verdicts.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool {

struct TestReport {
    std::string test; // "signal", "edge", "values"
    int device = 0;
    std::string title; // for a picture
    std::vector<Reading> readings;
    Json json; // the test's JSON object, verdicts included
};

// Which report FILE's name asks for; throws UsageError for another kind, or
// an SVG of a test other than the signal.
void CheckReportName(const std::string& path, bool signal);

// Writes every report asked for; throws FileError when one cannot be written.
void WriteReports(const std::vector<std::string>& paths, const TestReport& report);

// The signal's readings drawn as a line over their positions, the limits as
// two lines, readings outside them marked.
std::string RenderSignalSvg(const TestReport& report);

} // namespace kelvara::tool
