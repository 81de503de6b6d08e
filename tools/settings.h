// The settings that `kelvara get` and `kelvara set` know: touch on/off and
// mode, the touch format per slot, raw and width data, and the controller's
// settings block (all-enable, right click, wheel, drag).
#pragma once

#include <cstdint>

#include "json_output.h"
#include "session.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::tool {

enum class SettingKind {
    OnOff,  // on/off, yes/no, true/false, 1/0
    Number, // 0..maximum, decimal or 0x-hex
    Mode,   // single (also mouse) or multi
    Format, // a touch-format code 0..255
};

// Touch-format slots as the commands take them: KELVARA_SLOT_1, _2, _BOTH,
// or none for the commands without a slot.
inline constexpr int kNoSlot = 0;

// The controller a setting is read from or written to.
struct SettingTarget {
    Session& session;
    _DeviceInfo device;
    int slot = kNoSlot; // a KELVARA_SLOT_*, or kNoSlot for the plain command
};

struct Setting {
    const char* name;
    const char* help;
    SettingKind kind;
    unsigned maximum; // of a Number
    bool takesSlot;   // accepts --slot
    // Null when the controller cannot be asked. Nothing: it did not answer.
    std::optional<int> (*get)(SettingTarget& target);
    bool (*set)(SettingTarget& target, int value); // true: acknowledged
};

const std::vector<Setting>& AllSettings();
const Setting* FindSetting(std::string_view name);
// "touch, mode, ..." for messages and help.
std::string SettingNames();
// The values `setting` takes: "on or off", "0 to 255 (decimal, or hex with
// 0x)", "single (or mouse) or multi".
std::string SettingValues(const Setting& setting);
// Every setting, one a line: its name, values and what it is, and whether
// it has slots or cannot be read.
std::string SettingsTable();

// The value a user wrote for `setting`; nothing when it is not one.
std::optional<int> ParseSettingValue(const Setting& setting, std::string_view text);
// on/off, yes/no, true/false, enable/disable, 1/0 as 1 or 0.
std::optional<int> ParseOnOff(std::string_view text);
// What a user would write, e.g. "on", "800", "multi", "0x03".
std::string FormatSettingValue(const Setting& setting, int value);
Json SettingJson(const Setting& setting, int value);

// "single", "multi", "touch-on", "touch-off", or the code in hex.
std::string TouchFormatName(int code);

// True when the controller answers the query `command`/`subCommand` now,
// sent as it is: tells a controller that reports 0 or off from one that
// did not answer that query, whatever it does with others.
bool QueryAnswered(Session& session, const _DeviceInfo& device, std::uint8_t command,
                   std::uint8_t subCommand);

} // namespace kelvara::tool
