/*
 * Reads a controller's identity, manages its user key and sends restart and signal-init requests.
 * QueryDeviceInformation alone writes to the record; the version it stores is the one that the
 * test-value decoder and the longer signal-data request check, so it belongs before them. The
 * other readers check the caller's buffer if there is one, run a query and take their result from
 * the reply. Key changes, restart and signal init end in RunChange, those without data by way of
 * RunPlainChange.
 */
#include "commands/identity_commands.h"

#include "commands/command_exchange.h"
#include "protocol/transaction.h"
#include "util/byte_order.h"

namespace kelvara {

namespace {

// Report bytes of the device-information answer's fields.
constexpr std::size_t kDeviceValueOffset = 8;
constexpr std::size_t kFirmwareVersionOffset = 22;

// Report bytes of values 2 and 3 of the test parameter list.
constexpr std::size_t kXLedTotalOffset = 10;
// Value i of the list is at report byte 6 + 2 * i, which gives 10 for value 2 and 12 for value 3.
// GetTestTotal reads the same list, so the offsets must agree with it.
constexpr std::size_t kYLedTotalOffset = 12;

// The buffer is checked before the query, so a bad one costs no exchange. size is only an upper
// limit: the result is smaller when the controller announces fewer bytes.
int ReadAnnouncedBytes(CommandChannel& channel, const _DeviceInfo& record, CommandId query,
                       unsigned char* buffer, int size, int timeout)
{
    if (!BufferArgumentsValid(buffer, size))
        return 0;
    CommandReply reply;
    if (!RunQuery(channel, record, query, reply, timeout))
        return 0;
    return CopyAnnouncedBytes(reply, buffer, size);
}

bool RunPlainChange(CommandChannel& channel, const _DeviceInfo& record, CommandId change,
                    int timeout)
{
    return RunChange(channel, record, MakeRequest(change), timeout);
}

} // namespace

bool QueryDeviceInformation(CommandChannel& channel, _DeviceInfo& record)
{
    CommandReply reply;
    // The header is tested here because the call uses Exchange directly, with a fixed timeout
    // instead of one from the caller. The record both selects the device and receives the result,
    // so it is written only after both tests have passed.
    if (!Exchange(channel, record, MakeRequest(command::kGetDeviceInformation), reply,
                  kDeviceInformationTimeout) ||
        !HasHeader(reply, command::kGetDeviceInformation.code,
                   QueryReplySubCommand(command::kGetDeviceInformation.sub)))
        return false;
    record.deviceValue = ReadLe32(reply.data() + kDeviceValueOffset);
    record.version = ReadLe16(reply.data() + kFirmwareVersionOffset);
    return true;
}

int GetMaxPointNumber(CommandChannel& channel, const _DeviceInfo& record)
{
    constexpr int kUnansweredMaxPoints = 32;
    CommandReply reply;
    // Only a failed exchange selects the fallback; a reported 0 is returned as 0.
    if (!Exchange(channel, record, MakeRequest(command::kGetMaxPoints), reply,
                  kShortCommandTimeout))
        return kUnansweredMaxPoints;
    return reply[kReplyDataOffset];
}

int GetProductModel(CommandChannel& channel, const _DeviceInfo& record, char* buffer, int size,
                    int timeout)
{
    if (!BufferArgumentsValid(buffer, size))
        return 0;
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetProductModel, reply, timeout))
        return 0;
    // The text and its terminator must fit, or nothing is copied.
    const int length = static_cast<int>(AnnouncedLength(reply));
    // Equality fails too, because the terminator needs a byte: with a size of 16, 15 characters
    // fit and 16 do not. An empty text passes and leaves just the terminator, again with 0 as the
    // result.
    if (length >= size)
        return 0;
    const int copied = CopyAnnouncedBytes(reply, reinterpret_cast<unsigned char*>(buffer), length);
    // copied is at most length, and length is below size, so the terminator lands inside the
    // buffer.
    buffer[copied] = '\0';
    return copied;
}

// A result of 0 can be a failed query or a reported total of 0; GetLedTotal keeps the two apart
// through its bool.
int GetXLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTestParameters, reply, timeout))
        return 0;
    return ReplyWord(reply, kXLedTotalOffset);
}

int GetYLedTotal(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTestParameters, reply, timeout))
        return 0;
    return ReplyWord(reply, kYLedTotalOffset);
}

// One query serves both totals, so they come from the same reply; the two single getters would
// need an exchange each.
bool GetLedTotal(CommandChannel& channel, const _DeviceInfo& record, int& xTotal, int& yTotal,
                 int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTestParameters, reply, timeout))
        return false;
    xTotal = ReplyWord(reply, kXLedTotalOffset);
    yTotal = ReplyWord(reply, kYLedTotalOffset);
    return true;
}

int GetUniqueID(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
                int timeout)
{
    return ReadAnnouncedBytes(channel, record, command::kGetUniqueId, buffer, size, timeout);
}

int GetUserKey(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer, int size,
               int timeout)
{
    return ReadAnnouncedBytes(channel, record, command::kGetKey, buffer, size, timeout);
}

bool SetUserKeyInMemory(CommandChannel& channel, const _DeviceInfo& record,
                        const unsigned char* key, int length, int timeout)
{
    // The limit is tested before the casts below, and a key of 57 bytes fails with nothing sent.
    // The accepted length is then used both as the announced data length and as the number of key
    // bytes handed to BuildRequest.
    if (length > kUserKeyCapacity || !BufferArgumentsValid(key, length))
        return false;
    const std::size_t size = static_cast<std::size_t>(length);
    const CommandPacket request =
        BuildRequest(command::kSetKeyInMemory, static_cast<std::uint16_t>(length), key, size);
    return RunChange(channel, record, request, timeout);
}

bool ReloadMemoryUserKeyFromStorage(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, command::kReloadKey, timeout);
}

// Takes no key, as the controller saves the one in its working memory. To store a new key,
// SetUserKeyInMemory has to succeed first.
bool SaveMemoryUserKeyToStorage(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, command::kSaveKey, timeout);
}

bool DeviceRestart(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, command::kRestart, timeout);
}

bool SetSignalInit(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    return RunPlainChange(channel, record, command::kSignalInit, timeout);
}

// No argument is tested at this level; SendCommand gets them as given and its result is returned
// as it is.
bool SendData(CommandChannel& channel, const _DeviceInfo& record, const unsigned char* request,
              int requestLength, unsigned char* reply, int replyLength, int timeout)
{
    return SendCommand(channel, record, request, requestLength, reply, replyLength, timeout);
}

} // namespace kelvara
