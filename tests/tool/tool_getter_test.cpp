// The tool's getters against a controller that answers every query but one:
// the value of a query that got no answer is a failure (exit status 1),
// whatever the other queries do, and a real 0 is still a value.
#include "commands/commands.h"
#include "errors.h"
#include "session.h"
#include "settings.h"

#include <kelvara/simulator.h>

#include <gtest/gtest.h>

namespace kelvara::tool {
namespace {

// Each case in its own process: the library starts once per process.
class ToolGetter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session installs the platform's HID system; the simulated one
        // replaces it before the library starts.
        session_ = std::make_unique<Session>(GlobalOptions{});
        hid_ = std::make_shared<sim::SimulatedHidSystem>();
        ASSERT_TRUE(platform::InstallHidSystem(hid_));
        controller_ = std::make_unique<sim::VirtualController>(hid_);
        controller_->Update([](sim::ControllerState& s) { s.touchFormat = {0, 0}; });
    }
    void TearDown() override
    {
        session_.reset();
        controller_.reset();
    }
    Session& Started() { return *session_; }
    // The format query (30/04) goes unanswered; everything else is answered.
    void SilenceFormatQuery()
    {
        controller_->SetScript(
            [](const sim::Report& request) -> std::optional<std::vector<sim::Report>> {
                if (request.size() > 2 && request[1] == 0x30 && request[2] == 0x04)
                    return std::vector<sim::Report>{};
                return std::nullopt;
            });
    }

    std::shared_ptr<sim::SimulatedHidSystem> hid_;
    std::unique_ptr<sim::VirtualController> controller_;
    std::unique_ptr<Session> session_;
};

TEST_F(ToolGetter, AnUnansweredFormatQueryFailsThoughOthersAreAnswered)
{
    SilenceFormatQuery();
    EXPECT_THROW(GetSettings(Started(), "", "format", kNoSlot), DeviceError);
}

TEST_F(ToolGetter, AFormatOfZeroThatWasAnsweredIsAValue)
{
    EXPECT_EQ(GetSettings(Started(), "", "format", kNoSlot), kExitOk);
}

} // namespace
} // namespace kelvara::tool
