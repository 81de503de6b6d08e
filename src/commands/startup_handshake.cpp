// The start-up handshake of an arriving controller.
//
// Every query goes out under the transport's held record, which still
// carries the HID version number: the reply reader stamps each packet with
// the held record, and the transport is found by it. The device-information
// answer replaces `version` in the result only, so a controller whose
// firmware version differs from its HID version still gets its maximum-point
// and width-data queries.
#include "commands/startup_handshake.h"

#include "commands/command_exchange.h"
#include "commands/identity_commands.h"
#include "protocol/command_channel.h"
#include "protocol/transaction.h"

#include <chrono>
#include <thread>

namespace kelvara {

namespace {

constexpr int kDeviceInformationAttempts = 5;
constexpr auto kPauseBetweenQueries = std::chrono::milliseconds(20);

void PauseBetweenQueries(const CommandChannel& channel)
{
    if (!channel.Stopping())
        std::this_thread::sleep_for(kPauseBetweenQueries);
}

void ReadStrings(HidDevice& transport)
{
    (void)transport.ReadManufacturer();
    (void)transport.ReadProduct();
    (void)transport.ReadSerialNumber();
}

void QueryDeviceInformationWithRetries(CommandChannel& channel, const _DeviceInfo& addressed,
                                       _DeviceInfo& result)
{
    for (int attempt = 0; attempt < kDeviceInformationAttempts && !channel.Stopping(); ++attempt) {
        _DeviceInfo answered = addressed;
        if (QueryDeviceInformation(channel, answered)) {
            result.version = answered.version;
            result.deviceValue = answered.deviceValue;
            return;
        }
    }
}

std::uint8_t QueryWidthData(CommandChannel& channel, const _DeviceInfo& addressed)
{
    // The flag is data byte 5 of the answer.
    constexpr std::size_t kWidthDataOffset = kReplyDataOffset + 5;
    CommandReply reply;
    if (!Exchange(channel, addressed, MakeRequest(command::kGetWidthData), reply,
                  kShortCommandTimeout))
        return 0;
    return reply[kWidthDataOffset] == 1 ? 1 : 0;
}

} // namespace

_DeviceInfo StartupHandshake(CommandChannel& channel, HidDevice& transport)
{
    ReadStrings(transport);
    _DeviceInfo result = transport.Record();

    // A stop cuts the handshake short: its transactions end at once, and
    // so do the pauses between them.
    QueryDeviceInformationWithRetries(channel, transport.Record(), result);
    PauseBetweenQueries(channel);
    result.maxPoints = static_cast<std::uint16_t>(GetMaxPointNumber(channel, transport.Record()));
    PauseBetweenQueries(channel);
    result.widthData = QueryWidthData(channel, transport.Record());
    return result;
}

} // namespace kelvara
