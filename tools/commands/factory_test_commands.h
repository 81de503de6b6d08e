// The subcommands of `kelvara test`, declared one by one on its sub-app.
#pragma once

#include "commands.h"

namespace kelvara::tool {

void AddSignalCommand(CLI::App& test, Invocation& invocation);

} // namespace kelvara::tool
