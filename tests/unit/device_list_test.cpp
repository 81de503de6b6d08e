// The device list's operations on contexts the test builds.
#include "devices/device_list.h"
#include "manager/touch_manager.h"

#include "util/text_field.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Value initialization zeroes every field that is not set here. Both paths get the same text, so
// one argument tells two records apart.
_DeviceInfo MakeRecord(std::uint16_t index, const char* path)
{
    _DeviceInfo record{};
    record.deviceType = 1;
    record.deviceIndex = index;
    record.vendorId = 0xF0C0;
    record.productId = 0x7A01;
    record.version = 0x0100;
    CopyTextField(record.devicePath, path);
    CopyTextField(record.replyPath, path);
    return record;
}

// Adds a context that looks live without any hardware: the transport wraps no device, and the
// reader flags are set to 1 although no reader thread is started. The list shares ownership with
// the returned pointer, so a test can still change the context's flags later.
DeviceContextPtr Hold(DeviceList& devices, const _DeviceInfo& record)
{
    auto context = std::make_shared<DeviceContext>();
    context->transport = std::make_shared<HidDevice>(nullptr);
    context->transport->SetRecord(record);
    context->enumerated = record;
    context->inputReaderRunning = 1;
    context->replyReaderRunning = 1;
    devices.Append(context);
    return context;
}

TEST(DeviceList, EmptyList)
{
    DeviceList devices;
    _DeviceInfo out[8];
    EXPECT_EQ(devices.CopyRecords(out, 0), 0);
    EXPECT_EQ(devices.CopyRecords(nullptr, 3), 0);
    EXPECT_EQ(devices.FindTransport(MakeRecord(0, "a")), nullptr);
    EXPECT_EQ(devices.NextFreeIndex(), 0);
    EXPECT_FALSE(devices.InputReaderShouldRun(0));
}

// A positive limit caps the copy and leaves later slots untouched, 0 means no limit, and a
// negative limit copies nothing.
TEST(DeviceList, CopyHonoursLimitInArrivalOrder)
{
    DeviceList devices;
    Hold(devices, MakeRecord(0, "p0"));
    Hold(devices, MakeRecord(1, "p1"));
    Hold(devices, MakeRecord(3, "p3"));
    _DeviceInfo out[8] = {};
    EXPECT_EQ(devices.CopyRecords(out, 2), 2);
    EXPECT_STREQ(out[0].devicePath, "p0");
    EXPECT_STREQ(out[1].devicePath, "p1");
    EXPECT_EQ(out[2].devicePath[0], '\0');
    EXPECT_EQ(devices.CopyRecords(out, 0), 3);
    EXPECT_STREQ(out[2].devicePath, "p3");
    EXPECT_EQ(devices.CopyRecords(out, -1), 0);
    // Indexes 0, 1 and 3 are taken, so the lowest gap, 2, is given out before 4.
    EXPECT_EQ(devices.NextFreeIndex(), 2);
}

// Indexes run from 0 to 7. With all eight in use there is none to give, and -1 says so.
TEST(DeviceList, NextFreeIndexWhenFull)
{
    DeviceList devices;
    for (std::uint16_t i = 0; i < 8; ++i)
        Hold(devices, MakeRecord(i, ("p" + std::to_string(i)).c_str()));
    EXPECT_EQ(devices.NextFreeIndex(), -1);
}

TEST(DeviceList, LookupsUseTheDeviceComparison)
{
    DeviceList devices;
    DeviceContextPtr first = Hold(devices, MakeRecord(0, "p0"));
    Hold(devices, MakeRecord(1, "p1"));

    // The query carries index 5 but matches the stored record with index 1, so the index plays no
    // part in the comparison and the result reports the stored one.
    _DeviceInfo query = MakeRecord(5, "p1");
    query.maxPoints = 99; // fields outside the comparison do not matter
    ASSERT_NE(devices.FindTransport(query), nullptr);
    EXPECT_EQ(devices.FindTransport(query)->DeviceIndex(), 1);

    EXPECT_EQ(devices.Find(MakeRecord(0, "p0")), first);
    EXPECT_EQ(devices.FindTransport(MakeRecord(0, "P0")), nullptr); // paths keep their case

    EXPECT_TRUE(devices.InputReaderShouldRun(1));
    EXPECT_FALSE(devices.InputReaderShouldRun(2));
    // The two reader flags are independent: clearing the reply flag leaves the input reader of the
    // same device running.
    first->replyReaderRunning = 0;
    EXPECT_FALSE(devices.ReplyReaderShouldRun(0));
    EXPECT_TRUE(devices.InputReaderShouldRun(0));

    // Erase finds the context by its address. Afterwards index 0 answers false for its readers and
    // is free again, while the local pointer keeps the context itself alive.
    EXPECT_TRUE(devices.Erase(first.get()));
    EXPECT_FALSE(devices.InputReaderShouldRun(0));
    EXPECT_EQ(devices.NextFreeIndex(), 0);
}

// Shutdown clears the running flags but leaves the list filled, so records can still be copied
// afterwards. The second call has to change nothing.
TEST(DeviceList, ShutdownKeepsRecordsAndIsIdempotent)
{
    TouchManager manager;
    Hold(manager.Devices(), MakeRecord(0, "p0"));
    manager.Shutdown();
    manager.Shutdown();
    _DeviceInfo out[8];
    EXPECT_EQ(manager.CopyDeviceInfos(out, 0), 1);
    EXPECT_FALSE(manager.Devices().InputReaderShouldRun(0));
}

} // namespace
} // namespace kelvara
