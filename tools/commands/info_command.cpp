// kelvara info: a controller's record and what the controller tells of
// itself: product model, unique identifier, LED totals, touch format and
// the settings block.
#include "commands.h"

#include "cli_options.h"
#include "device_text.h"
#include "errors.h"
#include "hex.h"
#include "identity.h"
#include "json_output.h"
#include "settings.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

namespace kelvara::tool {

namespace {

// The settings that need no slot and can be read: the settings block.
std::vector<std::pair<const Setting*, std::optional<int>>>
ReadSettingsBlock(Session& session, const _DeviceInfo& device)
{
    // The pairs hold pointers to the entries of AllSettings(), not copies, so the table must
    // outlive this list. Its order is also the order of the output.
    std::vector<std::pair<const Setting*, std::optional<int>>> values;
    // No slot is given, which is enough because the loop leaves out the settings that take one.
    SettingTarget target{session, device};
    for (const Setting& setting : AllSettings()) {
        if (setting.get != nullptr && !setting.takesSlot) {
            // An empty answer is kept with its setting instead of being dropped, so the output can
            // show that the controller was asked and stayed silent.
            values.emplace_back(&setting, setting.get(target));
        }
    }
    return values;
}

// Pads the name to 18 columns so that the values line up: "serial number" has 13 characters and
// gets five spaces of padding, then the separating one. A longer name is not cut; it pushes its
// value to the right.
void PrintField(const char* name, const std::string& value)
{
    std::printf("  %-18s %s\n", name, value.c_str());
}

// Prints what the record already holds and sends no query, so it also works for a controller that
// could not be opened. It writes through printf, and ShowInfo flushes stdout afterwards.
void PrintRecordText(const _DeviceInfo& device, const std::string& node)
{
    std::printf("controller %u: %s \"%s\"\n", device.deviceIndex, VidPidText(device).c_str(),
                Printable(DeviceString(device.product)).c_str());
    PrintField("manufacturer", Printable(DeviceString(device.manufacturer)));
    PrintField("product", Printable(DeviceString(device.product)));
    PrintField("serial number", Printable(SerialNumberText(device)));
    PrintField("version", Hex16(device.version));
    PrintField("device type", std::to_string(device.deviceType));
    // Two characters of prefix, eight hex digits and the closing null take 11 bytes, so 16 are
    // enough for a 32-bit value.
    char value[16];
    std::snprintf(value, sizeof value, "0x%08x", static_cast<unsigned>(device.deviceValue));
    PrintField("device value", value);
    PrintField("maximum points", std::to_string(device.maxPoints));
    // Only exactly 1 counts as on; every other value is shown as off.
    PrintField("width data", device.widthData == 1 ? "on" : "off");
    if (!node.empty()) {
        PrintField("node", Printable(node));
    }
    PrintField("path", Printable(FieldText(device.devicePath)));
    PrintField("reply interface", Printable(FieldText(device.replyPath)));
    PrintField("input interface", Printable(FieldText(device.inputPath)));
    PrintField("feature interface", Printable(FieldText(device.featurePath)));
    PrintField("touch screen", Printable(FieldText(device.touchScreenPath)));
}

// A query without an answer prints "(no answer)" in its place, so one silent query does not hide
// the others. The point count and the two formats are plain values in Identity and have no such
// mark here.
void PrintIdentityText(const Identity& identity,
                       const std::vector<std::pair<const Setting*, std::optional<int>>>& block)
{
    PrintField("product model",
               identity.productModel ? Printable(*identity.productModel) : "(no answer)");
    PrintField("unique id", identity.uniqueId ? FormatHex(*identity.uniqueId) : "(no answer)");
    // The two totals are printed as a pair: 60 and 34 become "60 x 34".
    PrintField("LED totals", identity.leds ? std::to_string(identity.leds->first) + " x " +
                                                 std::to_string(identity.leds->second)
                                           : "(no answer)");
    PrintField("points reported", std::to_string(identity.maxPoints));
    PrintField("touch format", "slot 1 " + TouchFormatName(identity.formatSlot1) + ", slot 2 " +
                                   TouchFormatName(identity.formatSlot2));
    for (const auto& [setting, value] : block) {
        PrintField(setting->name, value ? FormatSettingValue(*setting, *value) : "(no answer)");
    }
}

// Builds the same picture as the text form in one object. The identity is added at the top level,
// which is why the help can use `.unique_id`, while the settings get an object of their own.
Json InfoJson(const _DeviceInfo& device, const std::string& node, const Identity& identity,
              const std::vector<std::pair<const Setting*, std::optional<int>>>& block)
{
    Json info = JsonObject("info");
    info["device"] = device.deviceIndex;
    info["controller"] = DeviceJson(device, node);
    AddIdentityJson(info, identity);
    Json settings = Json::object();
    for (const auto& [setting, value] : block) {
        // A setting that did not answer keeps its key with the value null, so scripts can tell it
        // from one that was never asked.
        settings[JsonKey(setting->name)] = value ? SettingJson(*setting, *value) : Json();
    }
    info["settings"] = settings;
    return info;
}

} // namespace

// A controller whose node could not be opened is shown with what the system
// tells of it, and not asked: it could not answer.
int ShowInfo(Session& session, const std::string& selector)
{
    session.Start();
    const _DeviceInfo device = session.Find(selector);
    const std::string node = session.NodeOf(device);
    // The record is printed and flushed first and the error thrown afterwards, so the user sees
    // what is known of the controller even though the command fails.
    if (auto problem = session.OpenProblem(device)) {
        if (session.Options().json) {
            Json info = JsonObject("info");
            info["device"] = device.deviceIndex;
            info["controller"] = DeviceJson(device, node);
            PrintJsonLine(info);
        } else {
            PrintRecordText(device, node);
            std::fflush(stdout);
        }
        throw DeviceError(*problem);
    }
    // All queries are finished before the first line is printed, so an exception thrown by one of
    // them leaves no half-printed record.
    const Identity identity = AskIdentity(session, device);
    const auto block = ReadSettingsBlock(session, device);
    if (session.Options().json) {
        PrintJsonLine(InfoJson(device, node, identity, block));
    } else {
        PrintRecordText(device, node);
        PrintIdentityText(identity, block);
        std::fflush(stdout);
    }
    // Only the identity decides this; the settings block is not consulted. One identity answer is
    // enough for success, even if some fields say "(no answer)".
    if (!identity.AnyAnswer()) {
        std::cerr << "kelvara: controller " << device.deviceIndex << " did not answer\n";
        return kExitDeviceFailed;
    }
    return kExitOk;
}

void AddInfoCommand(CLI::App& app, Invocation& invocation)
{
    auto* command = app.add_subcommand(
        "info", "Show a controller's record and what it tells: model, unique id, LED totals, "
                "touch format, settings");
    // Shared because parsing fills the string after this function has returned, and the action
    // reads it later still.
    auto device = std::make_shared<std::string>();
    command->add_option("DEVICE", *device, kDeviceHelp);
    command->footer(Examples({{"info", "the first controller"},
                              {"info 1", "the second, by its index"},
                              {"info serial:KV-1000", "by serial number"},
                              {"--json info | jq -r .unique_id", "its unique id"}}));
    command->callback([&invocation, device] {
        // ChosenDevice needs the session, so the choice is made when the action runs and not while
        // parsing.
        invocation.action = [device](Session& s) { return ShowInfo(s, ChosenDevice(s, *device)); };
    });
}

} // namespace kelvara::tool
