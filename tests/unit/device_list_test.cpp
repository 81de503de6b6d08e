// The manager's device list operations on contexts the test builds.
#include "manager/touch_manager.h"

#include "discovery/device_record.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

_DeviceInfo MakeRecord(std::uint16_t index, const char* path)
{
    _DeviceInfo record{};
    record.deviceType = 1;
    record.deviceIndex = index;
    record.vendorId = 0x1209;
    record.productId = 0x7A01;
    record.version = 0x0100;
    CopyTextField(record.devicePath, path);
    CopyTextField(record.replyPath, path);
    return record;
}

DeviceContextPtr Hold(TouchManager& manager, const _DeviceInfo& record)
{
    auto context = std::make_shared<DeviceContext>();
    context->transport = std::make_shared<HidDevice>(nullptr);
    context->transport->SetRecord(record);
    context->enumerated = record;
    context->inputReaderRunning = 1;
    context->replyReaderRunning = 1;
    manager.AppendDevice(context);
    manager.deviceCount++;
    return context;
}

TEST(DeviceList, EmptyManager)
{
    TouchManager manager;
    _DeviceInfo out[8];
    EXPECT_EQ(manager.CopyDeviceInfos(out, 0), 0);
    EXPECT_EQ(manager.CopyDeviceInfos(nullptr, 3), 0);
    EXPECT_EQ(manager.FindTransport(MakeRecord(0, "a")), nullptr);
    EXPECT_EQ(manager.NextFreeIndex(), 0);
    EXPECT_FALSE(manager.InputReaderShouldRun(0));
}

TEST(DeviceList, CopyHonoursLimitInArrivalOrder)
{
    TouchManager manager;
    Hold(manager, MakeRecord(0, "p0"));
    Hold(manager, MakeRecord(1, "p1"));
    Hold(manager, MakeRecord(3, "p3"));
    _DeviceInfo out[8] = {};
    EXPECT_EQ(manager.CopyDeviceInfos(out, 2), 2);
    EXPECT_STREQ(out[0].devicePath, "p0");
    EXPECT_STREQ(out[1].devicePath, "p1");
    EXPECT_EQ(out[2].devicePath[0], '\0');
    EXPECT_EQ(manager.CopyDeviceInfos(out, 0), 3);
    EXPECT_STREQ(out[2].devicePath, "p3");
    EXPECT_EQ(manager.CopyDeviceInfos(out, -1), 0);
    EXPECT_EQ(manager.NextFreeIndex(), 2);
}

TEST(DeviceList, NextFreeIndexWhenFull)
{
    TouchManager manager;
    for (std::uint16_t i = 0; i < 8; ++i)
        Hold(manager, MakeRecord(i, ("p" + std::to_string(i)).c_str()));
    EXPECT_EQ(manager.NextFreeIndex(), -1);
}

TEST(DeviceList, LookupsUseTheDeviceComparison)
{
    TouchManager manager;
    DeviceContextPtr first = Hold(manager, MakeRecord(0, "p0"));
    Hold(manager, MakeRecord(1, "p1"));

    _DeviceInfo query = MakeRecord(5, "p1");
    query.maxPoints = 99; // fields outside the comparison do not matter
    ASSERT_NE(manager.FindTransport(query), nullptr);
    EXPECT_EQ(manager.FindTransport(query)->DeviceIndex(), 1);

    manager.SetWidthDataFlag(MakeRecord(0, "p0"), true);
    EXPECT_EQ(first->transport->Record().widthData, 1);
    EXPECT_EQ(first->transport->Record().deviceIndex, 0);
    manager.SetWidthDataFlag(MakeRecord(0, "P0"), false); // not held: nothing
    EXPECT_EQ(first->transport->Record().widthData, 1);

    EXPECT_TRUE(manager.InputReaderShouldRun(1));
    EXPECT_FALSE(manager.InputReaderShouldRun(2));
    first->replyReaderRunning = 0;
    EXPECT_FALSE(manager.ReplyReaderShouldRun(0));
    EXPECT_TRUE(manager.InputReaderShouldRun(0));

    EXPECT_TRUE(manager.EraseDevice(first.get()));
    EXPECT_FALSE(manager.InputReaderShouldRun(0));
    EXPECT_EQ(manager.NextFreeIndex(), 0);
}

TEST(DeviceList, ShutdownKeepsRecordsAndIsIdempotent)
{
    TouchManager manager;
    Hold(manager, MakeRecord(0, "p0"));
    manager.Shutdown();
    manager.Shutdown();
    _DeviceInfo out[8];
    EXPECT_EQ(manager.CopyDeviceInfos(out, 0), 1);
    EXPECT_FALSE(manager.InputReaderShouldRun(0));
}

} // namespace
} // namespace kelvara
