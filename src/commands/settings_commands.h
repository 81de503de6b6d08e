// Commands that change how a controller reports touches: touch format per
// slot (touch on/off, single or multi touch), raw data, width data and the
// settings block (all-enable, right click, wheel, drag).
#pragma once

#include <kelvara/kelvara.h>

#include <cstdint>

namespace kelvara {

class CommandChannel;

// Touch format codes, as the public header names them.
inline constexpr int kTouchFormatSingleTouch = KELVARA_FORMAT_SINGLE_TOUCH;
inline constexpr int kTouchFormatMultiTouch = KELVARA_FORMAT_MULTI_TOUCH;
inline constexpr int kTouchFormatDisabled = KELVARA_FORMAT_TOUCH_OFF;
inline constexpr int kTouchFormatEnabled = KELVARA_FORMAT_TOUCH_ON;

// Format slots of the two-int overloads.
inline constexpr int kSlot1 = KELVARA_SLOT_1;
inline constexpr int kSlot2 = KELVARA_SLOT_2;
inline constexpr int kBothSlots = KELVARA_SLOT_BOTH;

// Touch format. The slot form reads 0 for a slot other than 1 or 2.
int GetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int timeout);
int GetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int slot, int timeout);
bool SetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int format, int timeout);
// Slot 1 or 2 keeps the other slot's format, read from the controller
// first; when that read fails nothing is written.
bool SetTouchFormat(CommandChannel& channel, const _DeviceInfo& record, int slot, int format,
                    int timeout);

// Raw-data and width-data switches. The slot forms fail for a slot other
// than 1, 2 or 0xFF without sending anything. The width-data forms record
// the new state in the held record whether or not the controller
// acknowledged it.
bool SetRawData(CommandChannel& channel, const _DeviceInfo& record, bool on, int timeout);
bool SetRawData(CommandChannel& channel, const _DeviceInfo& record, bool on, int slot, int timeout);
bool SetTouchWidthData(CommandChannel& channel, const _DeviceInfo& record, bool on, int timeout);
bool SetTouchWidthData(CommandChannel& channel, const _DeviceInfo& record, bool on, int slot,
                       int timeout);

// The eight-byte settings block. A write changes one field and leaves the
// others as the controller has them.
enum class SettingsField : std::uint8_t {
    AllEnable = 0,
    RightClickEnable = 1,
    RightClickTime = 2, // two bytes
    RightClickRange = 4,
    WheelEnable = 5,
    WheelSensitivity = 6,
    DragEnable = 7,
};

bool WriteSettingsByte(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                       std::uint8_t value, int timeout);
bool WriteSettingsWord(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                       std::uint16_t value, int timeout);
// 0 when the controller does not answer the settings read.
std::uint8_t ReadSettingsByte(CommandChannel& channel, const _DeviceInfo& record,
                              SettingsField field, int timeout);
std::uint16_t ReadSettingsWord(CommandChannel& channel, const _DeviceInfo& record,
                               SettingsField field, int timeout);
// A switch of the block reads as on only when it holds exactly 1.
bool ReadSettingsSwitch(CommandChannel& channel, const _DeviceInfo& record, SettingsField field,
                        int timeout);

} // namespace kelvara
