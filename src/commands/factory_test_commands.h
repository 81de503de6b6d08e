// Factory and service tests: the test parameter list, chunks of signal
// data, edge readings, test values per test type, gain settings and the
// TON switch. Null record pointers fail before anything is sent.
#pragma once

#include <kelvara/kelvara.h>

#include <cstdint>

namespace kelvara {

class CommandChannel;

// Firmware from this version on takes the caller's dataLength bytes in a
// signal-data request.
inline constexpr std::uint16_t kSignalLengthFirmware = 0x5000;

// The byte a test type goes on the wire as: 0 and 2 as themselves, every
// other value as 1. Test types travel as int: a C caller may pass any.
std::uint8_t TestTypeCode(int type);

// A TEST_TYPE argument as the int the caller passed.
int RawTestType(const TEST_TYPE& type);

bool GetTestTotal(CommandChannel& channel, const _DeviceInfo& record, _TestDataParam* param,
                  int timeout);

// One chunk of signal data; the controller must echo `selector` and
// `start`. Copies at most `count` bytes; the result is the number copied.
int GetTestSignalData(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer,
                      int selector, unsigned int start, int count, int timeout);
// The same with the caller's dataLength bytes and without the echo test;
// only for firmware kSignalLengthFirmware and later (the record's version).
int GetTestSignalData(CommandChannel& channel, const _DeviceInfo& record, unsigned char* buffer,
                      int lengthLow, int lengthHigh, int selector, int start, int count,
                      int timeout);

bool GetEdgeADC(CommandChannel& channel, const _DeviceInfo& record, _EdgeADCData* param,
                int timeout);

// Reads param->testType with param->flag; the groups are laid out by the
// record's firmware version. Nothing is written on failure.
bool GetTestValue(CommandChannel& channel, const _DeviceInfo& record, _TestValue* param,
                  int timeout);
// `first` with flag true, then `second` with flag false; stops at the
// first failure.
bool GetAllTestValue(CommandChannel& channel, const _DeviceInfo& record, _AllTestValue* param,
                     int type, int timeout);
// Types 0, 1 and 2 in turn; stops at the first failure.
bool GetTotalTestValue(CommandChannel& channel, const _DeviceInfo& record, _TotalTestValue* param,
                       int timeout);

bool SetAGCValue(CommandChannel& channel, const _DeviceInfo& record, std::uint8_t byteValue,
                 bool firstFlag, bool secondFlag, int type, std::uint16_t wordValue, int timeout);
bool SetTonEnable(CommandChannel& channel, const _DeviceInfo& record, bool enable, int timeout);
bool GetTonEnable(CommandChannel& channel, const _DeviceInfo& record, int timeout);

} // namespace kelvara
