// Device, settings and identity commands of the virtual controller.
#include "firmware.h"

#include <algorithm>
#include <array>

namespace kelvara::sim::firmware {

namespace {

// What a setting write leaves alone.
constexpr std::uint8_t kKeepByte = 0xFF;
constexpr std::uint16_t kKeepWord = 0xFFFF;
// Below the 59 data bytes of a packet, so a key that SetUserKey accepts lies wholly inside its
// request and GetUserKey can send it back uncut.
constexpr std::size_t kUserKeyCapacity = 56;

Report Ack(const Request& request)
{
    return Acknowledgement(request.Command(), request.SubCommand());
}

// byte 3 = n, n bytes from byte 5, cut to one packet.
Report CountedBytesReply(const Request& request, const std::vector<std::uint8_t>& bytes)
{
    // 70 stored bytes give an answer of 59, and the length field says 59 too, so the answer itself
    // shows no sign of the cut.
    const std::size_t count = std::min(bytes.size(), kDataCapacity);
    Report reply = QueryReply(request, count);
    std::copy_n(bytes.begin(), count, reply.begin() + kDataOffset);
    return reply;
}

std::optional<Report> MaxPoints(ControllerState& state, const Request& request)
{
    Report reply = QueryReply(request, 1);
    reply[kDataOffset] = state.maxPoints;
    return reply;
}

std::optional<Report> SetTouchFormat(ControllerState& state, const Request& request)
{
    // The length the request declares picks the case: one data byte 02 sets both entries to 2,
    // while two bytes 02 01 set them to 2 and 1.
    if (request.DataLength() >= 2)
        state.touchFormat = {request.Data(0), request.Data(1)};
    else
        state.touchFormat = {request.Data(0), request.Data(0)};
    return Ack(request);
}

std::optional<Report> GetTouchFormat(ControllerState& state, const Request& request)
{
    Report reply = QueryReply(request, 2);
    reply[kDataOffset] = state.touchFormat[0];
    reply[kDataOffset + 1] = state.touchFormat[1];
    return reply;
}

std::optional<Report> SetRawData(ControllerState& state, const Request& request)
{
    // The declared length plays no part here; a byte the written report did not reach reads as 0
    // and is stored as such.
    state.rawData = {request.Data(0), request.Data(1)};
    return Ack(request);
}

std::optional<Report> SetWidthData(ControllerState& state, const Request& request)
{
    state.widthData = {request.Data(0), request.Data(1)};
    return Ack(request);
}

std::optional<Report> GetWidthData(ControllerState& state, const Request& request)
{
    // The first five data bytes stay 0 from QueryReply. The sixth is a flag made from the first
    // stored byte: 1 gives 1, and any other value, such as 2, reads back as 0.
    Report reply = QueryReply(request, 6);
    reply[kDataOffset + 5] = state.widthData[0] == 1 ? 1 : 0;
    return reply;
}

// 0xFF is the mark for "leave as it is", so this path cannot store 0xFF in a field.
void KeepUnlessMarked(std::uint8_t& field, std::uint8_t value)
{
    if (value != kKeepByte)
        field = value;
}

// The data bytes sit at the same offsets as in ReadSettings; keep the two in step. Data of FF FF
// 2C 01 FF FF FF FF changes just rightClickTime, to 0x012C = 300. Bytes missing from the request
// read as 0, which is a value to store and not a mark to keep.
std::optional<Report> WriteSettings(ControllerState& state, const Request& request)
{
    ControllerSettings& settings = state.settings;
    KeepUnlessMarked(settings.allEnable, request.Data(0));
    KeepUnlessMarked(settings.rightClickEnable, request.Data(1));
    // Both bytes must be FF to keep the time; 0x00FF is an ordinary 255.
    if (request.DataLe16(2) != kKeepWord)
        settings.rightClickTime = request.DataLe16(2);
    KeepUnlessMarked(settings.rightClickRange, request.Data(4));
    KeepUnlessMarked(settings.wheelEnable, request.Data(5));
    KeepUnlessMarked(settings.wheelSensitivity, request.Data(6));
    KeepUnlessMarked(settings.dragEnable, request.Data(7));
    return Ack(request);
}

std::optional<Report> ReadSettings(ControllerState& state, const Request& request)
{
    const ControllerSettings& settings = state.settings;
    Report reply = QueryReply(request, 8);
    reply[kDataOffset] = settings.allEnable;
    reply[kDataOffset + 1] = settings.rightClickEnable;
    PutLe16(reply, kDataOffset + 2, settings.rightClickTime);
    reply[kDataOffset + 4] = settings.rightClickRange;
    reply[kDataOffset + 5] = settings.wheelEnable;
    reply[kDataOffset + 6] = settings.wheelSensitivity;
    reply[kDataOffset + 7] = settings.dragEnable;
    return reply;
}

std::optional<Report> SignalInit(ControllerState& state, const Request& request)
{
    ++state.signalInitCount;
    return Ack(request);
}

std::optional<Report> DeviceInformation(ControllerState& state, const Request& request)
{
    // 19 data bytes cover packet bytes 5 to 23. The offsets below count from the start of the
    // packet, not of the data: the 32-bit value fills bytes 8 to 11 and the version bytes 22 and
    // 23, the last two of the answer.
    Report reply = QueryReply(request, 19);
    PutLe32(reply, 8, state.deviceValue);
    PutLe16(reply, 22, state.firmwareVersion);
    return reply;
}

std::optional<Report> ProductModel(ControllerState& state, const Request& request)
{
    const std::vector<std::uint8_t> text(state.productModel.begin(), state.productModel.end());
    return CountedBytesReply(request, text);
}

std::optional<Report> Restart(ControllerState& state, const Request& request)
{
    ++state.restartCount;
    // The working key falls back to the stored one, so a key that was set but not saved is gone
    // after a restart.
    state.userKeyMemory = state.userKeyStorage;
    return Ack(request);
}

std::optional<Report> UniqueId(ControllerState& state, const Request& request)
{
    return CountedBytesReply(request, state.uniqueId);
}

// Changes the working copy alone. SaveUserKey copies it to storage, while ReloadUserKey and
// Restart overwrite it from storage.
std::optional<Report> SetUserKey(ControllerState& state, const Request& request)
{
    const std::size_t length = request.DataLength();
    // The length comes from the header and can be as high as 65535. A key over the capacity gets
    // no answer and leaves the old key untouched, which is why this test stands before the resize.
    // Length 0 is accepted and empties the key.
    if (length > kUserKeyCapacity)
        return std::nullopt;
    state.userKeyMemory.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        state.userKeyMemory[i] = request.Data(i);
    return Ack(request);
}

std::optional<Report> ReloadUserKey(ControllerState& state, const Request& request)
{
    state.userKeyMemory = state.userKeyStorage;
    return Ack(request);
}

std::optional<Report> SaveUserKey(ControllerState& state, const Request& request)
{
    state.userKeyStorage = state.userKeyMemory;
    return Ack(request);
}

std::optional<Report> GetUserKey(ControllerState& state, const Request& request)
{
    return CountedBytesReply(request, state.userKeyMemory);
}

// FindHandler takes the first row that matches, so each pair should appear once. Command 0xA8 is
// split between this table, with sub-command 0x00, and the test table, with 0x04 and up; a pair
// added here would hide the same pair there.
constexpr std::array kGeneralCommands = {
    CommandEntry{0x08, 0x00, MaxPoints},     CommandEntry{0x30, 0x00, SetTouchFormat},
    CommandEntry{0x30, 0x01, SetRawData},    CommandEntry{0x30, 0x04, GetTouchFormat},
    CommandEntry{0x30, 0x06, SetWidthData},  CommandEntry{0x30, 0x11, GetWidthData},
    CommandEntry{0xA2, 0x00, WriteSettings}, CommandEntry{0xA2, 0x01, ReadSettings},
    CommandEntry{0xA2, 0x09, SignalInit},    CommandEntry{0xA3, 0x00, DeviceInformation},
    CommandEntry{0xA3, 0x01, ProductModel},  CommandEntry{0xA8, 0x00, Restart},
    CommandEntry{0xA9, 0x00, UniqueId},      CommandEntry{0xA9, 0x01, SetUserKey},
    CommandEntry{0xA9, 0x02, ReloadUserKey}, CommandEntry{0xA9, 0x03, SaveUserKey},
    CommandEntry{0xA9, 0x04, GetUserKey},
};

} // namespace

std::span<const CommandEntry> GeneralCommands() { return kGeneralCommands; }

} // namespace kelvara::sim::firmware
