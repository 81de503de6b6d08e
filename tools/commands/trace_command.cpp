// kelvara trace --svg FILE: records touches for a while and draws every
// contact's path as an SVG picture.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "output_file.h"
#include "svg_trace.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

namespace {

// CLI11 writes the parsed options into these fields and TraceTouches reads them when the command
// runs. An empty selector means every device; frames and seconds stay unset unless given.
struct TraceArguments {
    std::string selector;
    std::string svg;
    std::optional<long> frames;
    std::optional<double> seconds;
};

// Names the devices the filter lets through: with an empty devicePath each device of the session,
// otherwise the one with that path. One device reads like "kelvara trace: 100 frames, dev 0
// f0c0:7a01" and then the product name.
std::string PictureTitle(Session& session, const WatchFilter& filter, long frames)
{
    std::string title = "kelvara trace: " + std::to_string(frames) + " frames";
    for (const _DeviceInfo& device : session.Devices()) {
        if (filter.devicePath.empty() || FieldText(device.devicePath) == filter.devicePath) {
            title += ", dev " + std::to_string(device.deviceIndex) + " " + VidPidText(device) +
                     " " + DeviceString(device.product);
        }
    }
    return title;
}

void WritePicture(const std::string& path, const std::string& content)
{
    if (IsStandardOutput(path)) {
        std::cout << content << std::flush;
        // The flush comes first, so a full disk or closed pipe shows in the stream's state here
        // and ends the command with an error.
        if (!std::cout) {
            throw FileError("cannot write the picture to standard output");
        }
        return;
    }
    WriteOutputFile(path, [&content](std::ostream& out) { out << content; });
}

int TraceTouches(Session& session, const TraceArguments& args)
{
    session.Start({.events = true});
    WatchFilter filter;
    if (!args.selector.empty()) {
        // The selector is resolved once, after Start, to a device path; the watch and the title
        // both go by that path.
        filter.devicePath = FieldText(session.Require(args.selector).devicePath);
    } else {
        session.WarnOfUnopenedNodes();
    }
    if (!session.Options().json) {
        // Goes to standard error because standard output may carry the picture itself.
        std::cerr << "kelvara: tracing touches into " << Echoed(args.svg, 256)
                  << "; Ctrl-C stops\n";
    }
    TraceRecorder recorder;
    // Blocks until watching ends and gives the frame count for the title and summary. Other kinds
    // of event never reach the recorder.
    const long frames =
        WatchEvents(session, filter, {args.frames, args.seconds}, [&recorder](const Event& event) {
            if (auto* frame = std::get_if<TouchFrameEvent>(&event)) {
                recorder.Add(*frame);
            }
        });
    SvgPicture picture;
    picture.title = PictureTitle(session, filter, frames);
    // Written before either summary, so a failed write throws and nothing claims success.
    WritePicture(args.svg, RenderSvg(recorder.Strokes(), picture));
    const std::size_t strokes = recorder.Strokes().size();
    if (session.Options().json) {
        Json line = JsonObject("trace");
        line["svg"] = args.svg;
        line["frames"] = frames;
        line["strokes"] = strokes;
        PrintJsonLine(line);
    } else {
        // With --svg - the picture is standard output: the summary goes beside it.
        (IsStandardOutput(args.svg) ? std::cerr : std::cout)
            << "wrote " << strokes << " strokes from " << frames << " frames to "
            << (IsStandardOutput(args.svg) ? "standard output" : Echoed(args.svg, 256)) << '\n';
    }
    return kExitOk;
}

} // namespace

void AddTraceCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "trace", "Record touches and draw each contact's path as an SVG picture");
    // Shared, because the options bind to its fields and the callback runs after this function has
    // returned.
    auto args = std::make_shared<TraceArguments>();
    command->add_option("DEVICE", args->selector, kEveryDeviceHelp);
    command->add_option("--svg", args->svg, "The picture to write (- for standard output)")
        ->required()
        ->option_text("FILE");
    AddStopOptions(*command, args->frames, args->seconds);
    command->footer(Examples({{"trace --svg touches.svg --seconds 10", "ten seconds of touches"},
                              {"trace 0 --svg - --frames 100 > t.svg", "to standard output"}}));
    command->callback([&invocation, args] {
        invocation.alone = true;
        // Checked in the callback, since both options are known only after parsing, and refused
        // before any tracing starts.
        if (IsStandardOutput(args->svg) && invocation.options.json) {
            throw UsageError("--svg - writes the picture to standard output, which --json "
                             "keeps for JSON");
        }
        invocation.action = OnChosenDevice(args, TraceTouches);
    });
}

} // namespace kelvara::tool
