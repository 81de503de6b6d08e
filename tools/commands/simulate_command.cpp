// kelvara simulate --uhid: virtual controllers that the whole system sees,
// presented to the running kernel through /dev/uhid, until Ctrl-C.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "gesture_script.h"
#include "hex.h"
#include "json_output.h"
#include "recording_file.h"
#include "simulation.h"
#include "stop_signal.h"

#include <kelvara/sim/recording.h>

#include <CLI/CLI.hpp>

#if defined(__linux__)
#include <kelvara/sim/uhid.h>

#include <dirent.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

namespace kelvara::tool {

namespace {

// Upper bound for --controllers.
constexpr int kMostControllers = KELVARA_MAX_DEVICES;

// Number options are first taken as text, where empty means "not given", and then converted into
// the optional fields. The run functions use those converted fields, so wrong numbers and
// unreadable files are reported before a virtual controller appears.
struct SimulateArguments {
    bool uhid = false;
    int controllers = 1;
    bool widthData = false;
    std::string maxPoints;
    std::string firmwareVersion;
    std::string gesture;
    // Checked and read when the command line is parsed.
    std::optional<std::uint16_t> maxPointsValue;
    std::optional<std::uint16_t> versionValue;
    // Filled from a gesture file or by --demo. Left empty, the controllers stay idle but present.
    std::optional<GestureScript> script;
    bool demo = false;
    int intervalMs = 15;
    std::string uhidDevice = "/dev/uhid";
    std::string replay; // a recording to play through the kernel
    double speed = 1.0;
    std::optional<sim::Recording> recording; // read when the command line is parsed
};

// ParseNumber gets the upper bound and the lower one is tested here. The maximum passed in must
// fit 16 bits, or the final cast would drop high bits; the callers in this file pass at most
// 0xFFFF or the contact limit.
std::uint16_t ParsedOption(const std::string& text, const char* name, unsigned minimum,
                           unsigned maximum)
{
    const std::optional<unsigned> value = ParseNumber(text, maximum);
    if (!value || *value < minimum)
        throw UsageError(std::string(name) + " takes a number from " + std::to_string(minimum) +
                         " to " + std::to_string(maximum));
    return static_cast<std::uint16_t>(*value);
}

#if defined(__linux__)

// The hidraw node of the device with this serial number, once the kernel
// made it; empty after two seconds without it.
std::string NodeOf(const std::string& serial)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The loop body runs before the deadline is tested, so there is at least one look, then
    // another about every 10 ms. A directory that cannot be opened counts as "not there yet" and
    // is tried again.
    do {
        if (DIR* dir = ::opendir("/sys/class/hidraw")) {
            std::string found;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                // Position 0 makes this a prefix test, which also skips the "." and ".." entries.
                if (name.rfind("hidraw", 0) != 0)
                    continue;
                // A node that vanishes between listing and opening gives an empty text, which
                // matches nothing and does no harm.
                std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
                const std::string text{std::istreambuf_iterator<char>(uevent),
                                       std::istreambuf_iterator<char>()};
                // The newline is part of the search so that the serial number must match to its
                // end: without it, KV-UHID-4321-1 would also be found in the entry of
                // KV-UHID-4321-10.
                if (text.find("HID_UNIQ=" + serial + "\n") != std::string::npos)
                    found = name;
            }
            ::closedir(dir);
            if (!found.empty())
                return "/dev/" + found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    // An empty name is not treated as an error: the controller stays, and PrintNode says that it
    // has no node yet.
    return {};
}

// number counts from 0 and the visible names from 1. In process 4321 the first controller gets
// serial KV-UHID-4321-1 and phys kelvara-simulate/1. NodeOf relies on the serial being unique to
// find the right node.
sim::UhidOptions ControllerOptions(const SimulateArguments& args, int number)
{
    sim::UhidOptions options;
    options.uhidPath = args.uhidDevice;
    // Serial numbers of their own, also beside another run of the tool.
    const std::string serial =
        "KV-UHID-" + std::to_string(::getpid()) + "-" + std::to_string(number + 1);
    // Widening character by character is enough because the serial is plain ASCII; the caller
    // narrows it back the same way.
    options.layout.serialNumber = std::u16string(serial.begin(), serial.end());
    options.phys = "kelvara-simulate/" + std::to_string(number + 1);
    return options;
}

void SetUpFirmware(sim::VirtualController& firmware, const SimulateArguments& args)
{
    // Options that were not given leave the corresponding state as the controller set it up. The
    // narrowing of maxPoints relies on the range checked when the command line was parsed.
    firmware.Update([&](sim::ControllerState& state) {
        if (args.maxPointsValue)
            state.maxPoints = static_cast<std::uint8_t>(*args.maxPointsValue);
        if (args.versionValue)
            state.firmwareVersion = *args.versionValue;
        if (args.widthData)
            state.widthData = {1, 1};
    });
}

// Waits `duration` unless stopped first; false when stopped.
bool Wait(std::chrono::milliseconds duration)
{
    // The end is fixed once, so the slices of sleep do not add up to a drift. Each slice is at
    // most 20 ms, which bounds how long a stop request goes unnoticed. A zero duration returns
    // true at once unless a stop is already requested.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!StopRequested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return false;
}

// Each step on every controller in turn; false when stopped.
bool PlayScript(const GestureScript& script,
                std::vector<std::unique_ptr<sim::UhidController>>& controllers,
                std::chrono::milliseconds interval)
{
    // A step counts as a pause only when its gesture is empty; the pause field of a step with
    // frames is not used. The demonstration shows both forms: a gesture with pause 0, then an
    // empty gesture with pause 1000 ms.
    for (const ScriptStep& step : script.steps) {
        if (step.gesture.empty() && !Wait(step.pause))
            return false;
        for (auto& controller : controllers) {
            // One controller plays the whole gesture before the next begins. With 30 frames at 15
            // ms, the second controller starts after about 450 ms.
            for (const sim::Frame& frame : step.gesture) {
                // Frames are handed over singly with a wait after each, so the interval sets the
                // pace and a stop takes effect between two frames.
                controller->Play({frame});
                if (!Wait(interval))
                    return false;
            }
        }
    }
    return true;
}

void PrintNode(int index, const std::string& serial, const std::string& node, bool json)
{
    if (json) {
        Json line = JsonObject("virtual_controller");
        line["index"] = index;
        // A missing node is an empty JSON value and not an empty string, so a reader of the output
        // can tell it from a path.
        line["node"] = node.empty() ? Json() : Json(node);
        line["serial_number"] = serial;
        PrintJsonLine(line);
    } else {
        std::cout << "virtual controller " << index << ": "
                  << (node.empty() ? std::string("no hidraw node yet") : node) << ", serial "
                  << serial << '\n';
    }
}

// Waits until a program has opened the device and asked what the recording
// answers (its handshake), or has been quiet for a while after opening it:
// the recorded touches come after the handshake, as they did when recorded.
bool WaitForHandshake(sim::UhidController& controller)
{
    using namespace std::chrono_literals;
    // There is no time limit on the opening; a stop request is the one other way out.
    while (!controller.Opened()) {
        if (!Wait(20ms))
            return false;
    }
    // Dereferenced without a test: the caller must pass a controller that was built from a
    // recording.
    const sim::RecordedController& replay = *controller.Replay();
    std::uint64_t requests = controller.KernelRequests();
    auto quietSince = std::chrono::steady_clock::now();
    // Answered and unanswered requests both count towards the recorded number. With 5 recorded, 3
    // answered from the recording and 2 by the firmware model end the wait.
    while (replay.RequestsAnswered() + replay.RequestsUnanswered() < replay.RequestsRecorded()) {
        if (!Wait(20ms))
            return false;
        const std::uint64_t now = controller.KernelRequests();
        // Each new kernel request restarts the one-second quiet period. A program that asks for
        // less than was recorded thus still gets its touches, one second after its last request.
        if (now != requests) {
            requests = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince > 1s) {
            break;
        }
    }
    return true;
}

// Creates the controller, announces it, waits for the handshake, plays, and then holds the device
// until Ctrl-C. A stop in any of the waits leads to the same removal at the end.
int RunUhidReplay(const SimulateArguments& args, bool json)
{
    std::unique_ptr<sim::UhidController> controller;
    const std::string serial = args.recording->serialNumber;
    // The two failures differ in exit code: an unusable recording counts as wrong usage, a problem
    // with the uhid device as a device failure.
    try {
        sim::UhidOptions options;
        options.uhidPath = args.uhidDevice;
        options.phys = "kelvara-simulate/replay";
        controller = std::make_unique<sim::UhidController>(
            *args.recording,
            sim::ReplayOptions{.speed = args.speed, .recordedPaths = true, .firmwareAnswers = true},
            std::move(options));
    } catch (const sim::RecordingError& error) {
        std::cerr << "kelvara: " << Printable(args.replay) << ": " << error.what() << '\n';
        return kExitUsage;
    } catch (const sim::UhidError& error) {
        std::cerr << "kelvara: " << error.what() << '\n';
        return kExitDeviceFailed;
    }
    // Without a serial number the search is skipped, since an empty one would match any device
    // whose HID_UNIQ is empty and name a stranger's node.
    PrintNode(0, serial, serial.empty() ? std::string() : NodeOf(serial), json);
    // Belongs to the controller, so it must not be used after the reset below. With --json this
    // notice moves to standard error to keep the JSON lines apart.
    sim::RecordedController& replay = *controller->Replay();
    (json ? std::cerr : std::cout)
        << "replaying " << Printable(args.replay) << " (" << replay.ReportsToPlay()
        << " reports) once a program opens it; Ctrl-C removes it\n"
        << std::flush;
    // If stopped before the handshake is over, nothing is played and control falls through to the
    // removal.
    if (WaitForHandshake(*controller)) {
        replay.Play();
        // The waiting is done in the condition: the loop ends when the last report is played or
        // when Wait sees a stop request.
        while (replay.ReportsPlayed() < replay.ReportsToPlay() &&
               Wait(std::chrono::milliseconds(20))) {
        }
        // The summary is left out after an interruption, so a replay_played line is not printed
        // for a run cut short while playing.
        if (!StopRequested()) {
            if (json) {
                Json line = JsonObject("replay_played");
                line["reports"] = replay.ReportsPlayed();
                line["requests_answered"] = replay.RequestsAnswered();
                line["requests_unanswered"] = replay.RequestsUnanswered();
                PrintJsonLine(line);
            } else {
                std::cout << "replayed " << replay.ReportsPlayed() << " reports; "
                          << replay.RequestsAnswered() << " requests answered from the recording, "
                          << replay.RequestsUnanswered() << " by the firmware model\n"
                          << std::flush;
            }
        }
    }
    // Playback being over does not end the command: the device has to stay for the program that
    // opened it, so this idles until a stop is requested.
    while (Wait(std::chrono::milliseconds(200))) {
    }
    // Destroyed explicitly so that the controller is gone before the next message says so.
    controller.reset();
    if (json) {
        Json line = JsonObject("virtual_controllers_removed");
        line["count"] = 1;
        PrintJsonLine(line);
    } else {
        std::cout << "virtual controllers removed\n";
    }
    return kExitOk;
}

// A recording takes a path of its own, as it defines its controller. Otherwise all controllers are
// created and announced first, then the script, if there is one, is played, and they are held
// until Ctrl-C.
int RunUhidSimulation(const SimulateArguments& args, bool json)
{
    if (!args.replay.empty())
        return RunUhidReplay(args, json);
    const std::optional<GestureScript>& script = args.script;
    // The vector owns the controllers. If a later one fails with UhidError, the early return
    // destroys those already made.
    std::vector<std::unique_ptr<sim::UhidController>> controllers;
    try {
        for (int i = 0; i < args.controllers; ++i) {
            sim::UhidOptions options = ControllerOptions(args, i);
            // Copied before options is moved into the controller, after which its contents can no
            // longer be relied on.
            const std::u16string serial = options.layout.serialNumber;
            auto controller = std::make_unique<sim::UhidController>(std::move(options));
            // Set before the node is announced, so a program started on seeing that line meets the
            // chosen firmware values.
            SetUpFirmware(controller->Firmware(), args);
            const std::string text(serial.begin(), serial.end());
            PrintNode(i, text, NodeOf(text), json);
            controllers.push_back(std::move(controller));
        }
    } catch (const sim::UhidError& error) {
        std::cerr << "kelvara: " << error.what() << '\n';
        return kExitDeviceFailed;
    }
    (json ? std::cerr : std::cout)
        << "Ctrl-C removes " << (controllers.size() == 1 ? "it" : "them") << '\n'
        << std::flush;
    const auto interval = std::chrono::milliseconds(args.intervalMs);
    if (script) {
        // The script plays once before repeat is looked at. PlayScript returns false on a stop,
        // which ends a repeating script as well.
        while (PlayScript(*script, controllers, interval) && script->repeat) {
        }
    }
    while (Wait(std::chrono::milliseconds(200))) {
    }
    // Removes every controller before the closing message reports it.
    controllers.clear();
    if (json) {
        Json line = JsonObject("virtual_controllers_removed");
        line["count"] = args.controllers;
        PrintJsonLine(line);
    } else {
        std::cout << "virtual controllers removed\n";
    }
    return kExitOk;
}

#else

// Same signature as the Linux function, so the command can be registered and its options checked
// in the same way on other platforms; running it then ends here.
int RunUhidSimulation(const SimulateArguments&, bool)
{
    std::cerr << "kelvara: simulate --uhid needs Linux and its uhid driver\n";
    return kExitDeviceFailed;
}

#endif

} // namespace

void AddSimulateCommand(CLI::App& app, Invocation& invocation)
{
    auto* simulate = app.add_subcommand(
        "simulate", "Virtual controllers for the whole system (--uhid), until Ctrl-C");
    auto args = std::make_shared<SimulateArguments>();
    simulate->add_flag("--uhid", args->uhid,
                       "Present them to the kernel through /dev/uhid (needs write access to "
                       "it: root, or a udev rule)");
    simulate->add_option("--controllers", args->controllers, "How many (default 1)")
        ->check(CLI::Range(1, kMostControllers));
    simulate->add_flag("--width-data", args->widthData, "Start with width data on");
    // Taken as text and converted in the callback, where ParseNumber and the range test apply and
    // an empty string shows that the option was absent.
    simulate->add_option("--max-points", args->maxPoints, "Maximum points the firmware reports");
    simulate->add_option("--firmware-version", args->firmwareVersion,
                         "Firmware version, e.g. 0x3321");
    simulate
        ->add_option("--gesture", args->gesture,
                     "Gesture script to play (tap/drag/fingers/pause/repeat lines)")
        ->option_text("FILE");
    simulate->add_flag("--demo", args->demo, "Play the demonstration gesture again and again");
    simulate->add_option("--interval", args->intervalMs, "Milliseconds between frames (default 15)")
        ->check(CLI::Range(1, 1000));
    simulate
        ->add_option("--replay", args->replay,
                     "Play a recording made by `kelvara record` through the kernel, once a "
                     "program has opened the device and done its handshake")
        ->option_text("FILE");
    simulate
        ->add_option("--speed", args->speed,
                     "With --replay: 1 the recorded pace (default), 2 twice as fast, 0 as fast "
                     "as the kernel takes them")
        ->check(CLI::NonNegativeNumber);
    // An empty group name keeps the option out of the help text while it still works.
    simulate->add_option("--uhid-device", args->uhidDevice, "The uhid device")->group("");
    simulate->footer(
        Examples({{"simulate --uhid", "one controller, idle but answering"},
                  {"simulate --uhid --controllers 2 --demo", "two, playing a gesture"},
                  {"simulate --uhid --gesture swipe.txt", "a gesture script"},
                  {"simulate --uhid --replay bug.rec", "a recording, into the kernel"}}));
    // Contradictory options are refused first, and files are read only after that. A wrong
    // combination is thus reported even if the named file does not exist.
    simulate->callback([&invocation, args, simulate] {
        if (!args->uhid)
            throw UsageError("simulate needs --uhid (for virtual controllers inside one command, "
                             "give that command --simulate)");
        if (!args->gesture.empty() && args->demo)
            throw UsageError("--gesture and --demo cannot go together");
        // Compares the number of controllers with its default, so an explicit --controllers 1 is
        // accepted beside --replay.
        if (!args->replay.empty() &&
            (!args->gesture.empty() || args->demo || args->controllers != 1 || args->widthData ||
             !args->maxPoints.empty() || !args->firmwareVersion.empty()))
            throw UsageError("--replay plays the recorded controller as recorded: leave out "
                             "--gesture, --demo, --controllers, --width-data, --max-points and "
                             "--firmware-version");
        // The parser's count is asked because the value cannot tell: speed is 1.0 both by default
        // and when given as 1.
        if (args->replay.empty() && simulate->count("--speed") > 0)
            throw UsageError("--speed goes with --replay");
        if (!args->maxPoints.empty())
            args->maxPointsValue =
                ParsedOption(args->maxPoints, "--max-points", 1, KELVARA_MAX_CONTACTS);
        // Zero is a valid version here, whereas --max-points starts at 1.
        if (!args->firmwareVersion.empty())
            args->versionValue =
                ParsedOption(args->firmwareVersion, "--firmware-version", 0, 0xFFFF);
        if (!args->gesture.empty())
            args->script = ReadGestureScript(args->gesture);
        // The demonstration is built as a script with repeat set: the gesture, then a pause of one
        // second. It therefore runs through the same PlayScript loop as a gesture file.
        if (!args->replay.empty())
            args->recording = ReadRecordingArgument(args->replay);
        else if (args->demo)
            args->script = GestureScript{{{DemonstrationGesture(), std::chrono::milliseconds(0)},
                                          {{}, std::chrono::milliseconds(1000)}},
                                         true};
        // The arguments are captured by shared ownership, but invocation by reference, so it has
        // to outlive the call; its json option is read when the command runs.
        invocation.standalone = [args, &invocation] {
            return RunUhidSimulation(*args, invocation.options.json);
        };
    });
}

} // namespace kelvara::tool
