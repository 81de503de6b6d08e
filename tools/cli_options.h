// Pieces of the command line that several commands share: the global
// options, the checks of counts and durations, help footers.
#pragma once

#include "session.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::tool {

// The options every command takes: --json, --simulate[=N], --timeout,
// -d/--device (and the hidden --hidraw-root). Added to the tool and to each
// command, so that each command's --help shows them and they may follow it.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options, std::string& simulate);

// The most touch frames --frames takes.
inline constexpr long long kMostFrames = 1'000'000'000;

// A whole number from 1 to `most`, checked as written: a value past it is
// refused, not cut to fit.
CLI::Validator WholeNumber(long long most);

// A finite number of seconds above 0 and at most a year.
CLI::Validator Seconds();

// --frames N and --seconds S: when a command that watches the touches stops.
void AddStopOptions(CLI::App& command, std::optional<long>& frames, std::optional<double>& seconds);

// A help footer of examples: each a command line (without "kelvara") and
// what it does.
std::string Examples(const std::vector<std::pair<std::string, std::string>>& examples);

// The exit statuses, as help and the man page list them.
std::string ExitStatusText();

// "-" for standard output, as --out and --svg take it.
inline bool IsStandardOutput(const std::string& path) { return path == "-"; }

} // namespace kelvara::tool
