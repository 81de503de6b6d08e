/*
 * Runs the library end to end against one simulated controller. The constructor installs the
 * simulated HID system, which has to happen before Start creates the Kelvara object. Start in turn
 * must run before Facade or HeldRecord, because both dereference that object.
 */
#include "support/controller_session.h"

#include <kelvara/platform.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvara::testing {

ControllerSession::ControllerSession()
    : hid_(std::make_shared<sim::SimulatedHidSystem>()),
      controller_(std::make_unique<sim::VirtualController>(hid_)),
      tests_(std::make_unique<KelvaraTest>())
{
    EXPECT_TRUE(platform::InstallHidSystem(hid_));
}

ControllerSession::~ControllerSession()
{
    facade_.reset();
    controller_.reset();
}

_DeviceInfo ControllerSession::Start()
{
    facade_ = std::make_unique<Kelvara>();
    _DeviceInfo record{};
    EXPECT_EQ(facade_->InitTouch(&record, 1, nullptr, nullptr, nullptr), 1);
    // Requests written during start-up are dropped here, so the first TakeRequests returns what
    // the test itself caused.
    controller_->ReplyCollection().ClearWritten();
    return record;
}

std::vector<sim::Report> ControllerSession::TakeRequests()
{
    std::vector<sim::Report> written = controller_->ReplyCollection().Written();
    controller_->ReplyCollection().ClearWritten();
    return written;
}

_DeviceInfo ControllerSession::HeldRecord()
{
    _DeviceInfo record{};
    EXPECT_EQ(facade_->GetTouchDeviceInfos(&record, 1), 1);
    return record;
}

sim::Report Packet(std::initializer_list<std::uint8_t> prefix, std::uint8_t fill)
{
    // The prefix must fit in KELVARA_REPORT_SIZE bytes: the copy overwrites filled bytes and does
    // not grow the packet.
    sim::Report packet(KELVARA_REPORT_SIZE, fill);
    std::copy(prefix.begin(), prefix.end(), packet.begin());
    return packet;
}

sim::ReplyScript AnswerWith(std::uint8_t command, std::uint8_t subCommand, sim::Report reply)
{
    // The script is called after this function has returned, so it captures copies. The size check
    // guards the reads of bytes 1 and 2.
    return [=](const sim::Report& request) -> std::optional<std::vector<sim::Report>> {
        if (request.size() >= 3 && request[1] == command && request[2] == subCommand)
            return std::vector<sim::Report>{reply};
        return std::nullopt;
    };
}

} // namespace kelvara::testing
