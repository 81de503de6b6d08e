// kelvara get [SETTING] and kelvara set SETTING VALUE.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "json_output.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <vector>

namespace kelvara::tool {

namespace {

// Reads and writes controller settings in two stages. The callbacks made by AddSettingCommands
// check the name, value and slot while the command line is parsed, and leave a closure in
// invocation.action. That closure later runs GetSettings or SetSetting with a Session, which
// starts it, finds the controller and calls the setting's own get or set function through a
// SettingTarget. A null get pointer marks a setting that can be written but not read, so listings
// skip it and a set shows the value asked for instead. Wrong input ends in UsageError, a silent
// controller in DeviceError.
struct SettingArguments {
    std::string name;
    std::string value;
    std::string slot;
};

// Turns a name into its table entry or throws, so callers never handle null. It runs twice per
// command: in the callback, to refuse a bad name early, and again in the action, which carries
// only the name.
const Setting& KnownSetting(const std::string& name)
{
    const Setting* setting = FindSetting(name);
    if (setting == nullptr) {
        throw UsageError("unknown setting '" + Echoed(name) +
                         "'; the settings are: " + SettingNames());
    }
    return *setting;
}

// --slot: 1, 2, or (when writing) both.
int ParseSlot(const Setting* setting, const std::string& text, bool writing)
{
    // No --slot gives kNoSlot. This comes before the takesSlot check, so that a setting without
    // slots is refused only when a slot was really asked for.
    if (text.empty()) {
        return kNoSlot;
    }
    // A null setting means `get` without a name. The slot is then accepted here, and GetSettings
    // applies it just to the settings that take one.
    if (setting != nullptr && !setting->takesSlot) {
        throw UsageError(std::string("'") + setting->name + "' has no slots");
    }
    if (text == "1") {
        return KELVARA_SLOT_1;
    }
    if (text == "2") {
        return KELVARA_SLOT_2;
    }
    // A read gives one value, so "both" is for writing only: `get format --slot both` falls
    // through to the error "--slot takes 1, 2", while the same error for `set` ends in "or both".
    if (writing && text == "both") {
        return KELVARA_SLOT_BOTH;
    }
    throw UsageError("--slot takes 1, 2" + std::string(writing ? " or both" : ""));
}

void PrintSetting(const Setting& setting, int value)
{
    std::cout << setting.name << ": " << FormatSettingValue(setting, value) << '\n';
}

// GetSettings calls get on a named setting without testing the pointer, so this check has to come
// first; the `get` callback makes it while parsing.
void CheckReadable(const Setting& setting)
{
    if (setting.get == nullptr) {
        throw UsageError(std::string("'") + setting.name + "' can be set but not read");
    }
}

} // namespace

int GetSettings(Session& session, const std::string& selector, const std::string& name, int slot)
{
    session.Start();
    // One target serves the whole loop below; only its slot changes from setting to setting.
    SettingTarget target{session, session.Require(selector), slot};
    std::vector<const Setting*> chosen;
    if (name.empty()) {
        for (const Setting& setting : AllSettings()) {
            // With no name given, settings without a get function are left out rather than
            // reported as errors.
            if (setting.get != nullptr) {
                chosen.push_back(&setting);
            }
        }
    } else {
        chosen.push_back(&KnownSetting(name));
    }
    Json values = Json::object();
    for (const Setting* setting : chosen) {
        // The slot is chosen anew for each setting: after `get --slot 2`, those with slots are
        // read from slot 2 and the rest with kNoSlot.
        target.slot = setting->takesSlot ? slot : kNoSlot;
        auto value = setting->get(target);
        // One missing answer ends the command. In text form the values read so far are already
        // printed; in JSON none are, because the object is printed only after the loop.
        if (!value) {
            throw DeviceError("controller " + std::to_string(target.device.deviceIndex) +
                              " did not answer when '" + setting->name + "' was read");
        }
        if (session.Options().json) {
            values[JsonKey(setting->name)] = SettingJson(*setting, *value);
        } else {
            PrintSetting(*setting, *value);
        }
    }
    if (session.Options().json) {
        Json line = JsonObject("settings");
        line["device"] = target.device.deviceIndex;
        line["settings"] = values;
        PrintJsonLine(line);
    }
    return kExitOk;
}

namespace {

// What the controller holds after a set: the value read back from each slot
// written (both: slot 1, then slot 2). Nothing for a setting that cannot be
// read.
std::optional<int> ReadBack(SettingTarget& target, const Setting& setting)
{
    if (setting.get == nullptr) {
        return std::nullopt;
    }
    // The caller's target is passed by reference and its slot is changed for each read, so the
    // slot it came with is kept here and put back before returning.
    const int written = target.slot;
    std::optional<int> value;
    for (int slot : written == KELVARA_SLOT_BOTH ? std::vector{KELVARA_SLOT_1, KELVARA_SLOT_2}
                                                 : std::vector{written}) {
        target.slot = slot;
        auto read = setting.get(target);
        if (!read) {
            throw DeviceError("controller " + std::to_string(target.device.deviceIndex) +
                              " did not answer when '" + setting.name + "' was read back");
        }
        if (value && *read != *value) {
            target.slot = written;
            return read; // the slots differ: not what was asked in one of them
        }
        value = read;
    }
    target.slot = written;
    return value;
}

} // namespace

// Prints the value the controller reads back (the one asked for when the
// setting cannot be read); a value other than the one asked for is a
// failed command.
int SetSetting(Session& session, const std::string& selector, const std::string& name, int value,
               int slot)
{
    session.Start();
    const Setting& setting = KnownSetting(name);
    SettingTarget target{session, session.Require(selector), slot};
    // Without an acknowledgement there is no read-back, and SetSetting prints no value.
    if (!setting.set(target, value)) {
        throw DeviceError("controller " + std::to_string(target.device.deviceIndex) +
                          " did not acknowledge '" + setting.name + "'");
    }
    const std::optional<int> readBack = ReadBack(target, setting);
    // ReadBack throws when a read fails, so it is empty only for a setting that has no get
    // function. The value asked for is shown in that case.
    const int shown = readBack.value_or(value);
    if (session.Options().json) {
        Json line = JsonObject("settings");
        line["device"] = target.device.deviceIndex;
        line["settings"] = {{JsonKey(setting.name), SettingJson(setting, shown)}};
        // False tells a script that the value above repeats the request and was not read from the
        // controller.
        line["read_back"] = readBack.has_value();
        PrintJsonLine(line);
    } else {
        std::cout << setting.name << ": " << FormatSettingValue(setting, shown)
                  << (readBack ? "" : " (written; it cannot be read back)") << '\n';
    }
    // Flushed before the error stream is written, so that on a shared terminal the value comes
    // before the complaint about it.
    std::cout.flush();
    // The values are compared as printed text, not as numbers: should two different numbers both
    // print as "on", they count as the same value. The message can therefore never show two
    // identical texts as a mismatch.
    if (readBack && FormatSettingValue(setting, *readBack) != FormatSettingValue(setting, value)) {
        std::cerr << "kelvara: controller " << target.device.deviceIndex << " acknowledged '"
                  << setting.name << "' " << FormatSettingValue(setting, value) << " but reads "
                  << FormatSettingValue(setting, *readBack) << '\n';
        return kExitDeviceFailed;
    }
    return kExitOk;
}

void AddSettingCommands(CLI::App& app, Invocation& invocation)
{
    const std::string names = "One of the settings below";

    auto* get = app.add_subcommand("get", "Read a setting of the controller, or all of them");
    // The options keep references into this object and fill it during parsing, after this function
    // has returned. The callback and the action each hold the shared pointer, which keeps it alive
    // until the command has run.
    auto getArgs = std::make_shared<SettingArguments>();
    get->add_option("SETTING", getArgs->name, names);
    get->add_option("--slot", getArgs->slot, "Touch-format slot: 1 or 2")->option_text("1|2");
    get->footer(Examples({{"get", "every setting that can be read"},
                          {"get wheel-sensitivity", "one of them"},
                          {"get format --slot 2", "slot 2's touch format"},
                          {"--json get | jq .settings.drag", "as JSON"}}) +
                SettingsTable() + "raw-data can be set but not read.\n");
    get->callback([&invocation, getArgs] {
        const Setting* setting = nullptr;
        if (!getArgs->name.empty()) {
            setting = &KnownSetting(getArgs->name);
            CheckReadable(*setting);
        }
        // Parsed in the callback, so a wrong slot is a usage error before a session starts. The
        // setting is still null here when no name was given.
        int slot = ParseSlot(setting, getArgs->slot, false);
        invocation.action = [getArgs, slot](Session& s) {
            return GetSettings(s, s.Options().device, getArgs->name, slot);
        };
    });

    auto* set = app.add_subcommand("set", "Change a setting of the controller");
    auto setArgs = std::make_shared<SettingArguments>();
    set->add_option("SETTING", setArgs->name, names)->required();
    set->add_option("VALUE", setArgs->value, "As the setting takes it (below)")->required();
    set->add_option("--slot", setArgs->slot, "Touch-format slot: 1, 2 or both")
        ->option_text("1|2|both");
    set->footer(Examples({{"set wheel-sensitivity 8", "a number"},
                          {"set right-click off", "on or off (also yes/no, true/false, 1/0)"},
                          {"set mode multi --slot both", "both touch-format slots"},
                          {"set right-click-time 0x2a5", "hex with 0x"}}) +
                SettingsTable() +
                "set prints the value the controller reads back afterwards; one other than the "
                "value\nasked for is a failure (exit status 1).\n");
    set->callback([&invocation, setArgs] {
        const Setting& setting = KnownSetting(setArgs->name);
        // Parsed before any controller is touched. For `set right-click-time 0x2a5` the value
        // carried on is 2*256 + 10*16 + 5 = 677.
        auto value = ParseSettingValue(setting, setArgs->value);
        if (!value) {
            throw UsageError("'" + Echoed(setArgs->value) + "' is not a value of '" + setting.name +
                             "': give " + SettingValues(setting));
        }
        int slot = ParseSlot(&setting, setArgs->slot, true);
        // The action carries the number already parsed, so only the name is looked up again when
        // it runs.
        invocation.action = [setArgs, value = *value, slot](Session& s) {
            return SetSetting(s, s.Options().device, setArgs->name, value, slot);
        };
    });
}

} // namespace kelvara::tool
