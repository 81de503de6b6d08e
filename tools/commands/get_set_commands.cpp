// kelvara get [SETTING] and kelvara set SETTING VALUE.
#include "commands.h"

#include "errors.h"
#include "json_output.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kelvara::tool {

namespace {

struct SettingArguments {
    std::string name;
    std::string value;
    std::string slot;
};

const Setting& KnownSetting(const std::string& name)
{
    const Setting* setting = FindSetting(name);
    if (setting == nullptr) {
        throw UsageError("unknown setting '" + name + "'; the settings are: " + SettingNames());
    }
    return *setting;
}

// --slot: 1, 2, or (when writing) both.
int ParseSlot(const Setting* setting, const std::string& text, bool writing)
{
    if (text.empty()) {
        return kNoSlot;
    }
    if (setting != nullptr && !setting->takesSlot) {
        throw UsageError(std::string("'") + setting->name + "' has no slots");
    }
    if (text == "1") {
        return KELVARA_SLOT_1;
    }
    if (text == "2") {
        return KELVARA_SLOT_2;
    }
    if (writing && text == "both") {
        return KELVARA_SLOT_BOTH;
    }
    throw UsageError("--slot takes 1, 2" + std::string(writing ? " or both" : ""));
}

void PrintSetting(const Setting& setting, int value)
{
    std::cout << setting.name << ": " << FormatSettingValue(setting, value) << '\n';
}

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
    SettingTarget target{session, session.Require(selector), slot};
    std::vector<const Setting*> chosen;
    if (name.empty()) {
        for (const Setting& setting : AllSettings()) {
            if (setting.get != nullptr) {
                chosen.push_back(&setting);
            }
        }
    } else {
        chosen.push_back(&KnownSetting(name));
    }
    Json values = Json::object();
    for (const Setting* setting : chosen) {
        target.slot = setting->takesSlot ? slot : kNoSlot;
        auto value = setting->get(target);
        if (!value) {
            throw DeviceError("controller " + std::to_string(target.device.deviceIndex) +
                              " did not answer when '" + setting->name + "' was read");
        }
        if (session.Options().json) {
            values[setting->name] = SettingJson(*setting, *value);
        } else {
            PrintSetting(*setting, *value);
        }
    }
    if (session.Options().json) {
        PrintJsonLine({{"device", target.device.deviceIndex}, {"settings", values}});
    }
    return kExitOk;
}

int SetSetting(Session& session, const std::string& selector, const std::string& name, int value,
               int slot)
{
    session.Start();
    const Setting& setting = KnownSetting(name);
    SettingTarget target{session, session.Require(selector), slot};
    if (!setting.set(target, value)) {
        throw DeviceError("controller " + std::to_string(target.device.deviceIndex) +
                          " did not acknowledge '" + setting.name + "'");
    }
    if (session.Options().json) {
        PrintJsonLine({{"device", target.device.deviceIndex},
                       {"settings", {{setting.name, SettingJson(setting, value)}}}});
    } else {
        PrintSetting(setting, value);
    }
    return kExitOk;
}

void AddSettingCommands(CLI::App& app, Invocation& invocation)
{
    const std::string names = "one of: " + SettingNames();

    auto* get = app.add_subcommand("get", "Read a setting of the controller, or all of them");
    auto getArgs = std::make_shared<SettingArguments>();
    get->add_option("SETTING", getArgs->name, names);
    get->add_option("--slot", getArgs->slot, "Touch-format slot: 1 or 2");
    get->callback([&invocation, getArgs] {
        const Setting* setting = nullptr;
        if (!getArgs->name.empty()) {
            setting = &KnownSetting(getArgs->name);
            CheckReadable(*setting);
        }
        int slot = ParseSlot(setting, getArgs->slot, false);
        invocation.action = [getArgs, slot](Session& s) {
            return GetSettings(s, s.Options().device, getArgs->name, slot);
        };
    });

    auto* set = app.add_subcommand("set", "Change a setting of the controller");
    auto setArgs = std::make_shared<SettingArguments>();
    set->add_option("SETTING", setArgs->name, names)->required();
    set->add_option("VALUE", setArgs->value, "on/off, a number, single/multi")->required();
    set->add_option("--slot", setArgs->slot, "Touch-format slot: 1, 2 or both");
    set->callback([&invocation, setArgs] {
        const Setting& setting = KnownSetting(setArgs->name);
        auto value = ParseSettingValue(setting, setArgs->value);
        if (!value) {
            throw UsageError("'" + setArgs->value + "' is not a value of '" + setting.name + "'");
        }
        int slot = ParseSlot(&setting, setArgs->slot, true);
        invocation.action = [setArgs, value = *value, slot](Session& s) {
            return SetSetting(s, s.Options().device, setArgs->name, value, slot);
        };
    });
}

} // namespace kelvara::tool
