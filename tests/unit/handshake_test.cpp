// The start-up handshake, through the arrival of a virtual controller.
#include "commands/startup_handshake.h"

#include "support/held_controllers.h"

#include <kelvara/sim/controller.h>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using testing::HeldControllers;

TEST(StartupHandshake, ControllerThatAnswersNothingKeepsItsDefaults)
{
    HeldControllers held;
    sim::VirtualController& controller =
        held.Plug(sim::TouchControllerLayout(0xF0C0, 0x7A01, 0x0100));
    controller.SetSilent(true);
    const _DeviceInfo record = held.Arrive(controller);

    EXPECT_EQ(record.maxPoints, 32);
    EXPECT_EQ(record.widthData, 0);
    EXPECT_EQ(record.version, 0x0100);
    EXPECT_EQ(record.deviceValue, 0u);
    EXPECT_STREQ(record.manufacturer, "Kelvara Labs");
    // Five device-information attempts and the two short queries, each
    // written twice.
    const std::vector<sim::Report> written = controller.ReplyCollection().Written();
    ASSERT_EQ(written.size(), 14u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(written[i][1], 0xA3) << i;
    EXPECT_EQ(written[10][1], 0x08);
    EXPECT_EQ(written[12][1], 0x30);
    EXPECT_EQ(written[12][2], 0x11);
}

// The firmware reports a version other than the HID one: the queries after
// the device information must still reach this controller.
TEST(StartupHandshake, FirmwareVersionOtherThanHidVersionStillGetsItsAnswers)
{
    HeldControllers held;
    sim::VirtualController& controller =
        held.Plug(sim::TouchControllerLayout(0xF0C0, 0x7A01, 0x0100));
    controller.Update([](sim::ControllerState& state) {
        state.firmwareVersion = 0x4321;
        state.deviceValue = 0xCAFE0102;
        state.maxPoints = 6;
        state.widthData = {1, 0};
    });
    const _DeviceInfo record = held.Arrive(controller);

    EXPECT_EQ(record.version, 0x4321);
    EXPECT_EQ(record.deviceValue, 0xCAFE0102u);
    EXPECT_EQ(record.maxPoints, 6);
    EXPECT_EQ(record.widthData, 1);
    // Each query is answered; only the first may go out twice, while the
    // reply reader is still starting.
    const std::vector<sim::Report> written = controller.ReplyCollection().Written();
    ASSERT_GE(written.size(), 3u);
    ASSERT_LE(written.size(), 4u);
    EXPECT_EQ(written[written.size() - 3][1], 0xA3);
    EXPECT_EQ(written[written.size() - 2][1], 0x08);
    EXPECT_EQ(written[written.size() - 1][2], 0x11);
}

TEST(StartupHandshake, DeviceInformationIsRetriedAndWidthDataOffIsZero)
{
    HeldControllers held;
    sim::VirtualController& controller = held.Plug();
    int infoQueries = 0;
    controller.SetScript(
        [&](const sim::Report& request) -> std::optional<std::vector<sim::Report>> {
            // The first attempt (both of its writes) goes unanswered.
            if (request[1] == 0xA3 && ++infoQueries <= 2)
                return std::vector<sim::Report>{};
            return std::nullopt;
        });
    const _DeviceInfo record = held.Arrive(controller);

    EXPECT_EQ(record.version, controller.FirmwareVersion());
    EXPECT_EQ(record.maxPoints, 10);
    EXPECT_EQ(record.widthData, 0);
    const std::vector<sim::Report> written = controller.ReplyCollection().Written();
    EXPECT_EQ(infoQueries, 3);
    EXPECT_EQ(written.back()[2], 0x11);
}

} // namespace
} // namespace kelvara
