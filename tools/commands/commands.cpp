// What the commands share.
#include "commands.h"

#include "errors.h"

namespace kelvara::tool {

std::string ChosenDevice(const Session& session, const std::string& positional)
{
    // A batch's -d is the starting value for its lines, so a line with its own DEVICE is refused
    // under it too.
    if (!positional.empty() && !session.Options().device.empty()) {
        throw UsageError("the controller is named twice (DEVICE and -d): give one of them");
    }
    return positional.empty() ? session.Options().device : positional;
}

} // namespace kelvara::tool
