// kelvara trace --svg FILE: records touches for a while and draws every
// contact's path as an SVG picture.
#include "commands.h"

#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "svg_trace.h"
#include "watch.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

namespace kelvara::tool {

namespace {

struct TraceArguments {
    std::string selector;
    std::string svg;
    std::optional<long> frames;
    std::optional<double> seconds;
};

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

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    file << content;
    file.close();
    if (!file) {
        throw DeviceError("cannot write " + path);
    }
}

int TraceTouches(Session& session, const TraceArguments& args)
{
    session.Start({.events = true});
    WatchFilter filter;
    if (!args.selector.empty()) {
        filter.devicePath = FieldText(session.Require(args.selector).devicePath);
    } else {
        session.WarnOfUnopenedNodes();
    }
    if (!session.Options().json) {
        std::cerr << "kelvara: tracing touches into " << args.svg << "; Ctrl-C stops\n";
    }
    TraceRecorder recorder;
    const long frames =
        WatchEvents(session, filter, {args.frames, args.seconds}, [&recorder](const Event& event) {
            if (auto* frame = std::get_if<TouchFrameEvent>(&event)) {
                recorder.Add(*frame);
            }
        });
    SvgPicture picture;
    picture.title = PictureTitle(session, filter, frames);
    WriteFile(args.svg, RenderSvg(recorder.Strokes(), picture));
    const std::size_t strokes = recorder.Strokes().size();
    if (session.Options().json) {
        Json line = JsonObject("trace");
        line["svg"] = args.svg;
        line["frames"] = frames;
        line["strokes"] = strokes;
        PrintJsonLine(line);
    } else {
        std::cout << "wrote " << strokes << " strokes from " << frames << " frames to " << args.svg
                  << '\n';
    }
    return kExitOk;
}

} // namespace

void AddTraceCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "trace", "Record touches and draw each contact's path as an SVG picture");
    auto args = std::make_shared<TraceArguments>();
    command->add_option("DEVICE", args->selector,
                        "index, path, /dev/hidrawN, vid:pid or serial:TEXT (default: all)");
    command->add_option("--svg", args->svg, "The picture to write")->required();
    command->add_option("--frames", args->frames, "Stop after N touch frames")
        ->check(CLI::PositiveNumber);
    command->add_option("--seconds", args->seconds, "Stop after S seconds")
        ->check(CLI::PositiveNumber);
    command->callback([&invocation, args] {
        invocation.action = [args](Session& s) {
            TraceArguments chosen = *args;
            chosen.selector = ChosenDevice(s, args->selector);
            return TraceTouches(s, chosen);
        };
    });
}

} // namespace kelvara::tool
