// The queries an arriving controller answers before it is reported.
#pragma once

#include <kelvara/kelvara.h>

namespace kelvara {

class HidDevice;
class CommandChannel;

// Returns the transport's held record completed with what the controller
// reported (strings, firmware version, device value, maximum points,
// width-data flag); the caller stores it as the held record. Reports no
// failure: what the controller leaves unanswered keeps its default.
_DeviceInfo StartupHandshake(CommandChannel& channel, HidDevice& transport);

} // namespace kelvara
