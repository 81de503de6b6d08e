// Bash completion for kelvara, made from the command line itself, so that
// it names every command and option that --help shows.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kelvara::tool {

// A bash script that completes commands, options, setting names and file
// names (an option whose value is shown as FILE takes a file).
std::string BashCompletion(const CLI::App& app);

} // namespace kelvara::tool
