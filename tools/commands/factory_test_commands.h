// The subcommands of `kelvara test`, declared one by one on its sub-app.
#pragma once

#include "commands.h"
#include "test_limits.h"

#include <string>
#include <vector>

namespace kelvara::tool {

void AddSignalCommand(CLI::App& test, Invocation& invocation);

// --limits FILE and --report FILE of the tests that give verdicts.
struct VerdictArguments {
    std::string limitsFile;
    std::vector<std::string> reports;
    TestLimits limits = TestLimits::Defaults(); // read once the line is parsed
};

void AddVerdictOptions(CLI::App& command, VerdictArguments& args);
// Reads the limits file and checks the report names: before anything runs.
void PrepareVerdicts(VerdictArguments& args, bool signal);

// "verdict: pass ..." or "verdict: FAIL ..." for text output.
std::string VerdictLine(bool pass, const std::string& detail);

} // namespace kelvara::tool
