// The flat layer against a virtual controller: nothing before InitTouch,
// the members' behaviour between InitTouch and ExitTouch, nothing after.
//
// The flat functions are declared as a C program sees them: GetLedTotal's
// out-parameters are pointers.
#define KELVARA_INT_REF int*
#include "support/controller_session.h"

#include "api/library_state.h"

#include <kelvara/platform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

using kelvara::sim::ControllerState;
using kelvara::sim::Report;
using kelvara::testing::Packet;

constexpr int kTimeout = 100;

// Only its address matters: the test compares it with the manager's hotplugPath slot, so an empty
// body is enough.
void NotePath(const char*, bool, const void*) {}

// The wrappers that a missing flat facade turns into their empty value.
void ExpectEmptyResults(const _DeviceInfo& record)
{
    // GetTouchDeviceInfos wants a writable array while the record is const, so it gets a copy and
    // the caller's record stays as it was.
    _DeviceInfo copy = record;
    unsigned char bytes[64] = {0xFC, 0x08};
    char model[16];
    int x = -1;
    int y = -1;
    EXPECT_EQ(GetTouchDeviceCount(), 0);
    EXPECT_EQ(GetTouchDeviceInfos(&copy, 1), 0);
    EXPECT_EQ(GetMaxPointNumber(record), 0);
    EXPECT_FALSE(SendData(record, bytes, 64, bytes, 64, kTimeout));
    EXPECT_FALSE(EnableTouch(record, kTimeout));
    EXPECT_FALSE(SetMouseMode(record, kTimeout));
    EXPECT_FALSE(SetMultiTouchMode(record, kTimeout));
    EXPECT_FALSE(EnableRawData(record, kTimeout));
    EXPECT_FALSE(DeviceRestart(record, kTimeout));
    EXPECT_FALSE(EnableTouchWidthData(record, kTimeout));
    EXPECT_EQ(GetTouchFormat(record, kTimeout), 0);
    EXPECT_EQ(GetXLedTotal(record, kTimeout), 0);
    EXPECT_EQ(GetRightClickTime(record, kTimeout), 0);
    EXPECT_FALSE(SetRightClickTime(record, 5, kTimeout));
    EXPECT_FALSE(SetAllEnable(record, true, kTimeout));
    EXPECT_FALSE(SetWheelSensitivity(record, 3, kTimeout));
    EXPECT_FALSE(GetLedTotal(record, &x, &y, kTimeout));
    // The -1 has to survive: a refused GetLedTotal leaves its out-parameters alone rather than
    // clearing them to 0.
    EXPECT_EQ(x, -1);
    EXPECT_EQ(GetProductModel(record, model, sizeof model, kTimeout), 0);
    EXPECT_EQ(GetUniqueID(record, bytes, sizeof bytes, kTimeout), 0);
    EXPECT_EQ(GetUserKey(record, bytes, sizeof bytes, kTimeout), 0);
    EXPECT_FALSE(SetUserKeyInMemory(record, bytes, 4, kTimeout));
    // Returns nothing to check here. Before the start, the caller verifies the drop by looking at
    // managerInstance and, after InitTouch, at the empty slot.
    RegisterHotplugPath(NotePath);
}

class FlatCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
        // 6 differs from the 32 that GetMaxPointNumber falls back to without an answer, so reading
        // 6 proves that the firmware was asked.
        controller.Update([](ControllerState& s) { s.maxPoints = 6; });
    }

    // Empties the log as it reads it, so each call returns just what was written since the
    // previous one. Calls whose result is ignored discard earlier traffic, such as the start-up
    // handshake.
    std::vector<Report> TakeRequests()
    {
        std::vector<Report> written = controller.ReplyCollection().Written();
        controller.ReplyCollection().ClearWritten();
        return written;
    }

    // Must stay above controller: members are initialised in declaration order, and controller is
    // built from this pointer.
    std::shared_ptr<kelvara::sim::SimulatedHidSystem> hid =
        std::make_shared<kelvara::sim::SimulatedHidSystem>();
    kelvara::sim::VirtualController controller{hid};
};

TEST_F(FlatCommands, WorkOnlyBetweenInitTouchAndExitTouch)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ExpectEmptyResults(devices[0]);
    // Not even the manager exists yet: the registration was dropped.
    EXPECT_EQ(kelvara::managerInstance.load(), nullptr);

    ASSERT_EQ(InitTouch(devices, 0, nullptr, nullptr, nullptr), 1);
    // Kept as a separate copy because devices is overwritten by CopyDeviceInfos below. It still
    // names the controller after the width data changes, and it is what the calls after ExitTouch
    // are given.
    const _DeviceInfo record = devices[0];
    kelvara::TouchManager& manager = *kelvara::managerInstance.load();
    EXPECT_EQ(manager.Callbacks().hotplugPath.load(), nullptr);
    TakeRequests();

    EXPECT_EQ(GetTouchDeviceCount(), 1);
    EXPECT_EQ(GetMaxPointNumber(record), 6);
    EXPECT_TRUE(EnableTouch(record, kTimeout));
    // 0x2A5 does not fit in one byte, so both halves must travel. If the high byte were lost, the
    // value read back would be 0xA5.
    EXPECT_TRUE(SetRightClickTime(record, 0x2A5, kTimeout));
    EXPECT_EQ(GetRightClickTime(record, kTimeout), 0x2A5);
    int x = 0;
    int y = 0;
    EXPECT_TRUE(GetLedTotal(record, &x, &y, kTimeout));
    EXPECT_EQ(x, controller.State().testParameters[2]);
    EXPECT_EQ(y, controller.State().testParameters[3]);
    EXPECT_TRUE(EnableTouchWidthData(record, kTimeout));
    EXPECT_EQ(manager.CopyDeviceInfos(devices, 1), 1);
    // The manager's own record was updated by the command. The application's earlier copy does not
    // follow, so the records are fetched again to see the flag.
    EXPECT_EQ(devices[0].widthData, 1);
    RegisterHotplugPath(NotePath);
    EXPECT_EQ(manager.Callbacks().hotplugPath.load(), &NotePath);
    TakeRequests();

    ExitTouch();
    ExpectEmptyResults(record);
    EXPECT_TRUE(TakeRequests().empty());
}

// A null out-parameter is refused before anything is sent.
TEST_F(FlatCommands, GetLedTotalFromCRefusesNullOutParametersWithoutSending)
{
    _DeviceInfo record{};
    ASSERT_EQ(InitTouch(&record, 1, nullptr, nullptr, nullptr), 1);
    TakeRequests();
    int x = -1;
    int y = -1;
    EXPECT_FALSE(GetLedTotal(record, nullptr, nullptr, kTimeout));
    // With one good pointer beside a null one the call still fails as a whole: the good one is not
    // written, which the -1 pair checks.
    EXPECT_FALSE(GetLedTotal(record, &x, nullptr, kTimeout));
    EXPECT_FALSE(GetLedTotal(record, nullptr, &y, kTimeout));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-1, -1));
    EXPECT_TRUE(TakeRequests().empty());

    EXPECT_TRUE(GetLedTotal(record, &x, &y, kTimeout));
    EXPECT_EQ(x, controller.State().testParameters[2]);
    ExitTouch();
}

TEST_F(FlatCommands, MouseModeAndSingleTouchModeSendTheSameCommand)
{
    _DeviceInfo record{};
    ASSERT_EQ(InitTouch(&record, 1, nullptr, nullptr, nullptr), 1);
    TakeRequests();

    EXPECT_TRUE(SetMouseMode(record, kTimeout));
    EXPECT_TRUE(SetSingleTouchMode(record, kTimeout));

    // Byte 3 is the data length, 1, and the data starts at byte 5, so both modes send the single
    // data byte 1.
    const Report formatOne = Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0x01});
    EXPECT_EQ(TakeRequests(), (std::vector<Report>{formatOne, formatOne}));
    ExitTouch();
}

// The touch and mode wrappers wait 40 passes whatever they are given, so
// an unanswered request is written a second time after 20 passes.
TEST_F(FlatCommands, TouchFormatWrappersIgnoreTheirTimeout)
{
    _DeviceInfo record{};
    ASSERT_EQ(InitTouch(&record, 1, nullptr, nullptr, nullptr), 1);
    // Silenced only now, since InitTouch's handshake needs its answers.
    controller.SetSilent(true);
    TakeRequests();

    EXPECT_FALSE(DisableTouch(record, 0));
    // The caller asked for 0 passes, which would give one write. Two writes show that the fixed 40
    // passes were used.
    EXPECT_EQ(TakeRequests().size(), 2u);
    // Calls the facade method directly, which shows that the time-out is already ignored there and
    // not just in a flat function.
    EXPECT_FALSE(kelvara::flatFacade.load()->SetMultiTouchMode(record, 0));
    EXPECT_EQ(TakeRequests().size(), 2u);
    // A wrapper with a real time-out passes it on: 0 passes, one write.
    EXPECT_FALSE(DisableRawData(record, 0));
    EXPECT_EQ(TakeRequests().size(), 1u);
    ExitTouch();
}

TEST_F(FlatCommands, SendDataCopiesAtMostReplyLength)
{
    _DeviceInfo record{};
    ASSERT_EQ(InitTouch(&record, 1, nullptr, nullptr, nullptr), 1);
    Report request = Packet({0xFC, 0xA9, 0x00, 0x00, 0x00});
    unsigned char reply[64];
    std::memset(reply, 0xEE, sizeof reply);

    EXPECT_TRUE(SendData(record, request.data(), 64, reply, 16, kTimeout));

    EXPECT_EQ(reply[2], 0x80);
    // Answer data starts at byte 5, so reply byte 15, the last of the 16 copied, is identifier
    // byte 15 - 5 = 10. Byte 16 must still hold the 0xEE fill.
    EXPECT_EQ(reply[15], controller.State().uniqueId.at(10));
    EXPECT_EQ(reply[16], 0xEE);
    ExitTouch();
}

} // namespace
