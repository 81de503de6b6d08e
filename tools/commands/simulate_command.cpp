// kelvara simulate --uhid: virtual controllers that the whole system sees,
// presented to the running kernel through /dev/uhid, until Ctrl-C.
#include "commands.h"

#include "cli_options.h"
#include "errors.h"
#include "gesture_script.h"
#include "hex.h"
#include "json_output.h"
#include "simulation.h"
#include "stop_signal.h"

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

constexpr int kMostControllers = KELVARA_MAX_DEVICES;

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
    std::optional<GestureScript> script;
    bool demo = false;
    int intervalMs = 15;
    std::string uhidDevice = "/dev/uhid";
};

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
    do {
        if (DIR* dir = ::opendir("/sys/class/hidraw")) {
            std::string found;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.rfind("hidraw", 0) != 0)
                    continue;
                std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
                const std::string text{std::istreambuf_iterator<char>(uevent),
                                       std::istreambuf_iterator<char>()};
                if (text.find("HID_UNIQ=" + serial + "\n") != std::string::npos)
                    found = name;
            }
            ::closedir(dir);
            if (!found.empty())
                return "/dev/" + found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

sim::UhidOptions ControllerOptions(const SimulateArguments& args, int number)
{
    sim::UhidOptions options;
    options.uhidPath = args.uhidDevice;
    // Serial numbers of their own, also beside another run of the tool.
    const std::string serial =
        "KV-UHID-" + std::to_string(::getpid()) + "-" + std::to_string(number + 1);
    options.layout.serialNumber = std::u16string(serial.begin(), serial.end());
    options.phys = "kelvara-simulate/" + std::to_string(number + 1);
    return options;
}

void SetUpFirmware(sim::VirtualController& firmware, const SimulateArguments& args)
{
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
    for (const ScriptStep& step : script.steps) {
        if (step.gesture.empty() && !Wait(step.pause))
            return false;
        for (auto& controller : controllers) {
            for (const sim::Frame& frame : step.gesture) {
                controller->Play({frame});
                if (!Wait(interval))
                    return false;
            }
        }
    }
    return true;
}

int RunUhidSimulation(const SimulateArguments& args, bool json)
{
    const std::optional<GestureScript>& script = args.script;
    std::vector<std::unique_ptr<sim::UhidController>> controllers;
    try {
        for (int i = 0; i < args.controllers; ++i) {
            sim::UhidOptions options = ControllerOptions(args, i);
            const std::u16string serial = options.layout.serialNumber;
            auto controller = std::make_unique<sim::UhidController>(std::move(options));
            SetUpFirmware(controller->Firmware(), args);
            const std::string node = NodeOf(std::string(serial.begin(), serial.end()));
            if (json) {
                Json line = JsonObject("virtual_controller");
                line["index"] = i;
                line["node"] = node.empty() ? Json() : Json(node);
                line["serial_number"] = std::string(serial.begin(), serial.end());
                PrintJsonLine(line);
            } else {
                std::cout << "virtual controller " << i << ": "
                          << (node.empty() ? std::string("no hidraw node yet") : node)
                          << ", serial " << std::string(serial.begin(), serial.end()) << '\n';
            }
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
        while (PlayScript(*script, controllers, interval) && script->repeat) {
        }
    }
    while (Wait(std::chrono::milliseconds(200))) {
    }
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
    simulate->add_option("--uhid-device", args->uhidDevice, "The uhid device")->group("");
    simulate->footer(Examples({{"simulate --uhid", "one controller, idle but answering"},
                               {"simulate --uhid --controllers 2 --demo", "two, playing a gesture"},
                               {"simulate --uhid --gesture swipe.txt", "a gesture script"}}));
    simulate->callback([&invocation, args] {
        if (!args->uhid)
            throw UsageError("simulate needs --uhid (for virtual controllers inside one command, "
                             "give that command --simulate)");
        if (!args->gesture.empty() && args->demo)
            throw UsageError("--gesture and --demo cannot go together");
        if (!args->maxPoints.empty())
            args->maxPointsValue =
                ParsedOption(args->maxPoints, "--max-points", 1, KELVARA_MAX_CONTACTS);
        if (!args->firmwareVersion.empty())
            args->versionValue =
                ParsedOption(args->firmwareVersion, "--firmware-version", 0, 0xFFFF);
        if (!args->gesture.empty())
            args->script = ReadGestureScript(args->gesture);
        else if (args->demo)
            args->script = GestureScript{{{DemonstrationGesture(), std::chrono::milliseconds(0)},
                                          {{}, std::chrono::milliseconds(1000)}},
                                         true};
        invocation.standalone = [args, &invocation] {
            return RunUhidSimulation(*args, invocation.options.json);
        };
    });
}

} // namespace kelvara::tool
