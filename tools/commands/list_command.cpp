// kelvara list: the controllers found, one line each.
#include "commands.h"

#include "device_text.h"
#include "cli_options.h"
#include "errors.h"
#include "json_output.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

// Every controller is listed, also one whose node could not be opened, with
// what the system tells of it; such a node makes the listing fail.
int ListControllers(Session& session)
{
    session.Start();
    const auto devices = session.Devices();
    int status = kExitOk;
    for (const _DeviceInfo& device : devices) {
        const std::string node = session.NodeOf(device);
        if (session.Options().json) {
            PrintJsonLine(DeviceJson(device, node));
        } else {
            std::cout << DeviceLine(device, node) << '\n';
        }
    }
    std::cout.flush();
    for (const _DeviceInfo& device : devices) {
        if (auto problem = session.OpenProblem(device)) {
            std::cerr << "kelvara: " << *problem << '\n';
            status = kExitDeviceFailed;
        }
    }
    if (devices.empty() && !session.Options().json) {
        std::cerr << "kelvara: no controller found\n";
    }
    return status;
}

void AddListCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "list", "List the controllers found: index, vid:pid, version, product, maximum points, "
                "width data, node (Linux), path");
    command->footer(Examples({{"list", "every controller, one line each"},
                              {"--json list | jq -r .product", "their product strings"},
                              {"list --simulate=3", "three virtual controllers"}}));
    command->callback(
        [&invocation] { invocation.action = [](Session& s) { return ListControllers(s); }; });
}

} // namespace kelvara::tool
