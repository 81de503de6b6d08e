// kelvara list: the controllers found, one line each.
#include "commands.h"

#include "device_text.h"
#include "errors.h"
#include "json_output.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

int ListControllers(Session& session)
{
    session.Start();
    const auto devices = session.Devices();
    for (const _DeviceInfo& device : devices) {
        if (session.Options().json) {
            PrintJsonLine(DeviceJson(device));
        } else {
            std::cout << DeviceLine(device) << '\n';
        }
    }
    if (devices.empty() && !session.Options().json) {
        std::cerr << "kelvara: no controller found\n";
    }
    std::cout.flush();
    return kExitOk;
}

void AddListCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "list", "List the controllers found: index, vid:pid, version, product, maximum points, "
                "width data, path");
    command->callback(
        [&invocation] { invocation.action = [](Session& s) { return ListControllers(s); }; });
}

} // namespace kelvara::tool
