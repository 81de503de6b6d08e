/*
 * Turns one written report into its answer: the bytes become a Request, its command and
 * sub-command are looked up in the general table and then in the test table, and the handler found
 * builds the answer from the controller's state.
 */
#include "firmware.h"

namespace kelvara::sim::firmware {

namespace {

Handler FindHandler(std::span<const CommandEntry> table, const Request& request)
{
    for (const CommandEntry& entry : table)
        if (entry.command == request.Command() && entry.subCommand == request.SubCommand())
            return entry.handler;
    return nullptr;
}

} // namespace

std::optional<Report> Answer(ControllerState& state, const Report& written)
{
    const Request request(written);
    // The length test needs the report as written, because the request is already padded to 64
    // bytes.
    if (written.size() < 3 || request.ReportId() != kReportId)
        return std::nullopt;
    Handler handler = FindHandler(GeneralCommands(), request);
    if (handler == nullptr)
        handler = FindHandler(TestCommands(), request);
    if (handler == nullptr)
        return std::nullopt;
    return handler(state, request);
}

} // namespace kelvara::sim::firmware
