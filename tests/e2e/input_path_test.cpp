// From a report injected on a simulated controller's input collection,
// through its transport, the input reader, the queue and the dispatcher, to
// the application's touch callbacks.
#include "input/dispatcher.h"
#include "input/reader_threads.h"
#include "manager/touch_manager.h"

#include "util/text_field.h"
#include "support/test_support.h"

#include <kelvara/sim/hid_system.h>
#include <kelvara/sim/touch_frames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using testing::WaitUntil;

// What the callbacks heard. They run on the manager's threads while the test body reads, so the
// fields are touched under the mutex once the threads run.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<_TouchPointData>> frames;
    std::vector<int> counts;
    std::vector<_PointData> lastPoints;
    // Counts reports rather than frames. A frame whose contacts don't fit in one report raises it
    // by more than one.
    int rawReports = 0;

    // Takes the mutex itself, so it suits the WaitUntil predicates. Calling it with the lock
    // already held would deadlock, which is why the tests lock only after their wait has ended.
    std::size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
};

// Undoes the trip through the callback's const void pointer. Casting const away is allowed because
// the object behind it, the fixture's `received`, is not const.
Received& ReceivedBy(const void* user) { return *static_cast<Received*>(const_cast<void*>(user)); }

void OnTouchPoints(_DeviceInfo, const _TouchPointData* slots, int slotCount, int count,
                   const void* user)
{
    Received& received = ReceivedBy(user);
    std::lock_guard<std::mutex> lock(received.mutex);
    // Copies every slot, idle ones too, so a stored frame has slotCount entries and can be indexed
    // by contact id. The count is kept apart because it may exceed the slots: eight contacts on a
    // six-point controller give six entries and a count of 8.
    received.frames.emplace_back(slots, slots + slotCount);
    received.counts.push_back(count);
}

void OnMultiTouch(const _PointData* points, int count, const void* user)
{
    Received& received = ReceivedBy(user);
    std::lock_guard<std::mutex> lock(received.mutex);
    // Replaces the earlier points, so only the latest frame is left to check.
    received.lastPoints.assign(points, points + count);
}

void OnRawData(_TouchDevData*, const void* user)
{
    Received& received = ReceivedBy(user);
    std::lock_guard<std::mutex> lock(received.mutex);
    received.rawReports++;
}

// What the handshake found out about a controller and the decoding follows.
struct ControllerVariant {
    const char* name;
    std::uint8_t widthData;
    std::uint16_t maxPoints;
};

// Stands in for arrival and handshake: SetUp fills the device record by hand, opens the transport
// and starts the two readers and the dispatcher. The tests then only inject reports and wait for
// callbacks.
class InputPath : public ::testing::Test {
protected:
    // SetUp asks for this after construction, so an override in a derived fixture takes effect.
    // The default gives ten slots and reports without sizes.
    virtual ControllerVariant Variant() const { return {"default", 0, 10}; }

    void SetUp() override
    {
        device = hid->AddDevice(sim::TouchControllerLayout());
        _DeviceInfo record{};
        record.deviceType = 1;
        // The same 2 is used by the readers' run checks below and is expected back in the points
        // of the multi-touch callback, so these have to change together.
        record.deviceIndex = 2;
        record.maxPoints = Variant().maxPoints;
        record.widthData = Variant().widthData;
        const std::string& replyPath = device->Collection(sim::kReplyCollection).Path();
        CopyTextField(record.devicePath, replyPath.c_str());
        CopyTextField(record.replyPath, replyPath.c_str());
        CopyTextField(record.inputPath, device->Collection(sim::kInputCollection).Path().c_str());

        context->transport = std::make_shared<HidDevice>(hid);
        // A fatal failure here leaves SetUp before any thread exists, and the test body is then
        // skipped.
        ASSERT_TRUE(context->transport->Open(&record, true));
        context->transport->SetRecord(record);

        CallbackSlots& callbacks = manager.Callbacks();
        // The callbacks are in place before any thread starts, so no report is dispatched to a
        // half-filled set. userData has to be a Received, since ReceivedBy casts it back
        // unchecked.
        callbacks.userData = &received;
        callbacks.touchPointData = OnTouchPoints;
        callbacks.multiTouchCb = OnMultiTouch;
        callbacks.rawDataCb = OnRawData;

        // The run flags are set before the threads start, as the arrival and
        // the library's start do.
        context->inputReaderRunning = 1;
        context->replyReaderRunning = 1;
        DeviceList& devices = manager.Devices();
        // The context joins the list before its readers start, because their run checks ask the
        // list about this device.
        devices.Append(context);
        // std::thread copies its arguments: the queue needs std::ref to stay the manager's own,
        // while the copied shared pointer lets the thread keep the transport alive.
        context->inputReaderThread = std::thread(
            InputReaderThread, std::ref(manager.InputQueue()),
            [&devices] { return devices.InputReaderShouldRun(2); }, context->transport);
        context->replyReaderThread = std::thread(
            ReplyReaderThread, std::ref(manager.Commands().Replies()),
            [&devices] { return devices.ReplyReaderShouldRun(2); }, context->transport);
        manager.StartDispatcher();
    }

    sim::VirtualCollection& Input() { return device->Collection(sim::kInputCollection); }

    // The manager goes first: its threads call back into `received`.
    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    std::shared_ptr<sim::VirtualDevice> device;
    Received received;
    // Shared with the manager's list. The test keeps its own reference to reach the transport and
    // to look at the thread handles after shutdown.
    DeviceContextPtr context = std::make_shared<DeviceContext>();
    TouchManager manager{hid};
};

TEST_F(InputPath, InjectedGesturesReachTheTouchCallbacks)
{
    sim::PlayGesture(Input(), sim::Tap(3, 1200, 800));
    // Contact 3 was lifted by the tap, so the toggle puts it down again with the other seven. The
    // tap's two frames and this one make the three waited for.
    sim::InjectFrame(Input(), sim::ContactRow(8, sim::kStatusToggle, {100, 50}, 20));
    ASSERT_TRUE(WaitUntil([&] { return received.FrameCount() == 3; }));

    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.counts, (std::vector<int>{1, 1, 8}));
    // Three frames but four reports: the raw callback comes once per report, also where several
    // make up one frame.
    EXPECT_EQ(received.rawReports, 4);
    const std::vector<_TouchPointData>& down = received.frames[0];
    ASSERT_EQ(down.size(), 10u);
    EXPECT_EQ(down[3].state, KELVARA_STATE_DOWN);
    EXPECT_EQ(down[3].x, 1200);
    EXPECT_EQ(down[3].y, 800);
    EXPECT_EQ(received.frames[1][3].state, KELVARA_STATE_UP);
    for (int id = 0; id < 8; ++id) {
        EXPECT_EQ(received.frames[2][id].state, KELVARA_STATE_DOWN);
        EXPECT_EQ(received.frames[2][id].x, 100 + 20 * id);
    }
    ASSERT_EQ(received.lastPoints.size(), 10u);
    // The row starts at x 100 with steps of 20, so contact 7 lies at 100 + 20 * 7 = 240.
    EXPECT_EQ(received.lastPoints[7].x, 240);
    EXPECT_EQ(received.lastPoints[7].deviceIndex, 2);
}

TEST_F(InputPath, WidthDataFlagChangesTheDecodingOfLaterReports)
{
    // SetUp left the flag at 0 and the reader is already running, so this has to reach decoding in
    // progress. The injected frame carries sizes (the final true) to match.
    context->transport->SetWidthData(1);
    sim::InjectFrame(Input(), {{0, sim::kStatusMove, 10, 20, 30, 40}}, true);
    ASSERT_TRUE(WaitUntil([&] { return received.FrameCount() == 1; }));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.frames[0][0].width, 30);
    EXPECT_EQ(received.frames[0][0].height, 40);
}

// Frames injected back to back, faster than they are handed out, arrive
// whole and in order. (Fewer than the simulated channel buffers, which
// drops reports beyond that, as a HID driver's ring buffer does.)
TEST_F(InputPath, BurstArrivesCompleteAndInOrder)
{
    sim::PlayGesture(Input(), sim::Drag(1, {{0, 10}, {1000, 10}}, 200));
    // One down, 200 moves and one up make 202 frames.
    ASSERT_TRUE(WaitUntil([&] { return received.FrameCount() == 202; }));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.frames.front()[1].state, KELVARA_STATE_DOWN);
    EXPECT_EQ(received.frames.back()[1].state, KELVARA_STATE_UP);
    for (std::size_t i = 1; i <= 200; ++i) {
        ASSERT_EQ(received.frames[i][1].state, KELVARA_STATE_MOVE);
        // The drag covers 1000 in 200 steps, 5 each. The down is at index 0, so move i is at index
        // i with x = 5 * i, ending at 1000.
        ASSERT_EQ(received.frames[i][1].x, static_cast<std::int32_t>(5 * i));
    }
    EXPECT_EQ(manager.InputQueue().DroppedCount(), 0u);
}

// Every variant the handshake can report, each through the whole path: the
// slots handed out follow the maximum points (up to 32), the sizes follow
// the width data, and a frame of more contacts than slots still counts them
// all.
class ControllerVariants : public InputPath,
                           public ::testing::WithParamInterface<ControllerVariant> {
protected:
    ControllerVariant Variant() const override { return GetParam(); }
};

TEST_P(ControllerVariants, EightFingersGoDownAndUpInEveryVariant)
{
    // One flag sets both the record's decoding and the layout of the injected reports. If the two
    // differed, the fields would be read from the wrong places.
    const bool width = GetParam().widthData == 1;
    sim::Frame eight;
    for (std::uint8_t id = 0; id < 8; ++id)
        eight.push_back(
            {id, sim::kStatusToggle, static_cast<std::uint16_t>(100 + 10 * id), 200, 7, 9});
    // The same toggle frame twice: the first puts all eight contacts down, the second lifts them.
    sim::InjectFrame(Input(), eight, width);
    sim::InjectFrame(Input(), eight, width);
    ASSERT_TRUE(WaitUntil([&] { return received.FrameCount() == 2; }));

    std::lock_guard<std::mutex> lock(received.mutex);
    // Capped as the library caps it: 6, 10 and 32 points stay as they are, 40 becomes 32.
    const std::size_t slots = std::min<std::size_t>(GetParam().maxPoints, KELVARA_MAX_CONTACTS);
    EXPECT_EQ(received.counts, (std::vector<int>{8, 8}));
    const int expected[] = {KELVARA_STATE_DOWN, KELVARA_STATE_UP};
    for (std::size_t f = 0; f < 2; ++f) {
        const std::vector<_TouchPointData>& frame = received.frames[f];
        ASSERT_EQ(frame.size(), slots) << f;
        // With six slots only contacts 0 to 5 can be checked; with more, the slots past the eighth
        // are not looked at.
        for (std::size_t id = 0; id < std::min<std::size_t>(slots, 8); ++id) {
            SCOPED_TRACE("frame " + std::to_string(f) + ", contact " + std::to_string(id));
            EXPECT_EQ(frame[id].state, expected[f]);
            EXPECT_EQ(frame[id].x, static_cast<std::int32_t>(100 + 10 * id));
            // The contacts are given sizes 7 and 9 in every variant, but a narrow report does not
            // deliver them, so 0 is expected there.
            EXPECT_EQ(frame[id].width, width ? 7 : 0);
            EXPECT_EQ(frame[id].height, width ? 9 : 0);
        }
    }
    EXPECT_EQ(received.lastPoints.size(), slots);
}

// Six is below the eight contacts and forty above the slot limit, so both bounds are crossed. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Controllers, ControllerVariants,
                         ::testing::Values(ControllerVariant{"SixPointsNarrow", 0, 6},
                                           ControllerVariant{"TenPointsWide", 1, 10},
                                           ControllerVariant{"ThirtyTwoPointsNarrow", 0, 32},
                                           ControllerVariant{"FortyPointsWide", 1, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopping leaves no library thread behind, also those blocked in reads
// without limit and the dispatcher waiting on an empty queue.
TEST_F(InputPath, ShutdownEndsEveryThread)
{
    // A tap that comes through proves the input reader and dispatcher are running before they are
    // told to stop.
    sim::PlayGesture(Input(), sim::Tap(0, 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return received.FrameCount() == 2; }));
    manager.Shutdown();
    // A thread handle is no longer joinable once it has been joined, so this shows Shutdown waited
    // for the reader and did not merely signal it.
    EXPECT_FALSE(context->inputReaderThread.joinable());
    EXPECT_FALSE(context->replyReaderThread.joinable());
    EXPECT_FALSE(manager.LibraryThreadsLeft());
}

} // namespace
} // namespace kelvara
