// Test and diagnostics commands of the virtual controller.
#include "firmware.h"

#include <algorithm>
#include <array>

namespace kelvara::sim::firmware {

namespace {

// One data byte holds the count and each parameter takes two: (59 - 1) / 2 = 29.
constexpr std::size_t kMaxTestParameters = (kDataCapacity - 1) / 2; // 29
// Nine bytes come before the signal: five of header, then the selector, two of start and one of
// length.
constexpr std::size_t kMaxSignalChunk = kPacketSize - 9;            // 55
constexpr std::size_t kTestTypeCount = 3;

Report Ack(const Request& request)
{
    return Acknowledgement(request.Command(), request.SubCommand());
}

std::optional<Report> TestParameters(ControllerState& state, const Request& request)
{
    // With 40 stored parameters the answer carries the first 29, its count byte says 29 and its
    // data length is 1 + 2 * 29 = 59.
    const std::size_t count = std::min(state.testParameters.size(), kMaxTestParameters);
    Report reply = QueryReply(request, 1 + 2 * count);
    reply[kDataOffset] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i)
        PutLe16(reply, kDataOffset + 1 + 2 * i, state.testParameters[i]);
    return reply;
}

// Gives the smallest of what was asked, what fits in a packet and what is left. For a signal of
// 100 bytes, start 80 and 55 asked, that is 20.
std::size_t ChunkLength(const std::vector<std::uint8_t>* signal, std::size_t start,
                        std::size_t asked)
{
    // A start at or past the end has to leave here, or the unsigned subtraction below would wrap
    // to a huge length.
    if (signal == nullptr || start >= signal->size())
        return 0;
    return std::min({asked, kMaxSignalChunk, signal->size() - start});
}

// The request holds a selector, a 16-bit start and a 16-bit count. A long signal is read in
// several requests: 120 bytes come as 55, 55 and 10 from starts 0, 55 and 110, and start 120 gives
// length 0. An unknown selector is answered with length 0 too, not with silence.
std::optional<Report> SignalChunk(ControllerState& state, const Request& request)
{
    const std::uint8_t selector = request.Data(0);
    const std::uint16_t start = request.DataLe16(1);
    // A lookup with find leaves the map as it is; operator[] would add an empty signal for each
    // unknown selector.
    const auto found = state.signalData.find(selector);
    const std::vector<std::uint8_t>* signal =
        found == state.signalData.end() ? nullptr : &found->second;
    const std::size_t length = ChunkLength(signal, start, request.DataLe16(3));

    Report reply = QueryReply(request, 4 + length);
    reply[kDataOffset] = selector;
    PutLe16(reply, kDataOffset + 1, start);
    reply[kDataOffset + 3] = static_cast<std::uint8_t>(length);
    // The pointer is null for an unknown selector, and a length above 0 proves that it is not.
    if (length > 0)
        std::copy_n(signal->begin() + start, length, reply.begin() + 9);
    return reply;
}

std::optional<Report> SetGain(ControllerState& state, const Request& request)
{
    for (std::size_t i = 0; i < state.gain.size(); ++i)
        state.gain[i] = request.Data(i);
    return Ack(request);
}

std::optional<Report> EdgeReadings(ControllerState& state, const Request& request)
{
    // The readings are copied without a cut, so there may be at most kDataCapacity of them;
    // QueryReply caps just the length field.
    Report reply = QueryReply(request, state.edgeReadings.size());
    std::copy(state.edgeReadings.begin(), state.edgeReadings.end(), reply.begin() + kDataOffset);
    return reply;
}

// The two ranges leave a gap: 0x3320 and 0x4320 use the new layout, but 0x4000 to 0x431F, and
// 0x7000 up, use the old one.
bool SendsNewLayout(std::uint16_t version)
{
    return (version >= 0x3320 && version <= 0x3FFF) || (version >= 0x4320 && version <= 0x6FFF);
}

std::uint8_t LowByte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Fills packet bytes 9 to 30, after the two values that TestValues puts at 5 to 8. The third
// reading of each group is sent as its low byte alone, so 0x0123 goes out as 0x23.
void PutNewLayout(Report& reply, const TestValueReading& reading)
{
    const auto& a = reading.groupA;
    const auto& b = reading.groupB;
    PutLe16(reply, 9, a[0]);
    PutLe16(reply, 11, a[1]);
    reply[13] = LowByte(a[2]);
    PutLe16(reply, 14, b[0]);
    PutLe16(reply, 16, b[1]);
    reply[18] = LowByte(b[2]);
    PutLe16(reply, 19, a[4]);
    PutLe16(reply, 21, a[5]);
    PutLe16(reply, 23, a[6]);
    PutLe16(reply, 25, a[7]);
    PutLe16(reply, 27, b[6]);
    PutLe16(reply, 29, b[7]);
}

// Older firmware reports the first three readings in units of 8.
void PutOldLayout(Report& reply, const TestValueReading& reading)
{
    // A reading of 1000 is sent as 125; from 2040 on the byte stays at 255 instead of wrapping.
    for (std::size_t i = 0; i < 3; ++i)
        reply[9 + i] = static_cast<std::uint8_t>(std::min(reading.groupA[i] / 8, 0xFF));
}

std::optional<Report> TestValues(ControllerState& state, const Request& request)
{
    const std::uint8_t typeCode = request.Data(0);
    // Tested before the code is used as an index into the readings; an unknown type gets no
    // answer.
    if (typeCode >= kTestTypeCount)
        return std::nullopt;
    // Any second byte other than 0 picks the second reading of the type.
    const TestValueReading& reading = state.testValues[typeCode][request.Data(1) != 0 ? 1 : 0];
    const bool newLayout = SendsNewLayout(state.firmwareVersion);

    // 26 data bytes reach packet byte 30, the end of the new layout; 7 are two words and three
    // single bytes.
    Report reply = QueryReply(request, newLayout ? 26 : 7);
    PutLe16(reply, kDataOffset, reading.value0);
    PutLe16(reply, kDataOffset + 2, reading.value1);
    if (newLayout)
        PutNewLayout(reply, reading);
    else
        PutOldLayout(reply, reading);
    return reply;
}

std::optional<Report> SetTon(ControllerState& state, const Request& request)
{
    // Exactly 1 switches it on; 0 and values such as 2 switch it off.
    state.tonEnabled = request.Data(0) == 1;
    return Ack(request);
}

std::optional<Report> GetTon(ControllerState& state, const Request& request)
{
    Report reply = QueryReply(request, 1);
    reply[kDataOffset] = state.tonEnabled ? 1 : 0;
    return reply;
}

constexpr std::array kTestCommands = {
    CommandEntry{0xA5, 0x00, TestParameters}, CommandEntry{0xA5, 0x01, SignalChunk},
    CommandEntry{0xA8, 0x04, SetGain},        CommandEntry{0xA8, 0x05, EdgeReadings},
    CommandEntry{0xA8, 0x06, TestValues},     CommandEntry{0xA8, 0x08, SetTon},
    CommandEntry{0xA8, 0x09, GetTon},
};

} // namespace

std::span<const CommandEntry> TestCommands() { return kTestCommands; }

} // namespace kelvara::sim::firmware
