// The start-up handshake of an arriving controller.
//
// Every query goes out under the transport's held record, which still
// carries the HID version number: the reply reader stamps each packet with
// the held record, and the transport is found by it. The device-information
// answer replaces `version` in the result only, so a controller whose
// firmware version differs from its HID version still gets its maximum-point
// and width-data queries.
#include "protocol/handshake.h"

#include "protocol/command_packet.h"
#include "protocol/transaction.h"

#include "protocol/command_channel.h"

#include <chrono>
#include <thread>

namespace kelvara {

namespace {

constexpr int kDeviceInformationAttempts = 5;
constexpr auto kPauseBetweenQueries = std::chrono::milliseconds(20);

void ReadStrings(HidDevice& transport)
{
    (void)transport.ReadManufacturer();
    (void)transport.ReadProduct();
    (void)transport.ReadSerialNumber();
}

void QueryDeviceInformationWithRetries(CommandChannel& channel, const _DeviceInfo& addressed,
                                       _DeviceInfo& result)
{
    for (int attempt = 0; attempt < kDeviceInformationAttempts; ++attempt) {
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
    const CommandPacket request = BuildRequest(0x30, 0x11, 0, nullptr, 0);
    CommandPacket reply;
    if (!SendCommand(channel, addressed, request.Bytes(), CommandPacket::Size(), reply.Bytes(),
                     CommandPacket::Size(), kShortCommandTimeout))
        return 0;
    return reply.data[5] == 1 ? 1 : 0;
}

} // namespace

_DeviceInfo StartupHandshake(CommandChannel& channel, HidDevice& transport)
{
    ReadStrings(transport);
    _DeviceInfo result = transport.Record();

    QueryDeviceInformationWithRetries(channel, transport.Record(), result);
    std::this_thread::sleep_for(kPauseBetweenQueries);
    result.maxPoints = static_cast<std::uint16_t>(QueryMaxPointNumber(channel, transport.Record()));
    std::this_thread::sleep_for(kPauseBetweenQueries);
    result.widthData = QueryWidthData(channel, transport.Record());
    return result;
}

} // namespace kelvara
