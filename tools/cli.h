// The kelvara command line: global options, subcommands, exit statuses.
#pragma once

#include "commands/commands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kelvara::tool {

// Parses the command line, runs the command and returns the exit status:
// 0 done, 1 a controller is missing, a command or a test failed, 2 bad
// usage, 3 a file could not be read or written.
int RunTool(int argc, char** argv);

// The whole command line, its parse leaving the command to run in
// `invocation`; --simulate's text goes to `simulate`.
std::unique_ptr<CLI::App> MakeCommandLine(Invocation& invocation, std::string& simulate);

// Parses `words` (the arguments after "kelvara") into `app`. Returns the
// exit status for bad usage, having said why, or nothing when parsed (or
// help was printed: then `helped` is set).
std::optional<int> ParseWords(CLI::App& app, std::vector<std::string> words, bool& helped);

// Messages said on standard error from now on begin with `prefix` (a
// batch's "batch line 3: "); empty: none.
void SetMessagePrefix(std::string prefix);

// Runs `work`, turning each kind of failure into its exit status and a
// message on standard error.
int RunReported(const std::function<int()>& work);

} // namespace kelvara::tool
