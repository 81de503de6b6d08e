// Settings commands end to end against the virtual controller's firmware:
// touch format and modes, raw and width data, the settings block.
#include "support/controller_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kelvara::sim::ControllerState;
using kelvara::sim::Report;
using kelvara::testing::AnswerWith;
using kelvara::testing::ControllerSession;
using kelvara::testing::Packet;

// Used where an answer is expected, and where a call must give up before sending anything, so that
// a quick refusal is not confused with a time-out.
constexpr int kTimeout = 100;
// Short enough that an unanswered request is written only once.
constexpr int kShortTimeout = 5;

// One row of the table below. The call and the check of its result are folded into one bool, so
// setters, switches and numeric getters can share one loop.
struct RequestCase {
    std::string name;
    // A setter returns its own result, a numeric getter is compared with the value written
    // earlier, and a getter of a switch that was turned off is negated.
    std::function<bool(Kelvara&, const _DeviceInfo&)> call; // true: the expected result
    // The whole report expected on the wire. In the settings writes 0xFF stands in every field but
    // the one being set, so the position of the other byte shows which field the command
    // addresses.
    Report request;
};

// Each command writes exactly this one request and gets its result from the
// firmware. The cases run in order: each getter reads back what the setters
// before it wrote.
TEST(SettingsCommands, SendTheirRequestAndReadTheFirmwaresAnswer)
{
    // One session serves all the cases, so the firmware state builds up from row to row. Moving or
    // removing a setter changes what later getters read.
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // With two arguments the int is no slot; with three, the middle one is: 1, 2 or 0xFF for both.
    // A raw or width write for one slot gives the other slot the opposite value without reading it
    // first: enabling slot 1 sends 01 00, disabling slot 1 sends 00 01. Wider values go low byte
    // first, so 0x2A5 is sent as A5 02, while one-byte fields are cut: 300 is 0x12C, sends 0x2C
    // and reads back as 0x2C.
    const std::vector<RequestCase> cases = {
        {"EnableTouch ignores its int", [](Kelvara& k, auto& r) { return k.EnableTouch(r, 5); },
         Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0xFF})},
        {"DisableTouch", [](Kelvara& k, auto& r) { return k.DisableTouch(r, 5); },
         Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0xCC})},
        {"SetSingleTouchMode", [](Kelvara& k, auto& r) { return k.SetSingleTouchMode(r, 5); },
         Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0x01})},
        {"SetMouseMode", [](Kelvara& k, auto& r) { return k.SetMouseMode(r, 5); },
         Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0x01})},
        {"SetMultiTouchMode", [](Kelvara& k, auto& r) { return k.SetMultiTouchMode(r, 5); },
         Packet({0xFC, 0x30, 0x00, 0x01, 0x00, 0x03})},
        {"DisableTouch both slots",
         [](Kelvara& k, auto& r) { return k.DisableTouch(r, 0xFF, kTimeout); },
         Packet({0xFC, 0x30, 0x00, 0x02, 0x00, 0xCC, 0xCC})},
        {"GetTouchFormat",
         [](Kelvara& k, auto& r) { return k.GetTouchFormat(r, kTimeout) == 0xCC; },
         Packet({0xFC, 0x30, 0x04, 0x00, 0x00})},
        {"GetTouchFormat slot 2",
         [](Kelvara& k, auto& r) { return k.GetTouchFormat(r, 2, kTimeout) == 0xCC; },
         Packet({0xFC, 0x30, 0x04, 0x00, 0x00})},
        {"GetTouchFormat slot 3 asks all the same",
         [](Kelvara& k, auto& r) { return k.GetTouchFormat(r, 3, kTimeout) == 0; },
         Packet({0xFC, 0x30, 0x04, 0x00, 0x00})},
        {"EnableRawData", [](Kelvara& k, auto& r) { return k.EnableRawData(r, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x01})},
        {"DisableRawData", [](Kelvara& k, auto& r) { return k.DisableRawData(r, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x00})},
        {"EnableRawData slot 1",
         [](Kelvara& k, auto& r) { return k.EnableRawData(r, 1, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x01, 0x00})},
        {"EnableRawData slot 2",
         [](Kelvara& k, auto& r) { return k.EnableRawData(r, 2, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x00, 0x01})},
        {"DisableRawData slot 1",
         [](Kelvara& k, auto& r) { return k.DisableRawData(r, 1, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x00, 0x01})},
        {"DisableRawData slot 2",
         [](Kelvara& k, auto& r) { return k.DisableRawData(r, 2, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x01, 0x00})},
        {"EnableRawData both slots",
         [](Kelvara& k, auto& r) { return k.EnableRawData(r, 0xFF, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x01, 0x01})},
        {"DisableRawData both slots",
         [](Kelvara& k, auto& r) { return k.DisableRawData(r, 0xFF, kTimeout); },
         Packet({0xFC, 0x30, 0x01, 0x01, 0x00, 0x00, 0x00})},
        {"EnableTouchWidthData",
         [](Kelvara& k, auto& r) { return k.EnableTouchWidthData(r, kTimeout); },
         Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x01})},
        {"DisableTouchWidthData slot 2",
         [](Kelvara& k, auto& r) { return k.DisableTouchWidthData(r, 2, kTimeout); },
         Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x01, 0x00})},
        {"DisableTouchWidthData",
         [](Kelvara& k, auto& r) { return k.DisableTouchWidthData(r, kTimeout); },
         Packet({0xFC, 0x30, 0x06, 0x01, 0x00, 0x00})},
        {"SetAllEnable", [](Kelvara& k, auto& r) { return k.SetAllEnable(r, true, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0x01}, 0xFF)},
        {"DisableRightClick", [](Kelvara& k, auto& r) { return k.DisableRightClick(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0x00}, 0xFF)},
        {"SetRightClickTime",
         [](Kelvara& k, auto& r) { return k.SetRightClickTime(r, 0x2A5, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xA5, 0x02}, 0xFF)},
        {"SetRightClickRange keeps the low byte",
         [](Kelvara& k, auto& r) { return k.SetRightClickRange(r, 0x0123, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x23}, 0xFF)},
        {"EnableWheel", [](Kelvara& k, auto& r) { return k.EnableWheel(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFF)},
        {"SetWheelSensitivity keeps the low byte",
         [](Kelvara& k, auto& r) { return k.SetWheelSensitivity(r, 300, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C}, 0xFF)},
        {"DisableDrag", [](Kelvara& k, auto& r) { return k.DisableDrag(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x00, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
                0xFF)},
        {"GetAllEnable", [](Kelvara& k, auto& r) { return k.GetAllEnable(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetRightClickTime",
         [](Kelvara& k, auto& r) { return k.GetRightClickTime(r, kTimeout) == 0x2A5; },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetRightClickRange",
         [](Kelvara& k, auto& r) { return k.GetRightClickRange(r, kTimeout) == 0x23; },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetWheelSensitivity",
         [](Kelvara& k, auto& r) { return k.GetWheelSensitivity(r, kTimeout) == 0x2C; },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetRightClickEnable",
         [](Kelvara& k, auto& r) { return !k.GetRightClickEnable(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetWheelEnable", [](Kelvara& k, auto& r) { return k.GetWheelEnable(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
        {"GetDragEnable", [](Kelvara& k, auto& r) { return !k.GetDragEnable(r, kTimeout); },
         Packet({0xFC, 0xA2, 0x01, 0x00, 0x00})},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the remaining rows run after a failure, but a setter that failed can make
        // the getters that depend on it fail too. Look at the first failing row first.
        EXPECT_TRUE(c.call(session.Facade(), record));
        // Comparing the whole list, not just its last entry, also catches a repeated or additional
        // write. Taking the requests in every round keeps one row's traffic out of the next row's
        // comparison.
        EXPECT_EQ(session.TakeRequests(), std::vector<Report>{c.request});
    }
}

// Checks the effect of the 0xFF filler bytes in the firmware's own state, without going through
// the getters, whose errors could hide a wrong write.
TEST(SettingsCommands, SettingsWritesChangeOneFieldOnly)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // A copy taken before the write, so the test holds whatever values the simulated controller
    // starts with.
    const ControllerState before = session.Controller().State();

    // Has to succeed before the comparisons mean anything: if nothing was written, all the
    // unchanged fields would match trivially.
    ASSERT_TRUE(session.Facade().SetRightClickTime(record, 0x2A5, kTimeout));

    const ControllerState after = session.Controller().State();
    // The value needs both of its bytes: losing the high one would leave 0xA5.
    EXPECT_EQ(after.settings.rightClickTime, 0x2A5);
    // These fields lie on both sides of the right-click time in the block. Had the firmware stored
    // the filler as data, they would now hold 0xFF.
    EXPECT_EQ(after.settings.allEnable, before.settings.allEnable);
    EXPECT_EQ(after.settings.rightClickRange, before.settings.rightClickRange);
    EXPECT_EQ(after.settings.wheelSensitivity, before.settings.wheelSensitivity);
    EXPECT_EQ(after.settings.dragEnable, before.settings.dragEnable);
}

TEST(SettingsCommands, SwitchesReadOnOnlyForExactlyOne)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    session.Controller().Update([](ControllerState& s) {
        // Nonzero but not 1, so a getter that merely converted the byte to bool would return true
        // here.
        s.settings.wheelEnable = 2;
        s.settings.allEnable = 1;
    });
    EXPECT_FALSE(session.Facade().GetWheelEnable(record, kTimeout));
    // Read from the same state as the switch above. A failed read also returns false, so this true
    // shows that the block does arrive and that the false comes from the value 2.
    EXPECT_TRUE(session.Facade().GetAllEnable(record, kTimeout));
}

// A format write always carries both slots when one is named, so the library first reads the
// current pair and then replaces one half of it.
TEST(SettingsCommands, SlotFormatWriteKeepsTheOtherSlot)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // Two different values, neither equal to the 0x03 about to be written, so a swapped slot or a
    // lost neighbour shows up in the result.
    session.Controller().Update([](ControllerState& s) { s.touchFormat = {0x01, 0xFF}; });

    EXPECT_TRUE(session.Facade().SetMultiTouchMode(record, 2, kTimeout));

    // The order matters: the read returns 01 FF, the second byte becomes 03, and the write sends
    // 01 03.
    EXPECT_EQ(session.TakeRequests(),
              (std::vector<Report>{Packet({0xFC, 0x30, 0x04, 0x00, 0x00}),
                                   Packet({0xFC, 0x30, 0x00, 0x02, 0x00, 0x01, 0x03})}));
    EXPECT_EQ(session.Controller().State().touchFormat, (std::array<std::uint8_t, 2>{0x01, 0x03}));
}

// Writing 0 into the other slot because its read failed would change the
// controller's other format behind the caller's back.
TEST(SettingsCommands, SlotFormatWriteFailsWhenTheOtherSlotCannotBeRead)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // Both formats are nonzero, so a 0 written in place of an unread value would be visible at the
    // end.
    session.Controller().Update([](ControllerState& s) { s.touchFormat = {0x01, 0x03}; });

    // Unanswered, then answered without the two slot bytes.
    session.Controller().SetScript([](const Report& request) {
        // An optional holding an empty list means that the request gets no reports at all; nullopt
        // means that the script does not step in for this request.
        return request[2] == 0x04 ? std::optional<std::vector<Report>>{std::vector<Report>{}}
                                  : std::nullopt;
    });
    // Slot 1 is to be written, so slot 2 is what has to be read. The short timeout also matters
    // for the request list below, which expects this read only once.
    EXPECT_FALSE(session.Facade().EnableTouch(record, 1, kShortTimeout));
    // The answer belongs to the right command but carries a single format byte, so a check of the
    // header alone would accept it.
    session.Controller().SetScript(
        AnswerWith(0x30, 0x04, Packet({0xFC, 0x30, 0x84, 0x01, 0x00, 0x03})));
    EXPECT_FALSE(session.Facade().DisableTouch(record, 2, kShortTimeout));

    // One read for each call and no format write: both calls gave up before the second step.
    EXPECT_EQ(session.TakeRequests(),
              (std::vector<Report>{Packet({0xFC, 0x30, 0x04, 0x00, 0x00}),
                                   Packet({0xFC, 0x30, 0x04, 0x00, 0x00})}));
    EXPECT_EQ(session.Controller().State().touchFormat, (std::array<std::uint8_t, 2>{0x01, 0x03}));
}

// Slots are checked before any traffic, the preparatory read of a format write included. The slot
// form of GetTouchFormat differs: in the table above it sends its request even for slot 3 and then
// returns 0.
TEST(SettingsCommands, InvalidSlotSendsNothing)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& kelvara = session.Facade();

    EXPECT_FALSE(kelvara.SetSingleTouchMode(record, 3, kTimeout));
    EXPECT_FALSE(kelvara.SetMouseMode(record, 0, kTimeout));
    EXPECT_FALSE(kelvara.EnableRawData(record, 3, kTimeout));
    EXPECT_FALSE(kelvara.DisableRawData(record, -1, kTimeout));
    EXPECT_FALSE(kelvara.EnableTouchWidthData(record, 0, kTimeout));
    EXPECT_TRUE(session.TakeRequests().empty());
    // The width flag normally changes with the call even if no answer comes, so a refused slot has
    // to be caught before the flag is touched as well.
    EXPECT_EQ(session.HeldRecord().widthData, 0);
}

TEST(SettingsCommands, GetTouchFormatSlotNeedsBothSlotBytes)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // The answer holds one format byte, 5, where the slot form expects two.
    session.Controller().SetScript(
        AnswerWith(0x30, 0x04, Packet({0xFC, 0x30, 0x84, 0x01, 0x00, 0x05})));

    // Slot 1's byte is present, yet the result is 0: the slot form rejects a short answer as a
    // whole instead of using the part it has.
    EXPECT_EQ(session.Facade().GetTouchFormat(record, 1, kTimeout), 0);
    // The form without a slot needs only the first byte, so the same answer gives 5.
    EXPECT_EQ(session.Facade().GetTouchFormat(record, kTimeout), 5);
}

// The decoder follows the held record's width-data flag, so it changes with
// the request whether or not the controller acknowledged it.
TEST(SettingsCommands, WidthDataFlagFollowsTheRequestEvenUnanswered)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    // The flag has to start at 0, or the 1 expected after the first call would prove nothing.
    ASSERT_EQ(session.HeldRecord().widthData, 0);
    session.Controller().SetSilent(true);

    // The return value reports the acknowledgement alone; false here does not mean that the held
    // record stayed as it was.
    EXPECT_FALSE(session.Facade().EnableTouchWidthData(record, kShortTimeout));
    EXPECT_EQ(session.HeldRecord().widthData, 1);
    // The record has one flag for both slots. Disabling just slot 1 clears it, although such a
    // request asks for slot 2 to be on.
    EXPECT_FALSE(session.Facade().DisableTouchWidthData(record, 1, kShortTimeout));
    EXPECT_EQ(session.HeldRecord().widthData, 0);

    session.Controller().SetSilent(false);
    EXPECT_TRUE(session.Facade().EnableTouchWidthData(record, 2, kTimeout));
    EXPECT_EQ(session.HeldRecord().widthData, 1);
    // Slots count from 1 in the calls and from 0 in the firmware's array, so slot 2 is index 1.
    EXPECT_EQ(session.Controller().State().widthData[1], 1);
}

// Each fault is switched on by its own function; the loop that uses it switches it off again.
struct FaultCase {
    const char* name;
    std::function<void(kelvara::sim::VirtualController&)> apply;
};

// Every setter needs its own acknowledgement and every getter its own
// header; any other answer ends the wait but reads as failure.
TEST(SettingsCommands, WrongAnswersGiveTheEmptyResult)
{
    ControllerSession session;
    const _DeviceInfo record = session.Start();
    Kelvara& k = session.Facade();
    const FaultCase faults[] = {
        {"wrong report id", [](auto& c) { c.SetWrongHeader(true); }},
        {"another command's acknowledgement", [](auto& c) { c.SetAcknowledgeOther(true); }},
        {"no answer", [](auto& c) { c.SetSilent(true); }},
    };
    for (const FaultCase& fault : faults) {
        SCOPED_TRACE(fault.name);
        fault.apply(session.Controller());
        // 0xFF writes both slots without reading first, so this failure comes from the setter's
        // own acknowledgement. Naming one slot would already fail at the read.
        EXPECT_FALSE(k.DisableTouch(record, 0xFF, kShortTimeout));
        EXPECT_FALSE(k.EnableRawData(record, kShortTimeout));
        EXPECT_FALSE(k.SetAllEnable(record, false, kShortTimeout));
        EXPECT_FALSE(k.SetRightClickTime(record, 7, kShortTimeout));
        // Numeric getters report failure as 0, which a caller cannot tell from a real 0; switch
        // getters likewise return false.
        EXPECT_EQ(k.GetTouchFormat(record, kShortTimeout), 0);
        EXPECT_EQ(k.GetTouchFormat(record, 1, kShortTimeout), 0);
        EXPECT_FALSE(k.GetAllEnable(record, kShortTimeout));
        EXPECT_EQ(k.GetRightClickTime(record, kShortTimeout), 0);
        EXPECT_EQ(k.GetRightClickRange(record, kShortTimeout), 0);
        EXPECT_EQ(k.GetWheelSensitivity(record, kShortTimeout), 0);
        // Clears all three, since the loop does not know which one was applied. A fault left on
        // would combine with the next and blur which of them caused a failure.
        session.Controller().SetWrongHeader(false);
        session.Controller().SetAcknowledgeOther(false);
        session.Controller().SetSilent(false);
    }
}

TEST(SettingsCommands, RecordOfNoHeldControllerSendsNothing)
{
    ControllerSession session;
    _DeviceInfo record = session.Start();
    // Flipping the lowest bit is certain to give a different product id, while the rest of the
    // record still matches the attached controller.
    record.productId ^= 1;

    EXPECT_FALSE(session.Facade().EnableTouch(record, 5));
    // The width request is included because it changes the held record as well as sending. With no
    // matching controller it must do neither, which the last check confirms on the real record.
    EXPECT_FALSE(session.Facade().EnableTouchWidthData(record, kTimeout));
    EXPECT_EQ(session.Facade().GetRightClickTime(record, kTimeout), 0);
    EXPECT_TRUE(session.TakeRequests().empty());
    EXPECT_EQ(session.HeldRecord().widthData, 0);
}

} // namespace
