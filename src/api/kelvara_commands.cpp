// The command members of Kelvara: each runs its command on the one manager.
#include "api/library_state.h"
#include "commands/identity_commands.h"
#include "commands/settings_commands.h"
#include "protocol/transaction.h"

using kelvara::facadeManager;
using kelvara::kShortCommandTimeout;
using kelvara::SettingsField;

namespace {

// Needs no null test as long as a Kelvara object exists: the default constructor stores
// facadeManager and the copy constructor delegates to it, so the pointer is set before a member
// can run.
kelvara::CommandChannel& Channel()
{
    return facadeManager.load(std::memory_order_acquire)->Commands();
}

} // namespace

// The command is written with its namespace throughout these members, because the plain name would
// find the member overloads first.
int Kelvara::GetTouchFormat(_DeviceInfo record, int timeout)
{
    return kelvara::GetTouchFormat(Channel(), record, timeout);
}

// Overloads differ only in the number of ints. GetTouchFormat(record, 1, 100) passes 1 as the slot
// and 100 as the time-out, while GetTouchFormat(record, 100) passes only a time-out.
int Kelvara::GetTouchFormat(_DeviceInfo record, int slot, int timeout)
{
    return kelvara::GetTouchFormat(Channel(), record, slot, timeout);
}

// With two ints the first is the format, not a slot as in GetTouchFormat. SetTouchFormat(record,
// 2, 100) sends format 2 with time-out 100.
bool Kelvara::SetTouchFormat(_DeviceInfo record, int format, int timeout)
{
    return kelvara::SetTouchFormat(Channel(), record, format, timeout);
}

// The slot comes before the format. SetTouchFormat(record, 2, 3, 100) passes slot 2, format 3 and
// time-out 100, so leaving out one argument still compiles but turns the slot into the format.
bool Kelvara::SetTouchFormat(_DeviceInfo record, int slot, int format, int timeout)
{
    return kelvara::SetTouchFormat(Channel(), record, slot, format, timeout);
}

// The one-int touch and mode commands always wait the short time-out.
bool Kelvara::EnableTouch(_DeviceInfo record, int)
{
    return SetTouchFormat(record, kelvara::kTouchFormatEnabled, kShortCommandTimeout);
}

// Here the time-out counts: EnableTouch(record, 0, 500) waits with 500, whereas
// EnableTouch(record, 500) above ignores its 500. The other touch and mode pairs follow the same
// split.
bool Kelvara::EnableTouch(_DeviceInfo record, int slot, int timeout)
{
    return SetTouchFormat(record, slot, kelvara::kTouchFormatEnabled, timeout);
}

bool Kelvara::DisableTouch(_DeviceInfo record, int)
{
    return SetTouchFormat(record, kelvara::kTouchFormatDisabled, kShortCommandTimeout);
}

bool Kelvara::DisableTouch(_DeviceInfo record, int slot, int timeout)
{
    return SetTouchFormat(record, slot, kelvara::kTouchFormatDisabled, timeout);
}

// Ends in the same SetTouchFormat as EnableTouch and DisableTouch; only the format constant
// differs. These calls all write one setting, so the last one made decides the format.
bool Kelvara::SetSingleTouchMode(_DeviceInfo record, int)
{
    return SetTouchFormat(record, kelvara::kTouchFormatSingleTouch, kShortCommandTimeout);
}

bool Kelvara::SetSingleTouchMode(_DeviceInfo record, int slot, int timeout)
{
    return SetTouchFormat(record, slot, kelvara::kTouchFormatSingleTouch, timeout);
}

// Mouse mode is single-touch mode under its other name.
bool Kelvara::SetMouseMode(_DeviceInfo record, int unused)
{
    return SetSingleTouchMode(record, unused);
}

// Keeps the slot and the caller's time-out, since the three-argument SetSingleTouchMode it
// forwards to uses both.
bool Kelvara::SetMouseMode(_DeviceInfo record, int slot, int timeout)
{
    return SetSingleTouchMode(record, slot, timeout);
}

bool Kelvara::SetMultiTouchMode(_DeviceInfo record, int)
{
    return SetTouchFormat(record, kelvara::kTouchFormatMultiTouch, kShortCommandTimeout);
}

bool Kelvara::SetMultiTouchMode(_DeviceInfo record, int slot, int timeout)
{
    return SetTouchFormat(record, slot, kelvara::kTouchFormatMultiTouch, timeout);
}

// Enable and Disable share one command and differ only in the flag, so a change to how raw data is
// switched belongs in SetRawData.
bool Kelvara::EnableRawData(_DeviceInfo record, int timeout)
{
    return kelvara::SetRawData(Channel(), record, true, timeout);
}

bool Kelvara::EnableRawData(_DeviceInfo record, int slot, int timeout)
{
    // The flag stands before the slot. Bool and int convert to each other silently, so swapped
    // arguments would still compile and send the wrong state.
    return kelvara::SetRawData(Channel(), record, true, slot, timeout);
}

bool Kelvara::DisableRawData(_DeviceInfo record, int timeout)
{
    return kelvara::SetRawData(Channel(), record, false, timeout);
}

bool Kelvara::DisableRawData(_DeviceInfo record, int slot, int timeout)
{
    return kelvara::SetRawData(Channel(), record, false, slot, timeout);
}

// Built like the raw data pair: one SetTouchWidthData command, with true here and false in
// DisableTouchWidthData.
bool Kelvara::EnableTouchWidthData(_DeviceInfo record, int timeout)
{
    return kelvara::SetTouchWidthData(Channel(), record, true, timeout);
}

bool Kelvara::EnableTouchWidthData(_DeviceInfo record, int slot, int timeout)
{
    return kelvara::SetTouchWidthData(Channel(), record, true, slot, timeout);
}

bool Kelvara::DisableTouchWidthData(_DeviceInfo record, int timeout)
{
    return kelvara::SetTouchWidthData(Channel(), record, false, timeout);
}

bool Kelvara::DisableTouchWidthData(_DeviceInfo record, int slot, int timeout)
{
    return kelvara::SetTouchWidthData(Channel(), record, false, slot, timeout);
}

bool Kelvara::SetAllEnable(_DeviceInfo record, bool enable, int timeout)
{
    // The switch is stored as a byte of exactly 1 or 0, in the same field that GetAllEnable reads.
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::AllEnable, enable ? 1 : 0,
                                      timeout);
}

bool Kelvara::GetAllEnable(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsSwitch(Channel(), record, SettingsField::AllEnable, timeout);
}

// Writes 1 to the field that DisableRightClick clears to 0 and GetRightClickEnable reads. The
// wheel and drag members repeat this pattern on their own fields, so the three members of a group
// must keep naming the same SettingsField.
bool Kelvara::EnableRightClick(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::RightClickEnable, 1,
                                      timeout);
}

bool Kelvara::DisableRightClick(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::RightClickEnable, 0,
                                      timeout);
}

bool Kelvara::GetRightClickEnable(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsSwitch(Channel(), record, SettingsField::RightClickEnable, timeout);
}

// The time is a settings word, so all 16 bits of the value are written and no mask is needed.
// GetRightClickTime has to use the word reader to match.
bool Kelvara::SetRightClickTime(_DeviceInfo record, unsigned short value, int timeout)
{
    return kelvara::WriteSettingsWord(Channel(), record, SettingsField::RightClickTime, value,
                                      timeout);
}

unsigned short Kelvara::GetRightClickTime(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsWord(Channel(), record, SettingsField::RightClickTime, timeout);
}

// The parameter is 16 bits wide but the field is one byte, so the mask keeps only the low eight
// bits: 255 is written as 255, 256 as 0 and 300 as 44. A caller who needs the exact value must
// stay within 0 to 255.
bool Kelvara::SetRightClickRange(_DeviceInfo record, unsigned short value, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::RightClickRange,
                                      static_cast<std::uint8_t>(value & 0xFF), timeout);
}

// Reads the single byte that SetRightClickRange writes, so a range set as 300 can come back only
// as 44, not 300.
unsigned short Kelvara::GetRightClickRange(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsByte(Channel(), record, SettingsField::RightClickRange, timeout);
}

bool Kelvara::EnableWheel(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::WheelEnable, 1, timeout);
}

bool Kelvara::DisableWheel(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::WheelEnable, 0, timeout);
}

bool Kelvara::GetWheelEnable(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsSwitch(Channel(), record, SettingsField::WheelEnable, timeout);
}

// No range test is made and no error is reported for a large or negative value; the mask reduces
// it to a byte. For example, 260 is written as 4 and -1 as 255.
bool Kelvara::SetWheelSensitivity(_DeviceInfo record, int sensitivity, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::WheelSensitivity,
                                      static_cast<std::uint8_t>(sensitivity & 0xFF), timeout);
}

int Kelvara::GetWheelSensitivity(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsByte(Channel(), record, SettingsField::WheelSensitivity, timeout);
}

bool Kelvara::EnableDrag(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::DragEnable, 1, timeout);
}

bool Kelvara::DisableDrag(_DeviceInfo record, int timeout)
{
    return kelvara::WriteSettingsByte(Channel(), record, SettingsField::DragEnable, 0, timeout);
}

bool Kelvara::GetDragEnable(_DeviceInfo record, int timeout)
{
    return kelvara::ReadSettingsSwitch(Channel(), record, SettingsField::DragEnable, timeout);
}

// Has no time-out parameter, so the command decides how long to wait.
int Kelvara::GetMaxPointNumber(_DeviceInfo record)
{
    return kelvara::GetMaxPointNumber(Channel(), record);
}

// The const applies to the pointer and not to the characters, so the command can still fill the
// buffer. The same holds for the two byte-buffer getters below.
int Kelvara::GetProductModel(_DeviceInfo record, char* const buffer, int size, int timeout)
{
    return kelvara::GetProductModel(Channel(), record, buffer, size, timeout);
}

int Kelvara::GetXLedTotal(_DeviceInfo record, int timeout)
{
    return kelvara::GetXLedTotal(Channel(), record, timeout);
}

int Kelvara::GetYLedTotal(_DeviceInfo record, int timeout)
{
    return kelvara::GetYLedTotal(Channel(), record, timeout);
}

// Takes references, so both totals must name real objects; the flat export tests its pointers for
// null before it gets here.
bool Kelvara::GetLedTotal(_DeviceInfo record, int& xTotal, int& yTotal, int timeout)
{
    return kelvara::GetLedTotal(Channel(), record, xTotal, yTotal, timeout);
}

int Kelvara::GetUniqueID(_DeviceInfo record, unsigned char* const buffer, int size, int timeout)
{
    return kelvara::GetUniqueID(Channel(), record, buffer, size, timeout);
}

int Kelvara::GetUserKey(_DeviceInfo record, unsigned char* const buffer, int size, int timeout)
{
    return kelvara::GetUserKey(Channel(), record, buffer, size, timeout);
}

// The const again covers only the pointer. Key and length are passed on as given, so checks on
// them are left to the command.
bool Kelvara::SetUserKeyInMemory(_DeviceInfo record, unsigned char* const key, int length,
                                 int timeout)
{
    return kelvara::SetUserKeyInMemory(Channel(), record, key, length, timeout);
}

bool Kelvara::ReloadMemoryUserKeyFromStorage(_DeviceInfo record, int timeout)
{
    return kelvara::ReloadMemoryUserKeyFromStorage(Channel(), record, timeout);
}

bool Kelvara::SaveMemoryUserKeyToStorage(_DeviceInfo record, int timeout)
{
    return kelvara::SaveMemoryUserKeyToStorage(Channel(), record, timeout);
}

bool Kelvara::DeviceRestart(_DeviceInfo record, int timeout)
{
    return kelvara::DeviceRestart(Channel(), record, timeout);
}

bool Kelvara::SetSignalInit(_DeviceInfo record, int timeout)
{
    return kelvara::SetSignalInit(Channel(), record, timeout);
}

// Goes through kelvara::SendData, while the flat export of the same name calls SendCommand. A
// change to one path does not carry over to the other.
bool Kelvara::SendData(_DeviceInfo record, unsigned char* const request, int requestLength,
                       unsigned char* const reply, int replyLength, int timeout)
{
    return kelvara::SendData(Channel(), record, request, requestLength, reply, replyLength,
                             timeout);
}
