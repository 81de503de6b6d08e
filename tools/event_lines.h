// Events as `kelvara monitor` prints them: one line per contact change and
// a line that ends each touch frame, one per arrival, removal or raw
// report; as text or as JSON objects.
#pragma once

#include "events.h"
#include "json_output.h"

#include <string>
#include <vector>

namespace kelvara::tool {

std::vector<std::string> EventText(const Event& event);
std::vector<Json> EventJson(const Event& event);

// The event's lines on standard output: text, or JSON objects with `json`.
void PrintEvent(const Event& event, bool json);

// The device index an event belongs to, and its device path.
int EventDeviceIndex(const Event& event);
std::string EventDevicePath(const Event& event);

} // namespace kelvara::tool
