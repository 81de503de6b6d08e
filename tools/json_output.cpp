/*
 * Builds the JSON objects that the tool prints and turns each into a single line. JsonLine adds
 * the schema version, serializes, and then rescans the text to escape characters that could change
 * how a terminal shows it. Strings can therefore enter the objects unescaped, as long as output
 * goes through JsonLine or PrintJsonLine.
 */
#include "json_output.h"

#include "device_text.h"

#include <cstdio>
#include <optional>
#include <iostream>

namespace kelvara::tool {

namespace {

// The UTF-8 sequence at text[i] that JSON text should carry \u-escaped: DEL,
// a C1 control, or a bidirectional mark, embedding, override or isolate.
// Its code point, or nothing.
std::optional<unsigned> SteeringCharacter(std::string_view text, std::size_t i)
{
    // Reads 0 past the end, so a sequence cut short cannot cause a read outside the text.
    auto at = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (at(0) == 0x7F) {
        return 0x7F;
    }
    if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
        // For lead byte C2 the code point equals the second byte: C2 85 is U+0085.
        return at(1);
    }
    if (at(0) == 0xD8 && at(1) == 0x9C) {
        return 0x061C; // Arabic letter mark
    }
    if (at(0) == 0xE2 && (at(1) == 0x80 || at(1) == 0x81)) {
        // Joins the low six bits of the second and third bytes to the lead's 0x2000: E2 80 AE
        // gives 0x202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26, which is 0x2066.
        unsigned code = 0x2000 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
        bool marks = code == 0x200E || code == 0x200F;
        bool embeddings = code >= 0x202A && code <= 0x202E;
        bool isolates = code >= 0x2066 && code <= 0x2069;
        if (marks || embeddings || isolates) {
            return code;
        }
    }
    return std::nullopt;
}

// Stops at three bytes, since SteeringCharacter returns nothing above U+2069.
std::size_t Utf8Length(unsigned code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : 3; }

} // namespace

Json JsonObject(std::string_view type) { return Json{{"type", std::string(type)}}; }

std::string JsonLine(const Json& object)
{
    Json versioned{{"kelvara_json", kJsonSchemaVersion}};
    for (const auto& [key, value] : object.items()) {
        // Skips a version already in the object, so the current one stands.
        if (key != "kelvara_json") {
            versioned[key] = value;
        }
    }
    // Outside strings JSON text is ASCII, so every such sequence is inside one.
    const std::string text = versioned.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string line;
    line.reserve(text.size());
    // dump has replaced invalid UTF-8 by now, and no byte that starts a match can occur inside
    // another character, so stepping byte by byte cannot match halfway through one.
    for (std::size_t i = 0; i < text.size();) {
        if (auto code = SteeringCharacter(text, i)) {
            // Each code has four hex digits at most, so the escape takes six characters and the
            // terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *code);
            line += escaped;
            i += Utf8Length(*code);
        } else {
            line += text[i++];
        }
    }
    return line;
}

// endl flushes, so a program reading a pipe gets each object at once.
void PrintJsonLine(const Json& object) { std::cout << JsonLine(object) << std::endl; }

std::string JsonKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key) {
        c = c == '-' ? '_' : c;
    }
    return key;
}

Json DeviceJson(const _DeviceInfo& device, const std::string& node)
{
    Json json{
        {"type", "controller"},
        {"index", device.deviceIndex},
        {"id", VidPidText(device)},
        {"vendor_id", device.vendorId},
        {"product_id", device.productId},
        {"version", device.version},
        {"device_type", device.deviceType},
        {"device_value", device.deviceValue},
        {"max_points", device.maxPoints},
        {"width_data", device.widthData == 1},
        {"manufacturer", DeviceString(device.manufacturer)},
        {"product", DeviceString(device.product)},
        {"serial_number", SerialNumberText(device)},
        {"path", FieldText(device.devicePath)},
        {"interfaces",
         {{"reply", FieldText(device.replyPath)},
          {"input", FieldText(device.inputPath)},
          {"feature", FieldText(device.featurePath)},
          {"touch_screen", FieldText(device.touchScreenPath)}}},
    };
    // An unknown node leaves the key out, where AddIdentityJson would write null.
    if (!node.empty()) {
        json["node"] = node;
    }
    return json;
}

} // namespace kelvara::tool
