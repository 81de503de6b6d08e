#include "commands/identity_commands.h"

#include "commands/command_exchange.h"
#include "protocol/transaction.h"

namespace kelvara {

namespace {

constexpr std::uint8_t kInformationCommand = 0xA3;
constexpr std::uint8_t kProductModel = 0x01;

constexpr std::uint8_t kTestCommand = 0xA5;
constexpr std::uint8_t kTestParameters = 0x00;
// Report bytes of values 2 and 3 of the test parameter list.
constexpr std::size_t kXLedTotalOffset = 10;
constexpr std::size_t kYLedTotalOffset = 12;

constexpr std::uint8_t kMaintenanceCommand = 0xA8;
constexpr std::uint8_t kRestart = 0x00;

constexpr std::uint8_t kSettingsCommand = 0xA2;
constexpr std::uint8_t kSignalInit = 0x09;

constexpr std::uint8_t kKeyCommand = 0xA9;
constexpr std::uint8_t kUniqueId = 0x00;
constexpr std::uint8_t kSetKeyInMemory = 0x01;
constexpr std::uint8_t kReloadKey = 0x02;
constexpr std::uint8_t kSaveKey = 0x03;
constexpr std::uint8_t kGetKey = 0x04;

int ReadAnnouncedBytes(CommandChannel& channel, const _DeviceInfo& record, std::uint8_t subCommand,
                       unsigned char* buffer, int size, int timeout)
{
    if (!BufferArgumentsValid(buffer, size))
        return 0;
    CommandReply reply;
    if (!RunQuery(channel, record, kKeyCommand, subCommand, reply, timeout))
        return 0;
    return CopyAnnouncedBytes(reply, buffer, size);
}

bool RunPlainChange(CommandChannel& channel, const _DeviceInfo& record, std::uint8_t command,
                    std::uint8_t subCommand, int timeout)
{
    return RunChange(channel, record, MakeRequest(command, subCommand), timeout);
}

} // namespace

int GetMaxPointNumber(CommandChannel& channel, const _DeviceInfo& record)
{
    return QueryMaxPointNumber(channel, record);
}

int GetProductModel(CommandChannel& channel, const _DeviceInfo& record, char* buffer, int size,
                    int timeout)
{
    if (!BufferArgumentsValid(buffer, size))
        return 0;
    CommandReply reply;
    if (!RunQuery(channel, record, kInformationCommand, kProductModel, reply, timeout))
        return 0;
    // The text and its terminator must fit, or nothing is copied.
    const int length = static_cast<int>(AnnouncedLength(reply));
    if (length >= size)
        return 0;
    const int copied = CopyAnnouncedBytes(reply, reinterpret_cast<unsigned char*>(buffer), length);
    buffer[copied] = '\0';
    return copied;
}

int GetXLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, kTestCommand, kTestParameters, reply, timeout))
        return 0;
    return ReplyWord(reply, kXLedTotalOffset);
}

int GetYLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, kTestCommand, kTestParameters, reply, timeout))
        return 0;
    return ReplyWord(reply, kYLedTotalOffset);
}

bool GetLedTotal(CommandChannel& channel, const _DeviceInfo& record, int& xTotal, int& yTotal,
                 int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, kTestCommand, kTestParameters, reply, timeout))
        return false;
    xTotal = ReplyWord(reply, kXLedTotalOffset);
    yTotal = ReplyWord(reply, kYLedTotalOffset);
    return true;
}

int GetUniqueID(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
                int timeout)
{
    return ReadAnnouncedBytes(channel, record, kUniqueId, buffer, size, timeout);
}

int GetUserKey(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
               int timeout)
{
    return ReadAnnouncedBytes(channel, record, kGetKey, buffer, size, timeout);
}

bool SetUserKeyInMemory(CommandChannel& channel, const _DeviceInfo& record,
                        const unsigned char* key, int length, int timeout)
{
    if (length > kUserKeyCapacity || !BufferArgumentsValid(key, length))
        return false;
    const std::size_t size = static_cast<std::size_t>(length);
    const CommandPacket request =
        BuildRequest(kKeyCommand, kSetKeyInMemory, static_cast<std::uint16_t>(length), key, size);
    return RunChange(channel, record, request, timeout);
}

bool ReloadMemoryUserKeyFromStorage(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, kKeyCommand, kReloadKey, timeout);
}

bool SaveMemoryUserKeyToStorage(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, kKeyCommand, kSaveKey, timeout);
}

bool DeviceRestart(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, kMaintenanceCommand, kRestart, timeout);
}

bool SetSignalInit(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, kSettingsCommand, kSignalInit, timeout);
}

bool SendData(CommandChannel& channel, const _DeviceInfo& record, const unsigned char* request,
              int requestLength, unsigned char* reply, int replyLength, int timeout)
{
    return SendCommand(channel, record, request, requestLength, reply, replyLength, timeout);
}

} // namespace kelvara
