// kelvara record: a controller's traffic into a recording file, for a bug
// report: its descriptor and identity, every report it sends on the
// library's collections and every command the library writes.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "output_file.h"
#include "watch.h"

#include <kelvara/sim/recording.h>

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

namespace {

// Captures the traffic of one controller and writes it out as a recording. RecordTraffic first
// puts a TrafficRecorder around the current HID system, then starts the session, so the library's
// traffic passes through the recorder. WatchEvents only decides when to stop and counts touch
// frames; the reports themselves are taken from the recorder afterwards and go to a file or
// standard output. Messages for the user go to the error stream, because standard output may be
// carrying the recording.
struct RecordArguments {
    std::string selector;
    std::string output; // empty: standard output
    std::optional<long> frames;
    std::optional<double> seconds;
};

// Records through the HID system the session chose; only possible before
// the library starts.
std::shared_ptr<sim::TrafficRecorder> InstallRecorder()
{
    auto recorder = std::make_shared<sim::TrafficRecorder>(platform::CurrentHidSystem());
    if (!platform::InstallHidSystem(recorder)) {
        throw DeviceError("cannot record: the library has already started");
    }
    return recorder;
}

// An empty path and "-" both mean standard output. For a real file the writing is passed on as a
// function, so WriteOutputFile provides the stream it writes to.
void WriteRecordingTo(const std::string& path, const sim::Recording& recording)
{
    if (path.empty() || path == "-") {
        sim::WriteRecording(std::cout, recording);
        std::cout.flush();
        return;
    }
    WriteOutputFile(path, [&recording](std::ostream& out) { sim::WriteRecording(out, recording); });
}

int RecordTraffic(Session& session, const RecordArguments& args)
{
    // Has to come before Start: once the library is running, the HID system can no longer be
    // replaced and InstallRecorder throws.
    auto recorder = InstallRecorder();
    session.Start({.events = true});
    const _DeviceInfo device = session.Require(args.selector);
    WatchFilter filter;
    filter.devicePath = FieldText(device.devicePath);
    // With a frame or time limit the hint about Ctrl-C is left out, as the recording then ends by
    // itself.
    std::cerr << "kelvara: recording controller " << device.deviceIndex << " ("
              << VidPidText(device) << " " << DeviceString(device.product) << "); "
              << (args.frames || args.seconds ? "" : "Ctrl-C stops") << '\n';
    // The handler does nothing on purpose: the recorder collects the reports on its own, and this
    // call is needed for its stop conditions and its frame count.
    const long frames =
        WatchEvents(session, filter, {args.frames, args.seconds}, [](const Event&) {});
    // The recorder is asked by the path of the reply interface, while the filter above goes by the
    // device path; both come from the same record.
    const sim::Recording recording = recorder->Take(std::string(FieldText(device.replyPath)));
    WriteRecordingTo(args.output, recording);

    const std::string where = args.output.empty() ? "standard output" : Printable(args.output);
    // A full recorder is only a warning: what was kept has been written, and the command still
    // succeeds.
    if (recorder->DroppedCount() > 0) {
        std::cerr << "kelvara: the recording is full: " << recorder->DroppedCount()
                  << " later reports were not kept\n";
    }
    // The callback refuses --json without a real file, so this summary does not get mixed into a
    // recording on standard output.
    if (session.Options().json && !args.output.empty()) {
        Json summary = JsonObject("recording");
        summary["file"] = args.output;
        // Reports and frames are counted separately, one from the stored events and one by
        // WatchEvents, so the two numbers need not agree.
        summary["reports"] = recording.events.size();
        summary["frames"] = frames;
        summary["dropped"] = recorder->DroppedCount();
        PrintJsonLine(summary);
    } else {
        std::cerr << "kelvara: " << recording.events.size() << " reports (" << frames
                  << " touch frames) written to " << where << '\n';
    }
    return kExitOk;
}

} // namespace

void AddRecordCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "record", "Record a controller's reports and the commands sent to it into a file that "
                  "`kelvara replay` plays (until Ctrl-C)");
    // Shared, because the options write into it during parsing and RecordTraffic reads it later.
    auto args = std::make_shared<RecordArguments>();
    command->add_option("DEVICE", args->selector, kDeviceHelp);
    command
        ->add_option("-o,--output", args->output,
                     "The recording file (default and -: standard output)")
        ->option_text("FILE");
    AddStopOptions(*command, args->frames, args->seconds);
    command->footer(Examples({{"record -o tap.rec --seconds 10", "ten seconds of controller 0"},
                              {"record 1 --frames 100 > drag.rec", "100 frames of controller 1"},
                              {"replay tap.rec", "play it back"}}));
    command->callback([&invocation, args] {
        invocation.alone = true;
        // Refused while parsing, before any recording starts, so nobody records for minutes only
        // to learn that the output cannot be used.
        if (invocation.options.json && (args->output.empty() || IsStandardOutput(args->output))) {
            throw UsageError("with --json, give the recording a file (-o FILE): standard "
                             "output is kept for JSON");
        }
        invocation.action = OnChosenDevice(args, RecordTraffic);
    });
}

} // namespace kelvara::tool
