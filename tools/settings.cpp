/*
 * Reads and writes controller settings through one table, kSettings, whose rows tie a name and a
 * kind of value to a getter and a setter. A user's word becomes an int in ParseSettingValue, which
 * the row's setter passes to the library; an int from a getter becomes text in FormatSettingValue
 * or JSON in SettingJson. Parsing, printing and help switch on the kind, so a new row of an
 * existing kind needs no other code. Getters that query the controller pass their result through
 * Answered, which separates a real zero from silence.
 */
#include "settings.h"

#include "hex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace kelvara::tool {

namespace {

ToolKelvara& Lib(SettingTarget& t) { return t.session.Library(); }
int Timeout(SettingTarget& t) { return t.session.Timeout(); }

// The queries behind the getters: the touch format, and the settings block
// that every other getter reads a field of.
struct Query {
    std::uint8_t command;
    std::uint8_t subCommand;
};
// QueryAnswered places these two bytes after the leading 0xFC of its request.
constexpr Query kFormatQuery{0x30, 0x04};
constexpr Query kSettingsQuery{0xA2, 0x01};

// A getter's 0 or false is also what it gives when its query got no answer.
std::optional<int> Answered(SettingTarget& t, int value, Query query = kSettingsQuery)
{
    // A non-zero value proves that an answer came, so 800 is returned at once. Only a 0 costs a
    // second exchange, whose success or failure decides between a real 0 and nothing; the value
    // itself is still the first one read.
    if (value != 0 || QueryAnswered(t.session, t.device, query.command, query.subCommand)) {
        return value;
    }
    return std::nullopt;
}

std::optional<int> ReadFormat(SettingTarget& t)
{
    // Without a slot the overload that takes none is called, rather than passing kNoSlot on as a
    // slot number. The slot writers below make the same choice.
    int format = t.slot == kNoSlot ? Lib(t).GetTouchFormat(t.device, Timeout(t))
                                   : Lib(t).GetTouchFormat(t.device, t.slot, Timeout(t));
    return Answered(t, format, kFormatQuery);
}

std::optional<int> ReadTouch(SettingTarget& t)
{
    auto format = ReadFormat(t);
    if (!format) {
        return std::nullopt;
    }
    // Touch-off is the one code that counts as off; single, multi and any other code read as 1.
    return *format != KELVARA_FORMAT_TOUCH_OFF ? 1 : 0;
}

bool WriteTouch(SettingTarget& t, int on)
{
    if (t.slot == kNoSlot) {
        return on ? Lib(t).EnableTouch(t.device, Timeout(t))
                  : Lib(t).DisableTouch(t.device, Timeout(t));
    }
    return on ? Lib(t).EnableTouch(t.device, t.slot, Timeout(t))
              : Lib(t).DisableTouch(t.device, t.slot, Timeout(t));
}

bool WriteMode(SettingTarget& t, int format)
{
    // Every code but multi-touch selects single touch here; ParseMode yields just those two codes.
    bool multi = format == KELVARA_FORMAT_MULTI_TOUCH;
    if (t.slot == kNoSlot) {
        return multi ? Lib(t).SetMultiTouchMode(t.device, Timeout(t))
                     : Lib(t).SetSingleTouchMode(t.device, Timeout(t));
    }
    return multi ? Lib(t).SetMultiTouchMode(t.device, t.slot, Timeout(t))
                 : Lib(t).SetSingleTouchMode(t.device, t.slot, Timeout(t));
}

bool WriteFormat(SettingTarget& t, int format)
{
    if (t.slot == kNoSlot) {
        return Lib(t).SetTouchFormat(t.device, format, Timeout(t));
    }
    return Lib(t).SetTouchFormat(t.device, t.slot, format, Timeout(t));
}

bool WriteRawData(SettingTarget& t, int on)
{
    if (t.slot == kNoSlot) {
        return on ? Lib(t).EnableRawData(t.device, Timeout(t))
                  : Lib(t).DisableRawData(t.device, Timeout(t));
    }
    return on ? Lib(t).EnableRawData(t.device, t.slot, Timeout(t))
              : Lib(t).DisableRawData(t.device, t.slot, Timeout(t));
}

std::optional<int> ReadWidthData(SettingTarget& t)
{
    // The flag comes from the held record, not from a query, so there is no silence to detect and
    // a result is always given. `t.device` is a copy that may be out of date, hence the Refresh;
    // for a controller that is gone, the old copy's flag is used. The slot plays no part in
    // reading.
    return t.session.Refresh(t.device).widthData == 1 ? 1 : 0;
}

bool WriteWidthData(SettingTarget& t, int on)
{
    if (t.slot == kNoSlot) {
        return on ? Lib(t).EnableTouchWidthData(t.device, Timeout(t))
                  : Lib(t).DisableTouchWidthData(t.device, Timeout(t));
    }
    return on ? Lib(t).EnableTouchWidthData(t.device, t.slot, Timeout(t))
              : Lib(t).DisableTouchWidthData(t.device, t.slot, Timeout(t));
}

// The order of the rows is the order in help and messages. The columns are name, help, kind,
// maximum, takesSlot, getter and setter. The maximum limits Number and Format values; OnOff and
// Mode are parsed by word and do not consult it. A null getter, as for raw-data, must be checked
// for before the call. Rows with takesSlot false ignore `slot`, so a caller has to refuse a slot
// for them itself.
const std::vector<Setting> kSettings = {
    {"touch", "touch reports on or off", SettingKind::OnOff, 1, true, ReadTouch, WriteTouch},
    {"mode", "single-touch (mouse) or multi-touch", SettingKind::Mode, 0, true, ReadFormat,
     WriteMode},
    {"format", "the touch-format code", SettingKind::Format, 0xFF, true, ReadFormat, WriteFormat},
    {"raw-data", "raw data in the reports (write only)", SettingKind::OnOff, 1, true, nullptr,
     WriteRawData},
    {"width-data", "contact width and height in the reports", SettingKind::OnOff, 1, true,
     ReadWidthData, WriteWidthData},
    {"all-enable", "the all-enable switch", SettingKind::OnOff, 1, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetAllEnable(t.device, Timeout(t))); },
     [](SettingTarget& t, int on) { return Lib(t).SetAllEnable(t.device, on != 0, Timeout(t)); }},
    {"right-click", "right click by holding a touch", SettingKind::OnOff, 1, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetRightClickEnable(t.device, Timeout(t))); },
     [](SettingTarget& t, int on) {
         return on ? Lib(t).EnableRightClick(t.device, Timeout(t))
                   : Lib(t).DisableRightClick(t.device, Timeout(t));
     }},
    {"right-click-time", "how long a touch is held for a right click", SettingKind::Number, 0xFFFF,
     false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetRightClickTime(t.device, Timeout(t))); },
     [](SettingTarget& t, int value) {
         // The row's maximum, 0xFFFF or 65535, is the largest value a 16-bit unsigned short holds,
         // so the cast keeps every value in range.
         return Lib(t).SetRightClickTime(t.device, static_cast<unsigned short>(value), Timeout(t));
     }},
    {"right-click-range", "how far a held touch may move", SettingKind::Number, 0xFF, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetRightClickRange(t.device, Timeout(t))); },
     [](SettingTarget& t, int value) {
         return Lib(t).SetRightClickRange(t.device, static_cast<unsigned short>(value), Timeout(t));
     }},
    {"wheel", "the wheel gesture", SettingKind::OnOff, 1, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetWheelEnable(t.device, Timeout(t))); },
     [](SettingTarget& t, int on) {
         return on ? Lib(t).EnableWheel(t.device, Timeout(t))
                   : Lib(t).DisableWheel(t.device, Timeout(t));
     }},
    {"wheel-sensitivity", "how fast the wheel turns", SettingKind::Number, 0xFF, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetWheelSensitivity(t.device, Timeout(t))); },
     [](SettingTarget& t, int value) {
         return Lib(t).SetWheelSensitivity(t.device, value, Timeout(t));
     }},
    {"drag", "dragging", SettingKind::OnOff, 1, false,
     [](SettingTarget& t) { return Answered(t, Lib(t).GetDragEnable(t.device, Timeout(t))); },
     [](SettingTarget& t, int on) {
         return on ? Lib(t).EnableDrag(t.device, Timeout(t))
                   : Lib(t).DisableDrag(t.device, Timeout(t));
     }},
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::optional<int> ParseMode(std::string_view text)
{
    const std::string word = Lower(text);
    // Both words give the same code, which is printed back as "single".
    if (word == "single" || word == "mouse") {
        return KELVARA_FORMAT_SINGLE_TOUCH;
    }
    if (word == "multi") {
        return KELVARA_FORMAT_MULTI_TOUCH;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ParseOnOff(std::string_view text)
{
    // Case is folded, so "ON" and "Yes" are accepted, but blanks are not trimmed. The words are
    // compared whole: "10" is neither on nor off.
    const std::string word = Lower(text);
    for (const char* on : {"on", "1", "yes", "true", "enable"}) {
        if (word == on) {
            return 1;
        }
    }
    for (const char* off : {"off", "0", "no", "false", "disable"}) {
        if (word == off) {
            return 0;
        }
    }
    return std::nullopt;
}

// The table is built during static initialisation, so a static initialiser in another source file
// must not rely on it.
const std::vector<Setting>& AllSettings() { return kSettings; }

const Setting* FindSetting(std::string_view name)
{
    // Names match exactly, case included, unlike the words for values. The pointer returned stays
    // valid while the program runs, since the table is const.
    auto found = std::find_if(kSettings.begin(), kSettings.end(),
                              [&](const Setting& s) { return name == s.name; });
    return found == kSettings.end() ? nullptr : &*found;
}

std::string SettingNames()
{
    std::string names;
    for (const Setting& setting : kSettings) {
        names += names.empty() ? "" : ", ";
        names += setting.name;
    }
    return names;
}

std::string SettingValues(const Setting& setting)
{
    switch (setting.kind) {
    case SettingKind::OnOff:
        return "on or off";
    case SettingKind::Mode:
        return "single (or mouse) or multi";
    case SettingKind::Number:
    case SettingKind::Format:
        return "0 to " + std::to_string(setting.maximum) + " (decimal, or hex with 0x)";
    }
    return {};
}

std::string SettingsTable()
{
    std::string table = "\nSettings:\n";
    for (const Setting& setting : kSettings) {
        std::string line = std::string("  ") + setting.name;
        // Pads the name to column 21: "  touch" has 7 characters and gets 14 blanks. A name that
        // reaches the column still gets one blank, and the subtraction, being unsigned, is made
        // only when it cannot wrap.
        line += std::string(line.size() < 21 ? 21 - line.size() : 1, ' ');
        line += SettingValues(setting);
        // The same padding, to column 58, measured over the name and values together.
        line += std::string(line.size() < 58 ? 58 - line.size() : 1, ' ');
        line += setting.help;
        if (setting.takesSlot) {
            line += "; --slot";
        }
        table += line + "\n";
    }
    return table;
}

std::optional<int> ParseSettingValue(const Setting& setting, std::string_view text)
{
    switch (setting.kind) {
    case SettingKind::OnOff:
        return ParseOnOff(text);
    case SettingKind::Mode:
        return ParseMode(text);
    case SettingKind::Number:
    case SettingKind::Format:
        // The largest maximum in the table is 0xFFFF, so a number within it fits an int.
        if (auto number = ParseNumber(text, setting.maximum)) {
            return static_cast<int>(*number);
        }
        return std::nullopt;
    }
    // Reached only if `kind` holds no listed value. With no default case, a compiler can warn when
    // a new kind is not handled.
    return std::nullopt;
}

std::string TouchFormatName(int code)
{
    switch (code) {
    case KELVARA_FORMAT_SINGLE_TOUCH:
        return "single";
    case KELVARA_FORMAT_MULTI_TOUCH:
        return "multi";
    case KELVARA_FORMAT_TOUCH_OFF:
        return "touch-off";
    case KELVARA_FORMAT_TOUCH_ON:
        return "touch-on";
    default: {
        char text[8];
        // The mask leaves at most two hex digits, so the text takes five bytes with its
        // terminator: 3 becomes "0x03".
        std::snprintf(text, sizeof text, "0x%02x", code & 0xFF);
        return text;
    }
    }
}

std::string FormatSettingValue(const Setting& setting, int value)
{
    switch (setting.kind) {
    case SettingKind::OnOff:
        return value != 0 ? "on" : "off";
    case SettingKind::Number:
        return std::to_string(value);
    // The mode getter returns the raw format code, so this can also print "touch-off", "touch-on"
    // or a hex code, none of which ParseMode accepts.
    case SettingKind::Mode:
        return TouchFormatName(value);
    // The code is printed in hex even where TouchFormatName has a word for it.
    case SettingKind::Format: {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
        return text;
    }
    }
    return {};
}

Json SettingJson(const Setting& setting, int value)
{
    switch (setting.kind) {
    case SettingKind::OnOff:
        return value != 0;
    case SettingKind::Mode:
        return TouchFormatName(value);
    // Numbers stay numbers in JSON: a format code of 3 is 3 here but "0x03" in the text output.
    case SettingKind::Number:
    case SettingKind::Format:
        return value;
    }
    return nullptr;
}

bool QueryAnswered(Session& session, const _DeviceInfo& device, std::uint8_t command,
                   std::uint8_t subCommand)
{
    // The rest of the report is zero-filled by the initialiser. The reply's bytes are not looked
    // at; SendData's result alone tells whether an answer came.
    unsigned char request[KELVARA_REPORT_SIZE] = {0xFC, command, subCommand};
    unsigned char reply[KELVARA_REPORT_SIZE] = {};
    return session.Library().SendData(device, request, sizeof request, reply, sizeof reply,
                                      session.Timeout());
}

} // namespace kelvara::tool
