// The library running end to end on the simulated HID system: controllers
// arriving and leaving while the application listens. Each case runs in its
// own process, since the library starts once per process.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelvara::sim::SimulatedHidSystem;
using kelvara::sim::VirtualController;
using kelvara::testing::ThreadCount;
using kelvara::testing::WaitUntil;

// One callback call as the test saw it. The slot names the callback that ran, deviceIndex is -1
// for callbacks that are given only a path, and the thread tells start-up calls from those made by
// the library's own thread.
struct Event {
    std::string slot;
    bool arrived;
    std::string path;
    int deviceIndex;
    std::thread::id thread;
};

// Guards events, which callbacks fill from the library's thread while the test reads. Nothing
// empties the list, so the counts in each case rely on the process being fresh.
std::mutex eventsMutex;
std::vector<Event> events;

void Record(const char* slot, bool arrived, const char* path, int index)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back({slot, arrived, path, index, std::this_thread::get_id()});
}

// Returns a copy, so callers can loop over it or index it without holding the lock and without
// blocking a callback that is recording.
std::vector<Event> Events()
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events;
}

int CountEvents(const std::string& slot, bool arrived)
{
    int count = 0;
    for (const Event& e : Events())
        count += e.slot == slot && e.arrived == arrived;
    return count;
}

void OnDevInfo(_DeviceInfo device, bool arrived, const void*)
{
    Record("devinfo", arrived, device.devicePath, device.deviceIndex);
}
// Same signature as OnDevInfo but another slot name, so a test can tell the callback passed to
// InitTouch from one registered separately.
void OnInitDevInfo(_DeviceInfo device, bool arrived, const void*)
{
    Record("init-devinfo", arrived, device.devicePath, device.deviceIndex);
}
void OnPath(const char* path, bool arrived, const void*) { Record("path", arrived, path, -1); }
int OnTouchDevInfo(_TouchDevInfo* info, bool arrived, const void*)
{
    Record("touchdevinfo", arrived, info->path, info->deviceIndex);
    return 0;
}
int OnPathCb(char* const path, bool arrived, const void*)
{
    Record("pathcb", arrived, path, -1);
    return 0;
}

class Hotplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        hid = std::make_shared<SimulatedHidSystem>();
        ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
    }

    // Constructing the controller plugs it in, and destroying it takes it away again. The caller
    // must therefore keep the returned pointer for as long as the controller should stay present.
    std::unique_ptr<VirtualController> Plug(std::uint16_t productId,
                                            std::uint16_t hidVersion = 0x0100)
    {
        return std::make_unique<VirtualController>(
            hid, kelvara::sim::TouchControllerLayout(0xF0C0, productId, hidVersion));
    }

    // Gives the library's current list in list order, which is not index order: after a re-plug a
    // controller with index 0 can stand behind one with index 1.
    std::vector<_DeviceInfo> Held()
    {
        _DeviceInfo records[KELVARA_MAX_DEVICES];
        const int count = facade.GetTouchDeviceInfos(records, 0);
        return {records, records + count};
    }

    // Declared before facade, so it is destroyed after it: a Kelvara going away stops the library,
    // which may use the system until then. Controllers local to a test body go earlier still,
    // while the library is running.
    std::shared_ptr<SimulatedHidSystem> hid;
    Kelvara facade;
};

TEST_F(Hotplug, ControllersAtStartArriveBeforeInitTouchReturns)
{
    auto first = Plug(0x0001);
    auto second = Plug(0x0002);
    facade.RegisterHotplugDevInfo(OnDevInfo);

    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, OnInitDevInfo, nullptr), 2);

    // Reported on this thread, to the callback registered beforehand only.
    const std::vector<Event> seen = Events();
    // Two events, not four: OnInitDevInfo was handed to InitTouch as well but does not see the
    // start-up arrivals. Later cases rely on this when they expect the first "init-devinfo"
    // arrival to be a controller plugged in afterwards.
    ASSERT_EQ(seen.size(), 2u);
    for (const Event& e : seen) {
        EXPECT_EQ(e.slot, "devinfo");
        EXPECT_TRUE(e.arrived);
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(devices[0].deviceIndex, 0);
    EXPECT_EQ(devices[1].deviceIndex, 1);
    EXPECT_EQ(facade.GetTouchDeviceCount(), 2);
    // The handshake has completed the records from the firmware.
    EXPECT_EQ(devices[0].maxPoints, first->State().maxPoints);
    // The enumerated version would be Plug's default 0x0100. The record must hold what the
    // firmware reported instead.
    EXPECT_EQ(devices[0].version, first->FirmwareVersion());
    EXPECT_NE(devices[0].serialNumber[0], 0);
}

TEST_F(Hotplug, IndexesAreReusedSmallestFirst)
{
    auto first = Plug(0x0001);
    auto second = Plug(0x0002);
    facade.InitTouch(nullptr, 0, nullptr, OnInitDevInfo, nullptr);
    // Taken before the unplug, because afterwards the list no longer has this controller to ask.
    const std::string firstPath = Held().at(0).devicePath;

    first->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", false) == 1; }));
    // The removal is reported before the controller leaves the list.
    ASSERT_TRUE(WaitUntil([&] { return Held().size() == 1u; }));
    // The remaining controller moves to the front of the list but keeps index 1: an index belongs
    // to a controller for as long as it is present.
    EXPECT_EQ(Held()[0].deviceIndex, 1);
    EXPECT_EQ(Events().back().path, firstPath);

    auto third = Plug(0x0003);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", true) == 1; }));
    // Asserted without waiting: when an arrival is reported, the list already holds the newcomer.
    // Removals work the other way round and need the second wait above.
    ASSERT_EQ(Held().size(), 2u);
    // The newcomer is appended at list position 1 but takes the freed index 0, not the next unused
    // 2.
    EXPECT_EQ(Held()[1].deviceIndex, 0);
    EXPECT_EQ(facade.GetTouchDeviceCount(), 2);
}

TEST_F(Hotplug, OneOfThreeUnpluggedIsOneRemoval)
{
    auto a = Plug(0x0001);
    auto b = Plug(0x0002);
    auto c = Plug(0x0003);
    facade.InitTouch(nullptr, 0, nullptr, OnInitDevInfo, nullptr);
    ASSERT_EQ(facade.GetTouchDeviceCount(), 3);

    b->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return facade.GetTouchDeviceCount() == 2; }));
    // Waiting for the count alone would miss a removal reported twice or a neighbour reported as
    // new, so further passes are given time to go wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(350)); // a few more passes
    EXPECT_EQ(CountEvents("init-devinfo", false), 1);
    EXPECT_EQ(CountEvents("init-devinfo", true), 0);
    EXPECT_EQ(Held().size(), 2u);
}

TEST_F(Hotplug, AnEnumerationThatFindsNothingRemovesAll)
{
    auto a = Plug(0x0001);
    auto b = Plug(0x0002);
    facade.InitTouch(nullptr, 0, nullptr, OnInitDevInfo, nullptr);

    // The controllers stay plugged in; only the listing fails. The library treats that like an
    // empty list, so both are removed.
    hid->SetEnumerationFails(true);
    // The count drops before each removal is reported and the controller
    // leaves the list after: wait for both.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", false) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return Held().empty(); }));
    EXPECT_EQ(facade.GetTouchDeviceCount(), 0);

    // Once the system lists them again they come back, once each.
    hid->SetEnumerationFails(false);
    // Each arrival runs its start-up handshake in turn, which a slow host
    // stretches: wait for both, then look for a third.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", true) == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(facade.GetTouchDeviceCount(), 2);
    EXPECT_EQ(CountEvents("init-devinfo", true), 2);
}

TEST_F(Hotplug, CallbacksRunInSlotOrderAndNullSlotsAreSkipped)
{
    facade.InitTouch(nullptr, 0, nullptr, OnInitDevInfo, nullptr);
    facade.RegisterHotplugPath(OnPath);
    facade.RegisterHotplugDevInfoCb(OnTouchDevInfo);
    facade.RegisterHotplugCb(OnPathCb);

    auto a = Plug(0x0001);
    // Each plug event calls all four slots once, so an arrival gives 4 events and the removal
    // brings the total to 8.
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 4; }));
    a->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 8; }));

    const std::vector<Event> seen = Events();
    const char* order[] = {"init-devinfo", "path", "touchdevinfo", "pathcb"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Arrival fills events 0 to 3 and removal 4 to 7, both in the same slot order. For
        // example, event 5 gives 5 % 4 = 1, the "path" slot, and is a removal.
        EXPECT_EQ(seen[i].slot, order[i % 4]) << i;
        EXPECT_EQ(seen[i].arrived, i < 4) << i;
        EXPECT_EQ(seen[i].path, seen[0].path) << i;
        // Unlike arrivals during InitTouch, later ones are reported from a thread of the library,
        // so callbacks must expect to run beside the application's own code.
        EXPECT_NE(seen[i].thread, std::this_thread::get_id());
    }

    facade.RegisterHotplugPath(nullptr);
    // Clears the callback that was passed to InitTouch, as both share one slot. With the path slot
    // empty too, the next arrival makes two calls and the total goes from 8 to 10.
    facade.RegisterHotplugDevInfo(nullptr);
    auto b = Plug(0x0002);
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 10; }));
    EXPECT_EQ(Events()[8].slot, "touchdevinfo");
    EXPECT_EQ(Events()[9].slot, "pathcb");
}

TEST_F(Hotplug, AControllerThatCannotBeOpenedStillArrives)
{
    auto a = Plug(0x0001);
    // Opening fails on every collection, but enumeration still lists the controller. It therefore
    // arrives, although no handshake can be written to it.
    for (std::size_t i = 0; i < a->Device()->CollectionCount(); ++i)
        a->Device()->Collection(i).SetOpenFault(kelvara::sim::OpenFault::HeldExclusively);

    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(facade.GetTouchDeviceCount(), 1);
    // The failed handshake leaves the enumerated record.
    EXPECT_EQ(devices[0].version, 0x0100);
    // 32 is the same value GetMaxPointNumber falls back to when a controller does not answer.
    EXPECT_EQ(devices[0].maxPoints, 32);
    EXPECT_EQ(a->RequestCount(), 0);
}

TEST_F(Hotplug, FirmwareVersionOtherThanHidVersionDoesNotFlap)
{
    // Enumeration keeps reporting 0x0100 while the handshake puts 0x3321 in the record. A pass
    // that compared the two would take the controller for another one every time and report
    // endless removals and arrivals.
    auto a = Plug(0x0001, 0x0100);
    a->Update([](kelvara::sim::ControllerState& s) {
        s.firmwareVersion = 0x3321;
        s.maxPoints = 10;
        s.widthData = {1, 1};
    });
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, OnInitDevInfo, nullptr), 1);
    EXPECT_EQ(devices[0].version, 0x3321);
    EXPECT_EQ(devices[0].maxPoints, 10);
    EXPECT_EQ(devices[0].widthData, 1);

    // The baseline includes the start-up handshake, so any later growth would mean that the
    // controller was started again.
    const int requestsAfterStart = a->RequestCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // several passes
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(a->RequestCount(), requestsAfterStart); // no new handshake

    // The record the application holds still names the controller.
    EXPECT_EQ(facade.GetMaxPointNumber(devices[0]), 10);
    a->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", false) == 1; }));
    EXPECT_EQ(facade.GetTouchDeviceCount(), 0);
}

// Guards frames, which OnTouch fills on a library thread. Tests take it inside the wait condition
// and again only after the wait, since holding it throughout would block OnTouch and the frames
// would never come.
std::mutex touchMutex;
std::vector<std::vector<_TouchPointData>> frames;

// Keeps the used entries of each frame. It goes through all slots and picks by state, rather than
// taking the first count entries, then checks that the number found agrees with count. The address
// of frames serves as the user data that must come back unchanged.
void OnTouch(_DeviceInfo, const _TouchPointData* points, int slots, int count, const void* data)
{
    EXPECT_EQ(data, &frames);
    std::lock_guard<std::mutex> lock(touchMutex);
    std::vector<_TouchPointData> frame;
    for (int i = 0; i < slots; ++i) {
        if (points[i].state != KELVARA_STATE_NONE)
            frame.push_back(points[i]);
    }
    EXPECT_EQ(static_cast<int>(frame.size()), count);
    frames.push_back(frame);
}

TEST_F(Hotplug, AGestureReachesTheTouchCallback)
{
    auto a = Plug(0x0001);
    facade.InitTouch(nullptr, 0, OnTouch, nullptr, &frames);

    // The drag goes down at the first point, makes 2 moves and lifts at the second, which gives 1
    // + 2 + 1 = 4 frames for contact 3.
    PlayGesture(a->InputCollection(), kelvara::sim::Drag(3, {{100, 200}, {300, 400}}, 2),
                a->WidthData());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(touchMutex);
        return frames.size() == 4;
    }));
    std::lock_guard<std::mutex> lock(touchMutex);
    const int expected[] = {KELVARA_STATE_DOWN, KELVARA_STATE_MOVE, KELVARA_STATE_MOVE,
                            KELVARA_STATE_UP};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), 1u);
        EXPECT_EQ(frames[i][0].contactId, 3);
        EXPECT_EQ(frames[i][0].state, expected[i]) << i;
    }
    EXPECT_EQ(frames.front()[0].x, 100);
    EXPECT_EQ(frames.back()[0].y, 400);
}

// Counts reports as they come in, which also works for a report that only begins a frame and so
// may give OnTouch nothing to see.
std::atomic<int> rawReports{0};
void CountRaw(_TouchDevData*, const void*) { rawReports.fetch_add(1); }

// What the removed controller leaves behind on its device index.
enum class LeftBehind { ContactDown, FrameInProgress };

class ReplugAtTheSameIndex : public Hotplug, public ::testing::WithParamInterface<LeftBehind> {};

// A controller unplugged with a finger down, or in the middle of a frame;
// the next controller gets its index and is tapped: the tap arrives whole,
// as a fresh controller's, and nothing is invented for the removed one.
TEST_P(ReplugAtTheSameIndex, TheNewControllerStartsFromNothing)
{
    facade.RegisterRawDataCb(CountRaw);
    auto a = Plug(0x0001);
    facade.InitTouch(nullptr, 0, OnTouch, OnInitDevInfo, &frames);
    ASSERT_EQ(Held().size(), 1u);
    if (GetParam() == LeftBehind::ContactDown) {
        // Contact 0 is left down, and the later tap uses contact 0 as well. If its state survived
        // the removal, the new controller's first frame would come out as a move instead of a
        // down.
        InjectFrame(a->InputCollection(), {{0, kelvara::sim::kStatusMove, 10, 10, 0, 0}},
                    a->WidthData());
    } else {
        // Eight contacts take more than one report. Sending just the first leaves the frame open,
        // so leftovers could be joined to the next controller's reports.
        const auto eight = kelvara::sim::BuildTouchFrame(
            kelvara::sim::ContactRow(8, kelvara::sim::kStatusToggle, {10, 10}, 5), a->WidthData());
        a->InputCollection().InjectInput(eight[0]);
    }
    // Both branches inject exactly one report. It must have reached the library before the unplug,
    // or there would be nothing left behind to test.
    ASSERT_TRUE(WaitUntil([&] { return rawReports.load() == 1; }));
    a->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", false) == 1; }));

    auto b = Plug(0x0002);
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", true) == 1; }));
    ASSERT_EQ(Held().at(0).deviceIndex, 0);
    // The removed controller may have produced frames of its own, depending on the case, so the
    // tap is measured from here. The lambda holds the lock only while it reads the size.
    const std::size_t before = [] {
        std::lock_guard<std::mutex> lock(touchMutex);
        return frames.size();
    }();
    PlayGesture(b->InputCollection(), kelvara::sim::Tap(0, 500, 600), b->WidthData());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(touchMutex);
        return frames.size() == before + 2;
    }));
    std::lock_guard<std::mutex> lock(touchMutex);
    const int expected[] = {KELVARA_STATE_DOWN, KELVARA_STATE_UP};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::vector<_TouchPointData>& frame = frames[before + i];
        ASSERT_EQ(frame.size(), 1u) << i;
        EXPECT_EQ(frame[0].contactId, 0) << i;
        EXPECT_EQ(frame[0].state, expected[i]) << i;
        // The leftover contacts are at other positions, the single one at 10, so 500 shows that
        // the coordinates are the new controller's.
        EXPECT_EQ(frame[0].x, 500) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Hotplug, ReplugAtTheSameIndex,
                         ::testing::Values(LeftBehind::ContactDown, LeftBehind::FrameInProgress),
                         [](const ::testing::TestParamInfo<LeftBehind>& info) {
                             // Google Test appends this to the test's name, so a failure is listed
                             // by case name instead of by the parameter's number.
                             return info.param == LeftBehind::ContactDown ? "ContactDown"
                                                                          : "FrameInProgress";
                         });

// Two flags, one for each direction: the test sets holdArrivals to stop the pass inside the
// callback, and the callback sets arrivalHeld to say that it is there.
std::atomic<bool> holdArrivals{false};
std::atomic<bool> arrivalHeld{false};

// Keeps the hot-plug pass in an arrival callback while the test holds it.
void HoldArrival(_DeviceInfo device, bool arrived, const void*)
{
    // Recorded before the hold, so the held controller's arrival is already counted while the pass
    // stands still.
    Record("held-devinfo", arrived, device.devicePath, device.deviceIndex);
    if (arrived && holdArrivals.load()) {
        arrivalHeld.store(true);
        while (holdArrivals.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Unplugged and plugged back at the same paths while the pass is busy (on
// Windows a re-plug into the same port keeps the instance path): the next
// pass finds the same paths, but the held transport found the device gone.
TEST_F(Hotplug, AControllerPluggedBackAtTheSamePathsArrivesAgainWithAFreshTransport)
{
    kelvara::sim::DeviceDescription layout = kelvara::sim::TouchControllerLayout(0xF0C0, 0x0001);
    // A fixed instance id gives both controllers built from this layout the same paths.
    layout.instanceId = "9&5eed&0";
    auto a = std::make_unique<VirtualController>(hid, layout);
    facade.InitTouch(nullptr, 0, nullptr, HoldArrival, nullptr);
    const std::string path = Held().at(0).devicePath;

    // Armed before the other controller is plugged in; otherwise its arrival could pass through
    // the callback without stopping.
    holdArrivals.store(true);
    auto other = Plug(0x0002);
    ASSERT_TRUE(WaitUntil([&] { return arrivalHeld.load(); }));
    // The old controller must go first. Assigning straight away would build the new one while the
    // old was still present at the same paths.
    a.reset();
    a = std::make_unique<VirtualController>(hid, layout);
    // The changed model tells the two apart: only the controller plugged back can answer with this
    // text.
    a->Update([](kelvara::sim::ControllerState& s) { s.productModel = "plugged back"; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // its readers see it gone
    holdArrivals.store(false);

    ASSERT_TRUE(WaitUntil([&] { return CountEvents("held-devinfo", false) == 1; }));
    // Two arrivals: the other controller, which was held, and the one plugged back. The start-up
    // arrival of the first is not among them.
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("held-devinfo", true) == 2; }));
    EXPECT_EQ(Events().back().path, path);
    ASSERT_TRUE(WaitUntil([&] { return Held().size() == 2u; }));
    // The controller plugged back is appended behind the other one, so it is last in the list.
    const _DeviceInfo again = Held().back();
    EXPECT_EQ(std::string(again.devicePath), path);
    char model[64] = {};
    EXPECT_GT(facade.GetProductModel(again, model, sizeof model, 100), 0);
    EXPECT_STREQ(model, "plugged back");
}

// A command waiting on a controller that stopped answering ends when the
// controller's removal is made, not after its 5000 passes.
TEST_F(Hotplug, ACommandToARemovedControllerEndsWithTheRemoval)
{
    auto a = Plug(0x0001);
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(devices, 0, nullptr, OnInitDevInfo, nullptr), 1);
    a->SetSilent(true);
    const int handshakeRequests = a->RequestCount();
    // std::launch::async makes the command run on its own thread at once. A deferred call would
    // not start until get(), and the wait below for a new request would fail.
    std::future<bool> command = std::async(
        std::launch::async, [&] { return facade.GetTouchFormat(devices[0], 5000) != 0; });
    // The unplug must hit a command that is already waiting. Without this wait the controller
    // might be gone before the call began, and the call would fail for another reason.
    ASSERT_TRUE(WaitUntil([&] { return a->RequestCount() > handshakeRequests; }));
    a->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return CountEvents("init-devinfo", false) == 1; }));
    const auto removed = std::chrono::steady_clock::now();
    ASSERT_EQ(command.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "the command still waits for a controller that has gone";
    EXPECT_FALSE(command.get());
    EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(2));
}

TEST_F(Hotplug, PlugCyclesReleaseControllersAndStopLeavesNoThread)
{
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread the program creates: let that happen before counting.
    std::thread([] {}).join();
    // Taken before InitTouch, so it counts none of the library's threads and the final comparison
    // can ask for exactly the same number.
    const int baseline = ThreadCount();
    ASSERT_GT(baseline, 0) << "the threads cannot be counted here";
    facade.InitTouch(nullptr, 0, nullptr, OnInitDevInfo, nullptr);
    for (int cycle = 0; cycle < 5; ++cycle) {
        auto a = Plug(0x0001);
        ASSERT_TRUE(WaitUntil([&] { return facade.GetTouchDeviceCount() == 1; }));
        // The reference stays valid after Unplug, because the controller object owns the
        // collection and lives until the end of the cycle.
        kelvara::sim::VirtualCollection& reply = a->ReplyCollection();
        a->Unplug();
        ASSERT_TRUE(WaitUntil([&] { return facade.GetTouchDeviceCount() == 0; }));
        // The removal closed the transport's channels.
        EXPECT_TRUE(WaitUntil([&] { return reply.OpenChannelCount() == 0; }));
    }
    EXPECT_EQ(CountEvents("init-devinfo", true), 5);
    EXPECT_EQ(CountEvents("init-devinfo", false), 5);

    // Leaves a controller plugged in and in use, so that stopping has to end its threads too and
    // not just the hot-plug thread.
    auto held = Plug(0x0002);
    ASSERT_TRUE(WaitUntil([&] { return facade.GetTouchDeviceCount() == 1; }));
    ExitTouch(); // not started through the flat layer: does nothing
    {
        // Destroying any Kelvara stops the library, even though the fixture's facade still exists.
        // The thread count is compared without waiting, so the stop must have ended its threads
        // before it returns.
        Kelvara temporary;
    } // stops the library
    EXPECT_EQ(ThreadCount(), baseline);
}

} // namespace
