// What the tool prints with --json: one JSON object per line.
#pragma once

#include <kelvara/kelvara.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kelvara::tool {

using Json = nlohmann::ordered_json;

// Writes `object` as one line on standard output and flushes it. Text that
// is not UTF-8 is replaced, never a reason to fail.
void PrintJsonLine(const Json& object);

// A controller's record: ids, strings, limits and the paths of its
// interfaces; "node" too when `node` (the system's name for it) is known.
Json DeviceJson(const _DeviceInfo& device, const std::string& node = {});

} // namespace kelvara::tool
