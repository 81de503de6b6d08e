// Touch frame decoding, and delivery of decoded frames to the callbacks.
#include "input/contact_status.h"
#include "input/dispatcher.h"
#include "input/touch_decoder.h"
#include "manager/touch_manager.h"
#include "util/text_field.h"

#include <kelvara/sim/touch_frames.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using sim::Contact;
using sim::Frame;
using sim::kStatusMove;
using sim::kStatusNone;
using sim::kStatusToggle;

// Sets the fields these tests need and leaves the others zero. A widthData of 1 selects 10-byte
// entries with width and height, 0 the 6-byte ones. The delivery tests use maxPoints to limit the
// slots handed on.
_DeviceInfo Controller(std::uint16_t index, std::uint8_t widthData = 0,
                       std::uint16_t maxPoints = 10)
{
    _DeviceInfo device{};
    device.deviceType = 1;
    device.deviceIndex = index;
    device.widthData = widthData;
    device.maxPoints = maxPoints;
    return device;
}

// The result is either the number of contacts in a finished frame or one of the named codes, such
// as kFrameContinues.
struct Decoded {
    int result = 0;
    std::vector<_TouchPointData> slots = std::vector<_TouchPointData>(KELVARA_MAX_CONTACTS);
};

// Passes fresh, zeroed slots on each call, so contacts from an earlier report of the same frame
// can appear only if the decoder has kept them itself.
Decoded Decode(TouchDecoder& decoder, const _DeviceInfo& device, const sim::Report& report)
{
    Decoded out;
    out.result = decoder.DecodeTouchFrame(device, report.data(), static_cast<int>(report.size()),
                                          out.slots.data());
    return out;
}

// Decodes every report of one frame; the result of the last one.
Decoded DecodeFrame(TouchDecoder& decoder, const _DeviceInfo& device, const Frame& frame)
{
    Decoded out;
    // An empty frame still makes one report, so the decoder is called even then. Results before
    // the last are overwritten, so a test that cares about them calls Decode itself.
    for (const sim::Report& report : sim::BuildTouchFrame(frame, device.widthData == 1))
        out = Decode(decoder, device, report);
    return out;
}

bool SlotIsEmpty(const _TouchPointData& slot)
{
    // Compares the whole object, so a stray contact id, status or reserved value counts as not
    // empty, just as a coordinate would.
    const _TouchPointData zero{};
    return std::memcmp(&slot, &zero, sizeof slot) == 0;
}

// The byte layout itself, written out by hand: count at byte 6e + 1, the
// fields little-endian, width and height only with 10-byte entries.
TEST(TouchDecoder, ReadsTheReportLayout)
{
    struct Case {
        std::uint8_t widthData;
        int entrySize;
        int countByte;
    };
    // Six entries follow byte 0, so the count sits at 1 + 6 * 6 = 37 or 1 + 6 * 10 = 61. Written
    // as literals, the offsets do not depend on the helper functions that compute them elsewhere.
    for (const Case& c : {Case{0, 6, 37}, Case{1, 10, 61}}) {
        SCOPED_TRACE(c.countByte);
        sim::Report report(64, 0);
        report[c.countByte] = 3;
        for (int j = 0; j < 3; ++j) {
            std::uint8_t* entry = report.data() + 1 + j * c.entrySize;
            entry[0] = 3;
            entry[1] = static_cast<std::uint8_t>(j);
            // The high byte of x grows with the entry, so entry 2 must decode to 0x1434. Swapped
            // bytes or a wrong step between entries would give another number.
            entry[2] = 0x34, entry[3] = static_cast<std::uint8_t>(0x12 + j); // x
            entry[4] = 0x78, entry[5] = 0x56;                                // y
            if (c.entrySize == 10)
                entry[6] = 0x0A, entry[7] = 0x01, entry[8] = 0x0B, entry[9] = 0x02;
        }
        // The other layout's count byte must not be read.
        report[c.countByte == 37 ? 61 : 37] = 5;

        TouchDecoder decoder;
        const Decoded d = Decode(decoder, Controller(0, c.widthData), report);
        ASSERT_EQ(d.result, 3);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(d.slots[j].contactId, j);
            EXPECT_EQ(d.slots[j].state, KELVARA_STATE_MOVE);
            EXPECT_EQ(d.slots[j].status, 3);
            EXPECT_EQ(d.slots[j].x, 0x1234 + j * 0x100);
            EXPECT_EQ(d.slots[j].y, 0x5678);
            EXPECT_EQ(d.slots[j].width, c.widthData ? 0x010A : 0);
            EXPECT_EQ(d.slots[j].height, c.widthData ? 0x020B : 0);
            EXPECT_EQ(d.slots[j].reserved, 0);
        }
        EXPECT_TRUE(SlotIsEmpty(d.slots[3]));
    }
}

TEST(TouchDecoder, StatusTwoTogglesDownAndUpAgainstThePreviousFrame)
{
    TouchDecoder decoder;
    const _DeviceInfo device = Controller(2);
    struct Step {
        std::uint8_t status;
        std::int32_t state;
    };
    // A toggle lifts a contact that was down or moving in the previous frame and otherwise puts it
    // down, so the toggle after an UP is DOWN again. Statuses 4 and 7 are accepted and give no
    // state, like kStatusNone, and a toggle after them also means DOWN.
    const Step steps[] = {
        {kStatusToggle, KELVARA_STATE_DOWN},
        {kStatusMove, KELVARA_STATE_MOVE},
        {kStatusToggle, KELVARA_STATE_UP},
        {kStatusToggle, KELVARA_STATE_DOWN},
        {kStatusToggle, KELVARA_STATE_UP},
        {kStatusNone, KELVARA_STATE_NONE},
        {4, KELVARA_STATE_NONE},
        {7, KELVARA_STATE_NONE},
        {kStatusToggle, KELVARA_STATE_DOWN},
    };
    int frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("frame " + std::to_string(frame++) + ", status " +
                     std::string(ContactStatusName(step.status)));
        const Decoded d = DecodeFrame(decoder, device, {{7, step.status, 100, 200, 0, 0}});
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.slots[7].state, step.state);
        EXPECT_EQ(d.slots[7].status, step.status);
    }
}

TEST(TouchDecoder, ContactMissingFromAFrameComesBackDown)
{
    TouchDecoder decoder;
    const _DeviceInfo device = Controller(0);
    // Contact 1 goes down, is left out of one complete frame and then toggles. Had its old state
    // outlived that frame, the last toggle would read as UP.
    DecodeFrame(decoder, device, {{1, kStatusToggle, 1, 1, 0, 0}, {2, kStatusToggle, 2, 2, 0, 0}});
    const Decoded without = DecodeFrame(decoder, device, {{2, kStatusMove, 3, 3, 0, 0}});
    EXPECT_TRUE(SlotIsEmpty(without.slots[1]));
    const Decoded back = DecodeFrame(decoder, device, {{1, kStatusToggle, 4, 4, 0, 0}});
    EXPECT_EQ(back.slots[1].state, KELVARA_STATE_DOWN);
}

TEST(TouchDecoder, SlotsAreIndexedByContactId)
{
    TouchDecoder decoder;
    const Decoded d = DecodeFrame(decoder, Controller(0),
                                  {{0, kStatusMove, 10, 10, 0, 0},
                                   {4, kStatusMove, 50, 50, 0, 0},
                                   {9, kStatusMove, 100, 100, 0, 0}});
    // The result counts contacts and says nothing about where they are: here 3 contacts sit in
    // slots 0, 4 and 9, so a loop over the first three slots would miss two of them.
    ASSERT_EQ(d.result, 3);
    for (int slot = 0; slot < KELVARA_MAX_CONTACTS; ++slot) {
        SCOPED_TRACE(slot);
        if (slot == 0 || slot == 4 || slot == 9) {
            EXPECT_EQ(d.slots[slot].contactId, slot);
            EXPECT_EQ(d.slots[slot].x, 10 + slot * 10);
        } else {
            EXPECT_TRUE(SlotIsEmpty(d.slots[slot]));
        }
    }
}

TEST(TouchDecoder, FrameOfMoreThanSixContactsSpansReports)
{
    for (std::uint8_t widthData : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(widthData));
        TouchDecoder decoder;
        const _DeviceInfo device = Controller(0, widthData);
        std::vector<sim::Report> reports =
            sim::BuildTouchFrame(sim::ContactRow(8, kStatusMove, {100, 50}, 10), widthData == 1);
        ASSERT_EQ(reports.size(), 2u);
        // A continuation's own count byte is not read.
        reports[1][ContactCountOffset(TouchEntrySize(widthData))] = 1;

        EXPECT_EQ(Decode(decoder, device, reports[0]).result, kFrameContinues);
        const Decoded d = Decode(decoder, device, reports[1]);
        // Eight contacts are split 6 + 2. The finished frame holds those of both reports, although
        // the slots passed with the second one started empty.
        ASSERT_EQ(d.result, 8);
        for (int id = 0; id < 8; ++id)
            EXPECT_EQ(d.slots[id].x, 100 + 10 * id);
        EXPECT_TRUE(SlotIsEmpty(d.slots[8]));
    }
}

TEST(TouchDecoder, FirstReportAnnouncingNoContacts)
{
    TouchDecoder decoder;
    const _DeviceInfo device = Controller(0);
    // An empty frame ends with its one report and leaves nothing pending, so the next report is
    // read as a first one and gives 1.
    EXPECT_EQ(DecodeFrame(decoder, device, {}).result, kEmptyFrame);
    EXPECT_EQ(DecodeFrame(decoder, device, {{3, kStatusToggle, 5, 5, 0, 0}}).result, 1);
}

TEST(TouchDecoder, RejectsIndexAndLengthWithoutTouchingTheFrame)
{
    TouchDecoder decoder;
    const std::vector<sim::Report> frame =
        sim::BuildTouchFrame(sim::ContactRow(8, kStatusMove, {0, 0}, 1));
    // Starts from a half-finished frame with 6 of 8 contacts, so a rejected report that disturbed
    // it would show in the received count or in the final decode.
    ASSERT_EQ(Decode(decoder, Controller(0), frame[0]).result, kFrameContinues);

    const sim::Report& report = frame[1];
    _TouchPointData slots[KELVARA_MAX_CONTACTS];
    EXPECT_EQ(decoder.DecodeTouchFrame(Controller(8), report.data(), 64, slots), kBadDeviceIndex);
    // A report must reach through its count byte, which takes 38 bytes with 6-byte entries and 62
    // with 10-byte ones. The lengths 37 and 61 are each one short; the 38 bytes at the end are
    // just enough.
    EXPECT_EQ(decoder.DecodeTouchFrame(Controller(0), report.data(), 37, slots), kShortReport);
    EXPECT_EQ(decoder.DecodeTouchFrame(Controller(0, 1), report.data(), 61, slots), kShortReport);
    EXPECT_EQ(decoder.DecodeTouchFrame(Controller(0), nullptr, 64, slots), kShortReport);
    EXPECT_EQ(decoder.State(0).receivedCount, 6);

    EXPECT_EQ(decoder.DecodeTouchFrame(Controller(0), report.data(), 38, slots), 8);
}

// An error ends the report; the entries before it stay counted and the
// frame goes on with the next report.
TEST(TouchDecoder, BadEntryKeepsTheEntriesBeforeIt)
{
    struct Case {
        const char* name;
        Contact bad;
        int result;
    };
    const Case cases[] = {
        {"status 1", {2, 1, 0, 0, 0, 0}, kBadStatus},
        {"status 5", {2, 5, 0, 0, 0, 0}, kBadStatus},
        {"contact id 32", {32, kStatusMove, 0, 0, 0, 0}, kBadContactId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchDecoder decoder;
        const _DeviceInfo device = Controller(1);
        // The bad entry is the third of four. The two before it are counted, decoding stops there
        // and contact 3 is not read, but the expected count stays 4, so the frame still waits for
        // two more.
        sim::Report first = sim::BuildTouchFrame({{0, kStatusMove, 10, 0, 0, 0},
                                                  {1, kStatusMove, 11, 0, 0, 0},
                                                  c.bad,
                                                  {3, kStatusMove, 13, 0, 0, 0}})[0];
        EXPECT_EQ(Decode(decoder, device, first).result, c.result);
        EXPECT_EQ(decoder.State(1).expectedCount, 4);
        EXPECT_EQ(decoder.State(1).receivedCount, 2);

        // The next report supplies the two missing entries.
        sim::Report rest =
            sim::BuildTouchFrame({{5, kStatusMove, 15, 0, 0, 0}, {6, kStatusMove, 16, 0, 0, 0}})[0];
        // This report was built as a frame of two but is taken as the continuation, so the result
        // is 4: contacts 0 and 1 from the first report, 5 and 6 from this one.
        const Decoded d = Decode(decoder, device, rest);
        ASSERT_EQ(d.result, 4);
        for (int id : {0, 1, 5, 6})
            EXPECT_EQ(d.slots[id].x, 10 + id);
        EXPECT_TRUE(SlotIsEmpty(d.slots[2]));
        EXPECT_TRUE(SlotIsEmpty(d.slots[3]));
    }
}

TEST(TouchDecoder, InterleavedControllersKeepTheirOwnFrames)
{
    TouchDecoder decoder;
    const _DeviceInfo a = Controller(0);
    const _DeviceInfo b = Controller(5, 1);
    // The two controllers differ in index, entry size and contact count, and each is halfway
    // through a frame when the other's report arrives. Their x values start at 100 and 500, so a
    // contact stored under the wrong one would stand out.
    const auto reportsA = sim::BuildTouchFrame(sim::ContactRow(8, kStatusMove, {100, 1}, 1));
    const auto reportsB = sim::BuildTouchFrame(sim::ContactRow(9, kStatusMove, {500, 2}, 1), true);

    EXPECT_EQ(Decode(decoder, a, reportsA[0]).result, kFrameContinues);
    EXPECT_EQ(Decode(decoder, b, reportsB[0]).result, kFrameContinues);
    const Decoded doneA = Decode(decoder, a, reportsA[1]);
    const Decoded doneB = Decode(decoder, b, reportsB[1]);
    ASSERT_EQ(doneA.result, 8);
    ASSERT_EQ(doneB.result, 9);
    for (int id = 0; id < 8; ++id)
        EXPECT_EQ(doneA.slots[id].x, 100 + id);
    for (int id = 0; id < 9; ++id)
        EXPECT_EQ(doneB.slots[id].x, 500 + id);
}

TEST(TouchDecoder, AbandonedFrameDoesNotAbsorbTheNextReport)
{
    TouchDecoder decoder;
    const _DeviceInfo device = Controller(3);
    const auto cut = sim::BuildTouchFrame(sim::ContactRow(8, kStatusToggle, {0, 0}, 1));
    ASSERT_EQ(Decode(decoder, device, cut[0]).result, kFrameContinues);
    // Without this call the next report would be taken as the missing rest of the eight contacts.
    // After it, contact 20 forms a frame of one and contact 0 leaves no trace.
    decoder.AbandonFrame(3);
    const Decoded d = DecodeFrame(decoder, device, {{20, kStatusToggle, 7, 7, 0, 0}});
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.slots[20].state, KELVARA_STATE_DOWN);
    EXPECT_TRUE(SlotIsEmpty(d.slots[0]));
}

// What the callbacks of one manager saw.
struct Seen {
    int rawCalls = 0;
    _TouchData lastRaw{};
    int devDataCalls = 0;
    _TouchDevData lastDevData{};
    int pointCalls = 0;
    int slotCount = 0;
    int contactCount = 0;
    std::vector<_TouchPointData> slots;
    int multiCalls = 0;
    std::vector<_PointData> points;
};

// User data reaches the callbacks as a pointer to const, hence the cast. Writing through it is
// allowed because the object behind it, the fixture's seen, is not const.
Seen& SeenBy(const void* userData) { return *static_cast<Seen*>(const_cast<void*>(userData)); }

// Set: the raw callback clears it, as a stop would while the dispatcher
// delivers.
std::atomic<std::uint8_t>* clearedByRawCallback = nullptr;

void OnRaw(_TouchData data, const void* user)
{
    SeenBy(user).rawCalls++;
    SeenBy(user).lastRaw = data;
    // The flag is cleared after the call has been recorded. The pointer is set just for the batch
    // test; otherwise this callback does nothing but record.
    if (clearedByRawCallback != nullptr)
        clearedByRawCallback->store(0);
}

void OnDevData(_TouchDevData* data, const void* user)
{
    SeenBy(user).devDataCalls++;
    SeenBy(user).lastDevData = *data;
}

void OnPoints(_DeviceInfo, const _TouchPointData* points, int slotCount, int contactCount,
              const void* user)
{
    Seen& seen = SeenBy(user);
    seen.pointCalls++;
    seen.slotCount = slotCount;
    seen.contactCount = contactCount;
    seen.slots.assign(points, points + slotCount);
}

void OnMulti(const _PointData* points, int count, const void* user)
{
    SeenBy(user).multiCalls++;
    SeenBy(user).points.assign(points, points + count);
}

// The dispatcher is built from the queue, the decoder and the callbacks, so these must be declared
// before it. SetUp fills the callback table after that, and one test changes it later still, so
// the dispatcher has to look at the table when it delivers.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        callbacks.userData = &seen;
        callbacks.touchRawData = OnRaw;
        callbacks.rawDataCb = OnDevData;
        callbacks.touchPointData = OnPoints;
        callbacks.multiTouchCb = OnMulti;
    }

    // Hands the dispatcher one packet per report directly, without going through the queue. The
    // copy relies on a report being no longer than packet.data.
    void Deliver(const _DeviceInfo& device, const Frame& frame)
    {
        for (const sim::Report& report : sim::BuildTouchFrame(frame, device.widthData == 1)) {
            _TouchData packet{};
            packet.device = device;
            packet.length = static_cast<std::uint16_t>(report.size());
            std::memcpy(packet.data, report.data(), report.size());
            dispatcher.Deliver(packet);
        }
    }

    CallbackSlots callbacks;
    TouchDecoder decoder;
    PacketQueue queue{1, OverflowPolicy::DropNewest};
    Dispatcher dispatcher{queue, decoder, callbacks};
    Seen seen;
};

TEST_F(Delivery, SlotCountIsMaxPointsUpToThirtyTwo)
{
    struct Case {
        std::uint16_t maxPoints;
        int slots;
    };
    // The slot count is the smaller of maxPoints and 32, which gives 10, 32 and 0. At 0 both touch
    // callbacks still run, without slots, while the contact count stays 2 because it describes the
    // frame.
    for (const Case& c : {Case{10, 10}, Case{40, 32}, Case{0, 0}}) {
        SCOPED_TRACE(c.maxPoints);
        seen = Seen{};
        Deliver(Controller(6, 1, c.maxPoints),
                {{0, kStatusToggle, 1, 2, 3, 4}, {9, kStatusToggle, 5, 6, 7, 8}});
        ASSERT_EQ(seen.pointCalls, 1);
        EXPECT_EQ(seen.slotCount, c.slots);
        EXPECT_EQ(seen.contactCount, 2);
        ASSERT_EQ(seen.multiCalls, 1);
        ASSERT_EQ(static_cast<int>(seen.points.size()), c.slots);
        for (const _PointData& point : seen.points)
            EXPECT_EQ(point.deviceIndex, 6);
        if (c.slots >= 10) {
            const _PointData& nine = seen.points[9];
            EXPECT_EQ(nine.contactId, 9);
            // Compared with what the other callback saw and not with a fixed state, because the
            // decoder lives on through the cases: the same toggle means DOWN in the first and UP
            // in the second.
            EXPECT_EQ(nine.state, seen.slots[9].state);
            EXPECT_EQ(nine.status, kStatusToggle);
            EXPECT_EQ(nine.x, 5);
            EXPECT_EQ(nine.y, 6);
            EXPECT_EQ(nine.width, 7);
            EXPECT_EQ(nine.height, 8);
        }
    }
}

TEST_F(Delivery, EveryReportReachesTheRawCallbacksOnlyFramesTheTouchCallbacks)
{
    const _DeviceInfo device = Controller(4);
    Deliver(device, sim::ContactRow(8, kStatusMove, {1, 1}, 1));
    EXPECT_EQ(seen.rawCalls, 2);
    EXPECT_EQ(seen.devDataCalls, 2);
    EXPECT_EQ(seen.pointCalls, 1);
    EXPECT_EQ(seen.multiCalls, 1);

    Deliver(device, {}); // count 0: decodes to an error
    EXPECT_EQ(seen.rawCalls, 3);
    EXPECT_EQ(seen.pointCalls, 1);
    EXPECT_EQ(seen.lastRaw.device.deviceIndex, 4);
    EXPECT_EQ(seen.lastRaw.data[0], sim::kTouchReportId);
    EXPECT_EQ(seen.lastDevData.length, 64);
    EXPECT_EQ(seen.lastDevData.deviceIndex, 4);
    EXPECT_EQ(seen.lastDevData.reserved16, 0);
    EXPECT_EQ(seen.lastDevData.reserved8, 0);
    EXPECT_EQ(std::memcmp(seen.lastDevData.data, seen.lastRaw.data, 64), 0);
}

TEST_F(Delivery, RawRecordCarriesOnlyTheBytesRead)
{
    _TouchData packet{};
    packet.device = Controller(1);
    // The bytes past the length are filled too, so the zero at index 5 shows that five bytes are
    // copied and old data behind them is not passed on.
    std::memset(packet.data, 0xAB, sizeof packet.data);
    packet.length = 5;
    dispatcher.Deliver(packet);
    EXPECT_EQ(seen.lastDevData.length, 5);
    EXPECT_EQ(seen.lastDevData.data[4], 0xAB);
    EXPECT_EQ(seen.lastDevData.data[5], 0);

    packet.length = 500; // never queued by a reader; still bounded
    dispatcher.Deliver(packet);
    EXPECT_EQ(seen.lastDevData.length, 64);
}

TEST_F(Delivery, PacketAfterAGapStartsAFreshFrame)
{
    // The limit of 32 is needed here: with the default of 10 the callback would get slots 0 to 9,
    // and contact 12 would lie outside them.
    const _DeviceInfo device = Controller(2, 0, 32);
    const auto cut = sim::BuildTouchFrame(sim::ContactRow(8, kStatusToggle, {0, 0}, 1));
    _TouchData packet{};
    packet.device = device;
    packet.length = 64;
    std::memcpy(packet.data, cut[0].data(), 64);
    dispatcher.Deliver(packet);

    const auto next = sim::BuildTouchFrame({{12, kStatusToggle, 3, 3, 0, 0}});
    std::memcpy(packet.data, next[0].data(), 64);
    // The second argument marks a gap before this packet. The six contacts still pending are
    // dropped and the report decodes as a frame of its own, which makes the one point call.
    dispatcher.Deliver(packet, true);
    ASSERT_EQ(seen.pointCalls, 1);
    EXPECT_EQ(seen.contactCount, 1);
    EXPECT_EQ(seen.slots[12].state, KELVARA_STATE_DOWN);
    EXPECT_TRUE(SlotIsEmpty(seen.slots[0]));
}

// Three packets taken at once; the library stops during the first one's
// callbacks: it is delivered whole (record and bytes as queued), the other
// two go back to the queue in their order, delivered to nobody.
TEST_F(Delivery, StopDuringABatchPutsTheUndeliveredPacketsBackInOrder)
{
    PacketQueue batch{8, OverflowPolicy::DropNewest};
    Dispatcher batchDispatcher{batch, decoder, callbacks};
    _DeviceInfo record = Controller(5);
    CopyTextField(record.inputPath, "controller-5-input");
    // The three packets share this record by pointer, and the check after the stop expects that
    // same pointer back, not a copy with equal content.
    const auto shared = std::make_shared<const _DeviceInfo>(record);
    PacketQueue::Packets node;
    std::vector<sim::Report> reports;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        reports.push_back(sim::BuildTouchFrame({{n, kStatusMove, n, n, 0, 0}}).front());
        ASSERT_TRUE(batch.Append(node, shared, reports.back().data(), 64));
    }

    std::atomic<std::uint8_t> running{1};
    clearedByRawCallback = &running;
    // Runs on this thread with the packets already queued. It returns because the first raw
    // callback sets running to 0, yet the other callbacks for that packet are still made.
    batchDispatcher.Run(running);
    // Must be reset while running still exists, or the raw callback of a later test would store
    // into a dead local.
    clearedByRawCallback = nullptr;

    EXPECT_EQ(seen.rawCalls, 1);
    EXPECT_EQ(seen.pointCalls, 1);
    EXPECT_EQ(seen.devDataCalls, 1);
    EXPECT_STREQ(seen.lastRaw.device.inputPath, "controller-5-input");
    EXPECT_EQ(seen.lastRaw.length, 64);
    EXPECT_EQ(std::memcmp(seen.lastRaw.data, reports[0].data(), 64), 0);
    EXPECT_EQ(seen.contactCount, 1);
    EXPECT_EQ(seen.slots[1].x, 1);
    ASSERT_EQ(batch.Size(), 2u);
    // Starts at 1 because the first report was delivered. Popping the second and then the third
    // proves that the order was kept.
    for (std::size_t n = 1; n < 3; ++n) {
        InputPacket left;
        ASSERT_TRUE(batch.TryPop(left));
        EXPECT_EQ(left.record, shared);
        EXPECT_EQ(std::memcmp(left.data, reports[n].data(), 64), 0) << n;
    }
}

TEST_F(Delivery, MissingCallbacksAreSkipped)
{
    // A callback can be missing on its own: with these two removed, the same report still reaches
    // the other two once each.
    callbacks.touchRawData = nullptr;
    callbacks.touchPointData = nullptr;
    Deliver(Controller(0), {{1, kStatusMove, 1, 1, 0, 0}});
    EXPECT_EQ(seen.rawCalls, 0);
    EXPECT_EQ(seen.pointCalls, 0);
    EXPECT_EQ(seen.devDataCalls, 1);
    EXPECT_EQ(seen.multiCalls, 1);
}

} // namespace
} // namespace kelvara
