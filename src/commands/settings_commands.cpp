/*
 * Reads and changes how a controller reports touches, through format slots, two data switches and
 * an eight-byte settings block. Internal helpers build the packets or fetch a reply; the public
 * functions send the packets or pick a byte or word from the reply. A settings write marks the
 * fields it leaves alone, while a format write for one slot first reads the other slot's format
 * and sends both. The width-data switch also sets a flag on the held transport, so it does not go
 * through RunChange like the other writes.
 */
#include "commands/settings_commands.h"

#include "commands/command_exchange.h"
#include "protocol/command_channel.h"

#include <array>
#include <optional>

namespace kelvara {

namespace {

constexpr std::size_t kSettingsBlockSize = 8;
// Bytes a settings write does not set stay 0xFF: the controller keeps
// those fields as they are.
constexpr std::uint8_t kSettingsUnchanged = 0xFF;

// The format reply carries one byte per slot.
constexpr std::uint8_t kFormatSlotCount = 2;

constexpr std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// An empty result stands for a failed query, a reply of another length or an unknown slot. That
// keeps failure apart from a format of 0, which the slot form of SetTouchFormat depends on. The
// length must be exactly 2, since the second slot's byte is otherwise not announced as part of the
// answer.
std::optional<std::uint8_t> ReadFormatSlot(CommandChannel& channel, const _DeviceInfo& record,
                                           int slot, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTouchFormat, reply, timeout) ||
        reply[kReplyLengthOffset] != kFormatSlotCount)
        return std::nullopt;
    if (slot == kSlot1)
        return reply[kReplyDataOffset];
    if (slot == kSlot2)
        return reply[kReplyDataOffset + 1];
    return std::nullopt;
}

CommandPacket FormatRequest(std::uint8_t slot1Format, std::uint8_t slot2Format)
{
    return MakeRequest(command::kSetTouchFormat, {slot1Format, slot2Format});
}

// Data bytes 0 and 1 of the slot forms of the raw-data and width-data
// switches. The controller reads both although dataLength says 1.
std::optional<std::array<std::uint8_t, 2>> SlotSwitchBytes(bool on, int slot)
{
    using Bytes = std::array<std::uint8_t, 2>;
    // The pair covers both slots, and for a single slot the other byte is the opposite one: slot 1
    // on gives 1, 0 and slot 1 off gives 0, 1, the same bytes as slot 2 on. No current state is
    // read first, unlike in the slot form of SetTouchFormat.
    switch (slot) {
    case kSlot1:
        return on ? Bytes{1, 0} : Bytes{0, 1};
    case kSlot2:
        return on ? Bytes{0, 1} : Bytes{1, 0};
    case kBothSlots:
        return on ? Bytes{1, 1} : Bytes{0, 0};
    default:
        return std::nullopt;
    }
}

CommandPacket SwitchRequest(CommandId command, bool on)
{
    return MakeRequest(command, {static_cast<std::uint8_t>(on ? 1 : 0)});
}

std::optional<CommandPacket> SlotSwitchRequest(CommandId command, bool on, int slot)
{
    const std::optional<std::array<std::uint8_t, 2>> bytes = SlotSwitchBytes(on, slot);
    if (!bytes)
        return std::nullopt;
    return BuildRequest(command, 1, bytes->data(), bytes->size());
}

// The decoder follows the held record's flag, so it changes with the
// request even when the controller stays silent.
bool SendWidthData(CommandChannel& channel, const _DeviceInfo& record, bool on,
                   const CommandPacket& request, int timeout)
{
    CommandReply reply;
    // The outcome is held back instead of returned at once, so that the flag below is set in
    // either case.
    const bool answered = Exchange(channel, record, request, reply, timeout);
    // Without a transport for the record the flag is skipped, and the result still depends on the
    // answer alone. The shared_ptr keeps the transport alive during the call.
    if (std::shared_ptr<HidDevice> transport = channel.FindTransport(record))
        transport->SetWidthData(on ? 1 : 0);
    return answered && IsAcknowledgement(request.Bytes(), reply.data());
}

bool WriteSettings(CommandChannel& channel, const _DeviceInfo& record,
                   const std::array<std::uint8_t, kSettingsBlockSize>& block, int timeout)
{
    const CommandPacket request = BuildRequest(command::kWriteSettings, kSettingsBlockSize,
                                               block.data(), block.size(), kSettingsUnchanged);
    return RunChange(channel, record, request, timeout);
}

std::optional<CommandReply> ReadSettings(CommandChannel& channel, const _DeviceInfo& record,
                                         int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kReadSettings, reply, timeout))
        return std::nullopt;
    return reply;
}

// The enum values double as offsets into the block, which starts at the first data byte:
// RightClickRange is 4 and is found at report byte 5 + 4 = 9. Renumbering the enum would move the
// fields for reads and writes alike.
constexpr std::size_t FieldOffset(SettingsField field)
{
    return kReplyDataOffset + static_cast<std::size_t>(field);
}

} // namespace

// Returns the first data byte without testing the reply's length, whereas the slot form insists on
// two bytes.
int GetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int timeout)
{
    CommandReply reply;
    if (!RunQuery(channel, record, command::kGetTouchFormat, reply, timeout))
        return 0;
    return reply[kReplyDataOffset];
}

int GetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int slot, int timeout)
{
    // A failed read and an unknown slot both become 0 here, the same result as a slot whose format
    // is 0.
    return ReadFormatSlot(channel, record, slot, timeout).value_or(0);
}

bool SetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int format, int timeout)
{
    return RunChange(channel, record, MakeRequest(command::kSetTouchFormat, {LowByte(format)}),
                     timeout);
}

bool SetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int slot, int format,
                    int timeout)
{
    // Both bytes start out as the new format, which is already complete for kBothSlots. For a
    // single slot, the other slot's byte is replaced below.
    std::uint8_t slot1 = LowByte(format);
    std::uint8_t slot2 = LowByte(format);
    if (slot == kSlot1 || slot == kSlot2) {
        const int other = slot == kSlot1 ? kSlot2 : kSlot1;
        // When slot 1 is being set, this reads slot 2 and the value ends up in slot2. Going on
        // without it would send the new format to both slots.
        const std::optional<std::uint8_t> kept = ReadFormatSlot(channel, record, other, timeout);
        if (!kept)
            return false;
        (slot == kSlot1 ? slot2 : slot1) = *kept;
    } else if (slot != kBothSlots) {
        return false;
    }
    return RunChange(channel, record, FormatRequest(slot1, slot2), timeout);
}

bool SetRawData(CommandChannel& channel, const _DeviceInfo& record, bool on, int timeout)
{
    return RunChange(channel, record, SwitchRequest(command::kRawDataSwitch, on), timeout);
}

bool SetRawData(CommandChannel& channel, const _DeviceInfo& record, bool on, int slot, int timeout)
{
    const std::optional<CommandPacket> request =
        SlotSwitchRequest(command::kRawDataSwitch, on, slot);
    // An unknown slot leaves request empty, and the && then skips both the dereference and the
    // sending.
    return request && RunChange(channel, record, *request, timeout);
}

bool SetTouchWidthData(CommandChannel& channel, const _DeviceInfo& record, bool on, int timeout)
{
    return SendWidthData(channel, record, on, SwitchRequest(command::kWidthDataSwitch, on),
                         timeout);
}

bool SetTouchWidthData(CommandChannel& channel, const _DeviceInfo& record, bool on, int slot,
                       int timeout)
{
    const std::optional<CommandPacket> request =
        SlotSwitchRequest(command::kWidthDataSwitch, on, slot);
    // For an unknown slot this also leaves the transport's width-data flag as it was.
    return request && SendWidthData(channel, record, on, *request, timeout);
}

// A value of 0xFF cannot be set this way, because it equals the mark for a field to be kept.
bool WriteSettingsByte(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                       std::uint8_t value, int timeout)
{
    std::array<std::uint8_t, kSettingsBlockSize> block;
    block.fill(kSettingsUnchanged);
    block[static_cast<std::size_t>(field)] = value;
    return WriteSettings(channel, record, block, timeout);
}

// The field needs two bytes inside the block, so offset 7 must not be passed: the second byte
// would fall behind the end. RightClickTime with 500, which is 0x01F4, gives the block FF FF F4 01
// FF FF FF FF.
bool WriteSettingsWord(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                       std::uint16_t value, int timeout)
{
    std::array<std::uint8_t, kSettingsBlockSize> block;
    block.fill(kSettingsUnchanged);
    const std::size_t offset = static_cast<std::size_t>(field);
    WriteLe16(block.data() + offset, value);
    return WriteSettings(channel, record, block, timeout);
}

std::uint8_t ReadSettingsByte(CommandChannel& channel, const _DeviceInfo& record,
                              SettingsField field, int timeout)
{
    const std::optional<CommandReply> reply = ReadSettings(channel, record, timeout);
    return reply ? (*reply)[FieldOffset(field)] : 0;
}

// RightClickTime comes from report bytes 7 and 8, matching block bytes 2 and 3 that
// WriteSettingsWord fills.
std::uint16_t ReadSettingsWord(CommandChannel& channel, const _DeviceInfo& record,
                               SettingsField field, int timeout)
{
    const std::optional<CommandReply> reply = ReadSettings(channel, record, timeout);
    return reply ? ReplyWord(*reply, FieldOffset(field)) : 0;
}

bool ReadSettingsSwitch(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                        int timeout)
{
    // A missing answer arrives here as 0 and therefore reads as off.
    return ReadSettingsByte(channel, record, field, timeout) == 1;
}

} // namespace kelvara
