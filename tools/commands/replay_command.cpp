// kelvara replay FILE: plays a recording into a virtual controller of the
// tool's own simulator and prints what the library delivers, as `monitor`
// does: exactly what an application would have received.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "event_lines.h"
#include "json_output.h"
#include "output_file.h"
#include "recording_file.h"
#include "svg_trace.h"
#include "watch.h"

#include <kelvara/sim/replay.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <variant>

namespace kelvara::tool {

namespace {

using namespace std::chrono_literals;

// One instance is shared between the option parser, which fills it, and the action, which reads it
// after parsing has finished.
struct ReplayArguments {
    std::string file;
    double speed = 1.0;
    bool raw = false;
    // Inverted when it reaches the simulator: leaving the flag out gives recordedPaths = true.
    bool freshPaths = false;
    std::string svg; // also draw the contacts' paths, as trace does
};

// Rendering happens inside the callback, straight into the stream that WriteOutputFile hands over.
// The frame count goes into the title and has no influence on the drawing itself.
void WriteSvg(const std::string& path, const TraceRecorder& strokes, long frames)
{
    SvgPicture picture;
    picture.title = "kelvara replay: " + std::to_string(frames) + " frames";
    WriteOutputFile(path, [&](std::ostream& out) { out << RenderSvg(strokes.Strokes(), picture); });
}

int ReplayRecording(Session& session, const ReplayArguments& args)
{
    const GlobalOptions& options = session.Options();
    // Refused before the recording is read, because --simulate and replay would each want to
    // supply the HID system that the library talks to.
    if (options.simulate > 0) {
        throw UsageError("replay plays into a simulator of its own: leave out --simulate");
    }
    sim::Recording recording = ReadRecordingArgument(args.file);
    // In place of the system the session chose: the library has not started.
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    // Must come before session.Start(): a system can be put in place only while the library has
    // not started, and a false result is reported as exactly that. The same hid object goes to the
    // RecordedController below, which is how the recorded controller becomes visible to the
    // library.
    if (!platform::InstallHidSystem(hid)) {
        throw DeviceError("cannot replay: the library has already started");
    }
    // Optional so that it can be built inside the try block and still live until the end of the
    // function. A recording that cannot be replayed becomes a usage error naming the file.
    std::optional<sim::RecordedController> replay;
    try {
        // The recording is moved away here, so the report counts printed later come from replay
        // and not from the recording.
        replay.emplace(hid, std::move(recording),
                       sim::ReplayOptions{.speed = args.speed,
                                          .recordedPaths = !args.freshPaths,
                                          .firmwareAnswers = true});
    } catch (const sim::RecordingError& error) {
        throw UsageError(Printable(args.file) + ": " + error.what());
    }
    // The library starts with the controller present but not yet playing. If it lists no device
    // after this, there is nothing to deliver events and the command gives up before any report is
    // played.
    session.Start({.events = true, .rawReports = args.raw});
    if (session.Devices().empty()) {
        throw DeviceError("the library did not take the recorded controller");
    }
    if (!options.json) {
        // Notices go to standard error, which leaves standard output to the events.
        std::cerr << "kelvara: replaying " << Printable(args.file) << " ("
                  << replay->ReportsToPlay() << " reports); Ctrl-C stops\n";
    }
    replay->Play();
    WatchLimits limits;
    // Finished needs both halves: the last report has been played, and the controller confirms
    // delivery. The && skips the delivery wait while reports are still due, so a recording in
    // mid-play does not block here.
    limits.finished = [&replay] {
        return replay->ReportsPlayed() == replay->ReportsToPlay() &&
               replay->Controller().WaitUntilDelivered(200ms, 50ms);
    };
    const bool json = options.json;
    TraceRecorder strokes;
    // Every event is printed, but touch frames alone feed the strokes. They are gathered even
    // without --svg, and the returned count ends up in the picture's title.
    const long frames = WatchEvents(session, {}, limits, [&](const Event& event) {
        PrintEvent(event, json);
        if (auto* frame = std::get_if<TouchFrameEvent>(&event)) {
            strokes.Add(*frame);
        }
    });
    // Playback is stopped before the picture is written and the totals are read. After Ctrl-C the
    // summary can therefore show a partial run, such as 120 of 300 reports.
    replay->Stop();
    if (!args.svg.empty()) {
        WriteSvg(args.svg, strokes, frames);
    }
    if (!json) {
        std::cerr << "kelvara: replayed " << replay->ReportsPlayed() << " of "
                  << replay->ReportsToPlay() << " reports; " << replay->RequestsAnswered()
                  << " requests answered from the recording, " << replay->RequestsUnanswered()
                  << " by the firmware model\n";
    }
    return kExitOk;
}

} // namespace

void AddReplayCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "replay", "Play a recording into a virtual controller and print what the library "
                  "delivers, as monitor does");
    auto args = std::make_shared<ReplayArguments>();
    command->add_option("FILE", args->file, "A recording made by `kelvara record`")
        ->required()
        ->option_text("FILE");
    command->footer(Examples({{"replay tap.rec", "as monitor prints it, at the recorded pace"},
                              {"--json replay --speed 0 tap.rec", "at once, as JSON Lines"}}));
    // Zero has to pass the check, as it stands for playing without the recorded pauses; negative
    // factors are refused while parsing.
    command
        ->add_option("--speed", args->speed,
                     "1 the recorded pace (default), 2 twice as fast, 0 as fast as possible")
        ->check(CLI::NonNegativeNumber);
    command->add_flag("--raw", args->raw, "Also print every input report in hex");
    command
        ->add_option("--svg", args->svg, "Also draw every contact's path into FILE, as trace does")
        ->option_text("FILE");
    command->add_flag("--fresh-paths", args->freshPaths,
                      "Give the controller simulated paths, not the recorded ones");
    command->callback([&invocation, args] {
        // Checked while parsing, so the clash is reported before a recording is read or the
        // library started.
        if (IsStandardOutput(args->svg)) {
            throw UsageError("--svg - is not possible with replay: standard output carries the "
                             "replayed events; give a file");
        }
        invocation.alone = true;
        // The lambda holds its own shared_ptr, which keeps the arguments alive after this function
        // and the callback have returned.
        invocation.action = [args](Session& s) { return ReplayRecording(s, *args); };
    });
}

} // namespace kelvara::tool
