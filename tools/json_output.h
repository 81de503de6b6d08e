// What the tool prints with --json: one JSON object per line, each with the
// schema version ("kelvara_json") and its "type" first; keys in snake_case;
// byte strings as hex text ("fc a3 01"), measured values as arrays of
// numbers. docs/json.md describes every type.
#pragma once

#include <kelvara/kelvara.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kelvara::tool {

using Json = nlohmann::ordered_json;

// The version of the JSON schema. It changes only when a key is removed or
// changes its meaning; new keys and types may appear without it changing.
inline constexpr int kJsonSchemaVersion = 1;

// An object of `type`: {"type": …}, for the fields to follow.
Json JsonObject(std::string_view type);

// `object` as one line of JSON text, the schema version its first key. Text that is not UTF-8 is
// replaced; DEL, the C1 controls and the bidirectional controls are \u-escaped as the C0 controls
// are, so that no string steers a terminal.
std::string JsonLine(const Json& object);

// Writes JsonLine(object) on standard output and flushes it.
void PrintJsonLine(const Json& object);

// A controller's record (type "controller"): ids, strings, limits and the
// paths of its interfaces; "node" too when `node` (the system's name for
// it) is known. It is also nested in other objects.
Json DeviceJson(const _DeviceInfo& device, const std::string& node = {});

// A setting's name as a JSON key: "wheel-sensitivity" is "wheel_sensitivity".
std::string JsonKey(std::string_view name);

} // namespace kelvara::tool
