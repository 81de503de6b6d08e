// kelvara view: a page in the browser that shows the touches as they come
// and lets a technician read and change settings and run the tests.
#include "commands.h"

#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "stop_signal.h"
#include "view/event_hub.h"
#include "view/request_gate.h"
#include "view/view_api.h"
#include "view/view_events.h"
#include "view/view_server.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

struct ViewArguments {
    std::string selector;
    view::ServerOptions server;
    int frameIntervalUs = 15000; // of the demonstration, with --simulate
    int dragFrames = 0;       // > 0: a two-finger drag this long instead
};

void Announce(const Session& session, const view::ViewServer& server,
              const view::ServerOptions& options)
{
    if (!view::IsLoopback(options.listen)) {
        std::cerr << "kelvara: warning: listening on " << options.listen
                  << ": whoever reaches this address and learns the URL can watch the touches "
                     "and change the controllers' settings; the page is plain HTTP, so the "
                     "network can read the URL\n";
    }
    if (session.Options().json) {
        Json json = JsonObject("view");
        json["url"] = server.Url();
        json["listen"] = options.listen;
        json["port"] = server.Port();
        std::cout << JsonLine(json) << std::endl;
    } else {
        std::cout << "kelvara: view at " << server.Url() << std::endl;
        std::cerr << "kelvara: open that URL in a browser; Ctrl-C stops\n";
    }
}

int ServeView(Session& session, const ViewArguments& args)
{
    session.Start({.events = true});
    WatchFilter filter;
    if (!args.selector.empty()) {
        filter.devicePath = FieldText(session.Require(args.selector).devicePath);
    } else {
        session.WarnOfUnopenedNodes();
    }
    view::EventHub hub;
    view::ViewApi api(session, filter.devicePath);
    view::ViewServer server(api, hub, args.server, view::NewToken());
    server.Start();
    Announce(session, server, args.server);
    if (Simulation* simulation = session.Simulated()) {
        simulation->SetFrameInterval(std::chrono::microseconds(args.frameIntervalUs));
        if (args.dragFrames > 0) {
            simulation->SetGesture(sim::MultiFinger({{4000, 10000}, {4000, 22000}},
                                                    args.dragFrames, 24000, 0));
        }
        simulation->StartDemonstration(true);
    }
    EventQueue& events = *session.Events();
    while (!StopRequested()) {
        auto event = events.Pop(kPollInterval);
        if (!event || !filter.Accepts(*event)) {
            continue;
        }
        if (auto page = view::PageEventOf(*event)) {
            hub.Publish(view::SseMessage(page->json), page->onlyMoves);
        }
    }
    server.Stop();
    return kExitOk;
}

} // namespace

void AddViewCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "view", "Serve a page that shows the touches live and the controllers' settings and "
                "tests, until Ctrl-C (all controllers unless DEVICE is given)");
    auto args = std::make_shared<ViewArguments>();
    command->add_option("DEVICE", args->selector,
                        "index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: all)");
    command->add_option("--port", args->server.port, "TCP port (default: any free one)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--listen", args->server.listen,
                        "Address to serve on (default 127.0.0.1, this machine only)");
    // Not in the help: how fast the page keeps up is measured with these.
    command->add_option("--frame-interval-us", args->frameIntervalUs, "Demonstration frame interval")
        ->check(CLI::Range(1, 1000000))
        ->group("");
    command->add_option("--drag-frames", args->dragFrames, "A two-finger drag this long instead")
        ->check(CLI::Range(1, 100000))
        ->group("");
    command->callback([&invocation, args] {
        invocation.action = [args](Session& s) {
            ViewArguments chosen = *args;
            chosen.selector = ChosenDevice(s, args->selector);
            return ServeView(s, chosen);
        };
    });
}

} // namespace kelvara::tool
