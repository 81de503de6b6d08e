// The test members of KelvaraTest: each runs its command on the one manager.
#include "api/library_state.h"
#include "commands/factory_test_commands.h"

using kelvara::testFacadeManager;

namespace {

// Reads testFacadeManager and not facadeManager, because a KelvaraTest may exist without any
// Kelvara. Its constructors set the pointer, so it is not null while a member runs.
kelvara::CommandChannel& Channel()
{
    return testFacadeManager.load(std::memory_order_acquire)->Commands();
}

} // namespace

bool KelvaraTest::GetTestTotal(_DeviceInfo record, _TestDataParam* param, int timeout)
{
    return kelvara::GetTestTotal(Channel(), record, param, timeout);
}

// The overload is picked by argument count. After the buffer this one takes selector, start, count
// and time-out.
int KelvaraTest::GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int selector,
                                   unsigned int start, int count, int timeout)
{
    return kelvara::GetTestSignalData(Channel(), record, buffer, selector, start, count, timeout);
}

// Two length arguments come before the selector here, so the third argument is lengthLow and not
// the selector as in the shorter overload. The start is also a signed int here.
int KelvaraTest::GetTestSignalData(_DeviceInfo record, unsigned char* const buffer, int lengthLow,
                                   int lengthHigh, int selector, int start, int count, int timeout)
{
    return kelvara::GetTestSignalData(Channel(), record, buffer, lengthLow, lengthHigh, selector,
                                      start, count, timeout);
}

bool KelvaraTest::GetEdgeADC(_DeviceInfo record, _EdgeADCData* param, int timeout)
{
    return kelvara::GetEdgeADC(Channel(), record, param, timeout);
}

bool KelvaraTest::GetTestValue(_DeviceInfo record, _TestValue* param, int timeout)
{
    return kelvara::GetTestValue(Channel(), record, param, timeout);
}

bool KelvaraTest::GetAllTestValue(_DeviceInfo record, _AllTestValue* param, TEST_TYPE type,
                                  int timeout)
{
    // The commands take the test type in raw form, so the public enum is converted at this
    // boundary.
    return kelvara::GetAllTestValue(Channel(), record, param, kelvara::RawTestType(type), timeout);
}

bool KelvaraTest::GetTotalTestValue(_DeviceInfo record, _TotalTestValue* param, int timeout)
{
    return kelvara::GetTotalTestValue(Channel(), record, param, timeout);
}

// The two flags are adjacent bools, and swapping them compiles without complaint, so keep this
// order in step with kelvara::SetAGCValue.
bool KelvaraTest::SetAGCValue(_DeviceInfo record, unsigned char byteValue, bool firstFlag,
                              bool secondFlag, TEST_TYPE type, unsigned short wordValue,
                              int timeout)
{
    return kelvara::SetAGCValue(Channel(), record, byteValue, firstFlag, secondFlag,
                                kelvara::RawTestType(type), wordValue, timeout);
}

// The flag is passed on as a bool; how it is encoded for the device is the command's business.
bool KelvaraTest::SetTonEnable(_DeviceInfo record, bool enable, int timeout)
{
    return kelvara::SetTonEnable(Channel(), record, enable, timeout);
}

bool KelvaraTest::GetTonEnable(_DeviceInfo record, int timeout)
{
    return kelvara::GetTonEnable(Channel(), record, timeout);
}
