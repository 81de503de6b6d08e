// The kelvara command line: global options, subcommands, exit statuses.
#pragma once

namespace kelvara::tool {

// Parses the command line, runs the command and returns the exit status:
// 0 done, 1 a controller is missing or a command failed, 2 bad usage.
int RunTool(int argc, char** argv);

} // namespace kelvara::tool
