// kelvara view: a page in the browser that shows the touches as they come
// and lets a technician read and change settings and run the tests.
#include "commands.h"

#include "cli_options.h"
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

#include <kelvara/sim/replay.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace kelvara::tool {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Between the library's callbacks and the pages: about half a second of
// frames at 2000 a second before moves are left out, and a few MiB at most.
constexpr QueueBound kEventBound{.soft = 1024, .hard = 16384};

struct ViewArguments {
    std::string selector;
    view::ServerOptions server;
    int frameIntervalUs = 15000; // of the demonstration, with --simulate
    int dragFrames = 0;          // > 0: a two-finger drag this long instead
    std::string replayFile;      // a recording to play once a page is open
    double speed = 1.0;
    std::string limitsFile; // the tests' limits; the defaults without it
    TestLimits limits = TestLimits::Defaults();
};

// The recorded controller, plugged into a simulated HID system of its own
// in place of the one the session chose (the library has not started yet).
std::unique_ptr<sim::RecordedController> PlugRecording(const Session& session,
                                                       const ViewArguments& args)
{
    if (args.replayFile.empty()) {
        return nullptr;
    }
    if (session.Options().simulate > 0) {
        throw UsageError("--replay plays into a simulator of its own: leave out --simulate");
    }
    try {
        sim::Recording recording = sim::ReadRecordingFile(args.replayFile);
        auto hid = std::make_shared<sim::SimulatedHidSystem>();
        if (!platform::InstallHidSystem(hid)) {
            throw DeviceError("cannot replay: the library has already started");
        }
        return std::make_unique<sim::RecordedController>(
            hid, std::move(recording),
            sim::ReplayOptions{
                .speed = args.speed, .recordedPaths = true, .firmwareAnswers = true});
    } catch (const sim::RecordingError& error) {
        throw UsageError(Printable(args.replayFile) + ": " + error.what());
    }
}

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
    std::unique_ptr<sim::RecordedController> replay = PlugRecording(session, args);
    session.Start({.events = true, .bound = kEventBound});
    WatchFilter filter;
    if (!args.selector.empty()) {
        filter.devicePath = FieldText(session.Require(args.selector).devicePath);
    } else {
        session.WarnOfUnopenedNodes();
    }
    view::EventHub hub;
    view::ViewApi api(session, filter.devicePath, args.limits);
    view::ViewServer server(api, hub, args.server, view::NewToken());
    server.Start();
    Announce(session, server, args.server);
    if (Simulation* simulation = session.Simulated()) {
        simulation->SetFrameInterval(std::chrono::microseconds(args.frameIntervalUs));
        if (args.dragFrames > 0) {
            simulation->SetGesture(
                sim::MultiFinger({{4000, 10000}, {4000, 22000}}, args.dragFrames, 24000, 0));
        }
        simulation->StartDemonstration(true);
    }
    if (replay && !session.Options().json) {
        std::cerr << "kelvara: " << Printable(args.replayFile) << " (" << replay->ReportsToPlay()
                  << " reports) plays once a page is open\n";
    }
    EventQueue& events = *session.Events();
    while (!StopRequested()) {
        if (replay && hub.EverOpened()) {
            replay->Play(); // once: later calls while playing do nothing
        }
        auto event = events.Pop(kPollInterval);
        if (events.TakeLost() > 0) {
            hub.OverflowAll(); // the pages start afresh: what they show may be wrong
        }
        if (!event || !filter.Accepts(*event)) {
            continue;
        }
        if (auto page = view::PageEventOf(*event)) {
            hub.Publish(view::SseMessage(page->json), page->onlyMoves);
        }
    }
    server.Stop();
    if (replay) {
        replay->Stop();
    }
    return kExitOk;
}

} // namespace

void AddViewCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "view", "Serve a page that shows the touches live and the controllers' settings and "
                "tests, until Ctrl-C (all controllers unless DEVICE is given)");
    auto args = std::make_shared<ViewArguments>();
    command->add_option("DEVICE", args->selector, kEveryDeviceHelp);
    command->add_option("--port", args->server.port, "TCP port (default: any free one)")
        ->check(CLI::Range(0, 65535));
    command->add_option("--listen", args->server.listen,
                        "Address to serve on (default 127.0.0.1, this machine only)");
    command->add_option("--replay", args->replayFile,
                        "Show a recording made by `kelvara record`, played once a page is open");
    command
        ->add_option("--speed", args->speed,
                     "With --replay: 1 the recorded pace (default), 2 "
                     "twice as fast, 0 as fast as possible")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--limits", args->limitsFile,
                        "Limits file for the tests' verdicts: NAME MIN MAX lines, as `test` takes");
    // Not in the help: how fast the page keeps up is measured with these.
    command
        ->add_option("--frame-interval-us", args->frameIntervalUs, "Demonstration frame interval")
        ->check(CLI::Range(1, 1000000))
        ->group("");
    command->add_option("--drag-frames", args->dragFrames, "A two-finger drag this long instead")
        ->check(CLI::Range(1, 100000))
        ->group("");
    command->footer(Examples({{"view", "every controller, on a free port of this machine"},
                              {"view 1 --port 8080", "controller 1 only, on port 8080"},
                              {"view --replay bug.rec", "a recording, played once a page is open"},
                              {"--json view --simulate", "the URL as a \"view\" object"}}));
    command->callback([&invocation, args] {
        if (!args->limitsFile.empty()) {
            args->limits = TestLimits::Read(args->limitsFile); // before anything runs
        }
        invocation.alone = true;
        invocation.action = OnChosenDevice(args, ServeView);
    });
}

} // namespace kelvara::tool
