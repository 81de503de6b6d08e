/*
 * Turns test and service calls into request packets and decodes the replies into the caller's
 * structs or buffers. Readings go through RunQuery and the two setters through RunChange; a failed
 * query stores no readings of its own. GetTotalTestValue calls GetAllTestValue for three types,
 * and that calls GetTestValue twice, so a complete total read takes six queries. The record's
 * version picks the layout of the test values and decides whether the longer signal-data form may
 * be sent, so it has to be filled in before those calls. No state is kept here between calls.
 */
#include "commands/factory_test_commands.h"

#include "commands/command_exchange.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvara {

namespace {

// Test parameter list: 16-bit values from report byte 6; 29 fit a packet.
constexpr std::size_t kParameterValuesOffset = 6;
constexpr std::size_t kParameterValuesPerPacket = (kCommandPacketSize - kParameterValuesOffset) / 2;
// The loop in GetTestTotal is bounded by the packet alone, so values[] must have room for
// everything a packet can hold.
static_assert(kParameterValuesPerPacket <= KELVARA_TEST_VALUE_CAPACITY);
// RawTestType, StoredTestType and StoreTestType copy sizeof(int) bytes from or to a TEST_TYPE,
// which would overrun it if the enum were narrower.
static_assert(sizeof(TEST_TYPE) == sizeof(int));

// Signal-data chunk: the echo of selector and start in data bytes 0-2,
// the chunk's size in data byte 3, the bytes from report byte 9.
constexpr std::size_t kSignalEchoSize = 3;
constexpr std::size_t kSignalCountOffset = kReplyDataOffset + kSignalEchoSize;
constexpr std::size_t kSignalBytesOffset = kSignalCountOffset + 1;
constexpr std::size_t kSignalBytesPerPacket = kCommandPacketSize - kSignalBytesOffset;

// The array's size in bytes, used as the memcpy length in GetEdgeADC so that the copy fills the
// array exactly.
constexpr std::size_t kEdgeReadingCount = sizeof(_EdgeADCData::adc);

// Firmware version ranges of the test-value layouts. In the first version
// of each new-layout range both groups share the first group's bytes.
struct VersionRange {
    std::uint16_t first;
    std::uint16_t last;
};
constexpr std::array<VersionRange, 2> kNewLayoutVersions = {{{0x3320, 0x3FFF}, {0x4320, 0x6FFF}}};
// Each range starts one version later than in the table above: 0x3320 has the new layout with
// group B copied from group A, while 0x3321 reads group B from bytes of its own. Versions 0x4000
// to 0x431F are in neither table and get the old layout.
constexpr std::array<VersionRange, 2> kOwnGroupBVersions = {{{0x3321, 0x3FFF}, {0x4321, 0x6FFF}}};
// The old layout reports three bytes in units of 8.
constexpr int kOldLayoutScale = 8;

// Both ends are inclusive, so 0x3FFF matches the first range of either table and 0x4000 does not.
template <std::size_t N>
bool InRanges(std::uint16_t version, const std::array<VersionRange, N>& ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [version](const VersionRange& range) {
        return version >= range.first && version <= range.last;
    });
}

std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Packs selector, start and count into five data bytes, low byte first. Only the low 16 bits of
// start and count travel: a start of 0x1234 goes out as 0x34, 0x12. The first three bytes are
// compared with the reply's echo, so their order must not change. dataLength is just the announced
// length; the five bytes are handed over whatever it says.
CommandPacket SignalRequest(std::uint16_t dataLength, int selector, unsigned int start, int count)
{
    const std::array<std::uint8_t, 5> data = {
        LowByte(selector),
        static_cast<std::uint8_t>(start & 0xFF),
        static_cast<std::uint8_t>((start >> 8) & 0xFF),
        LowByte(count),
        LowByte(count >> 8),
    };
    return BuildRequest(command::kGetSignalData, dataLength, data.data(), data.size());
}

int CopySignalBytes(const CommandReply& reply, unsigned char* buffer, int count)
{
    // The smallest of three limits wins: the chunk size the reply states, the room in a packet and
    // the caller's count. A stated size of 40 with a count of 16 copies 16 bytes. A negative count
    // must be ruled out before this point, since the cast would turn it into a huge size and the
    // caller's limit would no longer hold.
    const std::size_t copied = std::min({static_cast<std::size_t>(reply[kSignalCountOffset]),
                                         kSignalBytesPerPacket, static_cast<std::size_t>(count)});
    if (copied > 0)
        std::memcpy(buffer, reply.data() + kSignalBytesOffset, copied);
    return static_cast<int>(copied);
}

// A test type field is an int to a C caller, which may store any value;
// a C++ TEST_TYPE holds only 0..3, so the field is read and written as an
// int.
int StoredTestType(const _TestValue& value)
{
    int type = 0;
    std::memcpy(&type, &value.testType, sizeof type);
    return type;
}

void StoreTestType(_TestValue& value, int type)
{
    std::memcpy(&value.testType, &type, sizeof type);
}

// Group A has two words and a byte at 9 to 13, group B the same at 14 to 18. Elements 4 and 5 of
// both groups come from the shared words at 19 and 21. Elements 6 and 7 come from 23 and 25 for
// group A and from 27 and 29 for group B. Element 3 has no source in the reply and is set to 0 so
// that no earlier value stays there.
void FillNewLayout(const CommandReply& reply, std::uint16_t version, _TestValue& value)
{
    value.groupA[0] = ReplyWord(reply, 9);
    value.groupA[1] = ReplyWord(reply, 11);
    value.groupA[2] = reply[13];
    value.groupA[3] = 0;
    value.groupA[4] = ReplyWord(reply, 19);
    value.groupA[5] = ReplyWord(reply, 21);
    value.groupA[6] = ReplyWord(reply, 23);
    value.groupA[7] = ReplyWord(reply, 25);
    // This has to follow the last groupA assignment, because group B is copied from the finished
    // group A.
    if (!InRanges(version, kOwnGroupBVersions)) {
        std::memcpy(value.groupB, value.groupA, sizeof(value.groupB));
        return;
    }
    value.groupB[0] = ReplyWord(reply, 14);
    value.groupB[1] = ReplyWord(reply, 16);
    value.groupB[2] = reply[18];
    value.groupB[3] = 0;
    value.groupB[4] = ReplyWord(reply, 19);
    value.groupB[5] = ReplyWord(reply, 21);
    value.groupB[6] = ReplyWord(reply, 27);
    value.groupB[7] = ReplyWord(reply, 29);
}

// Only elements 0 to 2 are reported, so the group is cleared first and the rest stays 0. A report
// byte of 25 is stored as 200; the largest possible result is 255 * 8 = 2040.
void FillOldLayout(const CommandReply& reply, _TestValue& value)
{
    std::fill(std::begin(value.groupA), std::end(value.groupA), 0);
    for (std::size_t i = 0; i < 3; ++i)
        value.groupA[i] = reply[9 + i] * kOldLayoutScale;
    std::memcpy(value.groupB, value.groupA, sizeof(value.groupB));
}

} // namespace

// Takes a reference and copies the bytes, so that an out-of-range value is not loaded as a
// TEST_TYPE on the way.
int RawTestType(const TEST_TYPE& type)
{
    int raw = 0;
    std::memcpy(&raw, &type, sizeof raw);
    return raw;
}

std::uint8_t TestTypeCode(int type)
{
    switch (type) {
    case TEST_TYPE_0:
        return 0;
    case TEST_TYPE_2:
        return 2;
    // TEST_TYPE_1 has no case of its own and shares this path with values such as 7 or -1.
    default:
        return 1;
    }
}

bool GetTestTotal(CommandChannel& channel, const _DeviceInfo& record, _TestDataParam* param,
                  int timeout)
{
    if (param == nullptr)
        return false;
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTestParameters, reply, timeout))
        return false;
    // A reply carries at most 29 values. A controller that claims more gets
    // its count cut to what the reply holds, so that valueCount always
    // tells how many entries of values[] are filled.
    const std::size_t readable =
        std::min<std::size_t>(reply[kReplyDataOffset], kParameterValuesPerPacket);
    param->valueCount = static_cast<std::uint32_t>(readable);
    // The length byte is handed on as reported, without the cut applied to valueCount.
    param->replyDataLength = reply[kReplyLengthOffset];
    // Value i sits at report byte 6 + 2 * i, so value 2 is at byte 10. Entries from valueCount
    // onwards keep what the caller had in them.
    for (std::size_t i = 0; i < readable; ++i)
        param->values[i] = ReplyWord(reply, kParameterValuesOffset + 2 * i);
    return true;
}

int GetTestSignalData(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer,
                      int selector, unsigned int start, int count, int timeout)
{
    if (!BufferArgumentsValid(buffer, count))
        return 0;
    const CommandPacket request = SignalRequest(5, selector, start, count);
    CommandReply reply;
    // The echo is compared only after the query succeeded, as there is no reply to compare before
    // that. It ties the chunk to this selector and start. A mismatch gives 0, the same result as a
    // failed query or an empty chunk.
    if (!RunQuery(channel, record, request, reply, timeout) ||
        std::memcmp(reply.data() + kReplyDataOffset, request.data, kSignalEchoSize) != 0)
        return 0;
    return CopySignalBytes(reply, buffer, count);
}

int GetTestSignalData(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer,
                      int lengthLow, int lengthHigh, int selector, int start, int count,
                      int timeout)
{
    if (record.version < kSignalLengthFirmware || !BufferArgumentsValid(buffer, count))
        return 0;
    // Joins the low bytes of the two arguments into one 16-bit length: 0x05 and 0x01 give 0x0105.
    const auto dataLength =
        static_cast<std::uint16_t>(LowByte(lengthLow) | LowByte(lengthHigh) << 8);
    const CommandPacket request =
        SignalRequest(dataLength, selector, static_cast<unsigned int>(start), count);
    CommandReply reply;
    if (!RunQuery(channel, record, request, reply, timeout))
        return 0;
    return CopySignalBytes(reply, buffer, count);
}

bool GetEdgeADC(CommandChannel& channel, const _DeviceInfo& record, _EdgeADCData* param,
                int timeout)
{
    if (param == nullptr)
        return false;
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetEdgeReadings, reply, timeout))
        return false;
    std::memcpy(param->adc, reply.data() + kReplyDataOffset, kEdgeReadingCount);
    return true;
}

// testType and flag are inputs that must be set before the call; value0, value1 and both groups
// are outputs.
bool GetTestValue(CommandChannel& channel, const _DeviceInfo& record, _TestValue* param,
                  int timeout)
{
    if (param == nullptr)
        return false;
    const CommandPacket request =
        MakeRequest(command::kGetTestValues, {TestTypeCode(StoredTestType(*param)),
                                              static_cast<std::uint8_t>(param->flag ? 1 : 0)});
    CommandReply reply;
    if (!RunQuery(channel, record, request, reply, timeout))
        return false;
    // These two words take report bytes 5 to 8, which is why both layouts begin at byte 9.
    param->value0 = ReplyWord(reply, kReplyDataOffset);
    param->value1 = ReplyWord(reply, kReplyDataOffset + 2);
    if (InRanges(record.version, kNewLayoutVersions))
        FillNewLayout(reply, record.version, *param);
    else
        FillOldLayout(reply, *param);
    return true;
}

// Type and flag are stored in the caller's struct before each query because GetTestValue reads
// them from there. They stay changed when that query fails, and `first` keeps its new readings
// when only the second query fails. Each query is given the full timeout.
bool GetAllTestValue(CommandChannel& channel, const _DeviceInfo& record, _AllTestValue* param,
                     int type, int timeout)
{
    if (param == nullptr)
        return false;
    StoreTestType(param->first, type);
    param->first.flag = true;
    if (!GetTestValue(channel, record, &param->first, timeout))
        return false;
    StoreTestType(param->second, type);
    param->second.flag = false;
    return GetTestValue(channel, record, &param->second, timeout);
}

// Types read before a failure keep their new readings, so after false the struct may be partly
// updated.
bool GetTotalTestValue(CommandChannel& channel, const _DeviceInfo& record, _TotalTestValue* param,
                       int timeout)
{
    if (param == nullptr)
        return false;
    return GetAllTestValue(channel, record, &param->type0, TEST_TYPE_0, timeout) &&
           GetAllTestValue(channel, record, &param->type1, TEST_TYPE_1, timeout) &&
           GetAllTestValue(channel, record, &param->type2, TEST_TYPE_2, timeout);
}

// The wire order differs from the parameter order: both flags, the type code, wordValue with its
// low byte first, and byteValue last. A wordValue of 0x0123 is sent as 0x23, 0x01.
bool SetAGCValue(CommandChannel& channel, const _DeviceInfo& record, std::uint8_t byteValue,
                 bool firstFlag, bool secondFlag, int type, std::uint16_t wordValue, int timeout)
{
    const CommandPacket request = MakeRequest(
        command::kSetGain, {static_cast<std::uint8_t>(firstFlag ? 1 : 0),
                            static_cast<std::uint8_t>(secondFlag ? 1 : 0), TestTypeCode(type),
                            static_cast<std::uint8_t>(wordValue & 0xFF),
                            static_cast<std::uint8_t>(wordValue >> 8), byteValue});
    return RunChange(channel, record, request, timeout);
}

bool SetTonEnable(CommandChannel& channel, const _DeviceInfo& record, bool enable, int timeout)
{
    const CommandPacket request =
        MakeRequest(command::kSetTon, {static_cast<std::uint8_t>(enable ? 1 : 0)});
    return RunChange(channel, record, request, timeout);
}

// False means switched off, no valid answer or a byte other than 1; the result does not tell these
// apart.
bool GetTonEnable(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    return RunQuery(channel, record, command::kGetTon, reply, timeout) &&
           reply[kReplyDataOffset] == 1;
}

} // namespace kelvara
