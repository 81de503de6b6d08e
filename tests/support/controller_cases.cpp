/*
 * Records what the touch library reports through its callbacks and runs test bodies against a
 * simulated controller on top of that record. A case drives the controller with Play, Unplug or a
 * reply script; the library then calls OnTouch and OnHotplug, which append to one process-wide
 * Events object and wake its condition variable, while the case sleeps in WaitFor until the counts
 * it needs are reached. Nothing here clears the lists, so a case that expects exactly one removal,
 * or reads frame 0 as its own, needs a record that was empty when it began.
 */
#include "controller_cases.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kelvara::cases {

Events& Events::Instance()
{
    static Events events;
    return events;
}

void Events::OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    Events& self = Instance();
    std::unique_lock<std::mutex> lock(self.mutex_);
    (arrived ? self.arrivals : self.removals).push_back(device);
    // Recorded and announced before the wait below, so a case can see the removal while its
    // callback is still held. The wait gives up the mutex meanwhile; arrivals are not held.
    self.changed_.notify_all();
    if (!arrived)
        self.changed_.wait(lock, [&] { return !self.holdRemovals_; });
}

void Events::OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount,
                     int contactCount, const void*)
{
    // Taken before the mutex, so that neither contention nor a hold delays the time that Stamp
    // hands out.
    const auto now = std::chrono::steady_clock::now();
    Events& self = Instance();
    std::unique_lock<std::mutex> lock(self.mutex_);
    // The stamp is stored before the hold and the frame after it, so a held callback leaves
    // stamps_ one ahead of frames. An index names the same touch in both lists as long as touch
    // callbacks come one at a time.
    self.stamps_.push_back(now);
    self.changed_.wait(lock, [&] { return !self.holdTouches_; });
    Frame frame;
    frame.contactCount = contactCount;
    frame.deviceIndex = device.deviceIndex;
    // A null or empty slot array still makes a frame, with its contact count and no slots, so the
    // frame counts stay right.
    if (points != nullptr && slotCount > 0)
        frame.slots.assign(points, points + slotCount);
    self.frames.push_back(std::move(frame));
    // Released first, so that a woken waiter does not run straight into a mutex still held here.
    lock.unlock();
    self.changed_.notify_all();
}

// Returns what `ready` says at the end, so a condition met just at the time-out still counts.
// `ready` runs with mutex_ held and must read the public lists directly: calling Frames, Stamp or
// a Hold method from it would lock the same non-recursive mutex twice.
bool Events::WaitFor(const std::function<bool(const Events&)>& ready, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return ready(*this); });
}

std::vector<Events::Frame> Events::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy lets the caller walk the frames while callbacks go on appending, which may move the
    // vector's storage.
    return frames;
}

std::chrono::steady_clock::time_point Events::Stamp(std::size_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An index with no stamp yet gives the clock's zero time, not an error, so wait for more than
    // `index` frames before asking.
    return index < stamps_.size() ? stamps_[index] : std::chrono::steady_clock::time_point{};
}

void Events::HoldTouches(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdTouches_ = hold;
    }
    // A held callback sleeps on changed_ and looks at the flag again only when notified, so a
    // release without this could leave it asleep.
    changed_.notify_all();
}

void Events::HoldRemovals(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdRemovals_ = hold;
    }
    changed_.notify_all();
}

std::string CollectionOf(const char* path)
{
    const std::string text(path);
    const std::size_t at = text.find("&col");
    // Skips the ampersand and takes five characters: "x&col02#y" gives "col02". The search is
    // case-sensitive and takes the first match.
    return at == std::string::npos ? std::string() : text.substr(at + 1, 5);
}

std::vector<_DeviceInfo> StartLibrary(int expected, int timeoutMs)
{
    std::vector<_DeviceInfo> devices(8);
    InitTouch(devices.data(), static_cast<int>(devices.size()), &Events::OnTouch,
              &Events::OnHotplug, nullptr);
    // The result is not checked here: after a time-out the returned list is simply shorter, so
    // callers check its size before they index it.
    testing::WaitUntil([&] { return GetTouchDeviceCount() >= expected; }, timeoutMs);
    const int count = GetTouchDeviceInfos(devices.data(), static_cast<int>(devices.size()));
    // A negative count becomes 0 first; cast as it is, -1 would ask for an enormous vector.
    devices.resize(static_cast<std::size_t>(std::max(count, 0)));
    return devices;
}

// Uses EXPECT throughout, so one failing command does not hide the results of those after it.
void ExpectEveryCommandFamily(const _DeviceInfo& device, LaneController& controller,
                              const LaneTimes& times)
{
    const int timeout = times.command;
    // Snapshot for the comparisons below: the counters are checked as this value plus one,
    // whatever they stood at before.
    const sim::ControllerState initial = controller.Firmware().State();

    // Touch format, modes, raw and width data.
    EXPECT_TRUE(DisableTouch(device, timeout));
    EXPECT_TRUE(EnableTouch(device, timeout));
    EXPECT_TRUE(SetMultiTouchMode(device, timeout));
    EXPECT_NE(GetTouchFormat(device, timeout), 0);
    EXPECT_TRUE(EnableRawData(device, timeout));
    EXPECT_TRUE(DisableRawData(device, timeout));
    EXPECT_TRUE(EnableTouchWidthData(device, timeout));
    EXPECT_TRUE(controller.Firmware().WidthData());
    EXPECT_TRUE(DisableTouchWidthData(device, timeout));
    // Settings.
    EXPECT_TRUE(SetRightClickTime(device, 650, timeout));
    EXPECT_EQ(GetRightClickTime(device, timeout), 650);
    EXPECT_TRUE(SetWheelSensitivity(device, 8, timeout));
    EXPECT_EQ(GetWheelSensitivity(device, timeout), 8);
    EXPECT_TRUE(DisableDrag(device, timeout));
    EXPECT_FALSE(GetDragEnable(device, timeout));
    // Identity and maintenance.
    EXPECT_EQ(GetMaxPointNumber(device), initial.maxPoints);
    int x = 0;
    int y = 0;
    EXPECT_TRUE(GetLedTotal(device, x, y, timeout));
    EXPECT_EQ(x, initial.testParameters.at(2));
    EXPECT_EQ(y, initial.testParameters.at(3));
    char model[64] = {};
    EXPECT_EQ(GetProductModel(device, model, sizeof model, timeout),
              static_cast<int>(initial.productModel.size()));
    unsigned char id[64] = {};
    EXPECT_EQ(GetUniqueID(device, id, sizeof id, timeout),
              static_cast<int>(initial.uniqueId.size()));
    unsigned char key[] = {'l', 'a', 'n', 'e'};
    EXPECT_TRUE(SetUserKeyInMemory(device, key, sizeof key, timeout));
    EXPECT_TRUE(SaveMemoryUserKeyToStorage(device, timeout));
    unsigned char readBack[64] = {};
    // Four is the length of `key`; the count and the bytes are checked apart, since the rest of
    // the buffer is zero anyway.
    EXPECT_EQ(GetUserKey(device, readBack, sizeof readBack, timeout), 4);
    EXPECT_EQ(std::memcmp(readBack, key, sizeof key), 0);
    EXPECT_TRUE(ReloadMemoryUserKeyFromStorage(device, timeout));
    EXPECT_TRUE(SetSignalInit(device, timeout));
    EXPECT_TRUE(DeviceRestart(device, timeout));
    unsigned char request[64] = {0xFC, 0x08, 0x00, 0x00, 0x00};
    unsigned char reply[64] = {};
    EXPECT_TRUE(SendData(device, request, sizeof request, reply, sizeof reply, timeout));
    EXPECT_EQ(reply[2], 0x80);
    // Tests and diagnostics.
    KelvaraTest tests;
    _TestDataParam parameters{};
    EXPECT_TRUE(tests.GetTestTotal(device, &parameters, timeout));
    EXPECT_GT(parameters.valueCount, 3u);
    unsigned char signal[256] = {};
    EXPECT_GE(tests.GetTestSignalData(device, signal, 0, 0, 40, timeout), 0);
    _EdgeADCData edges{};
    EXPECT_TRUE(tests.GetEdgeADC(device, &edges, timeout));
    _TestValue value{};
    value.testType = TEST_TYPE_1;
    EXPECT_TRUE(tests.GetTestValue(device, &value, timeout));
    EXPECT_TRUE(tests.SetTonEnable(device, true, timeout));
    EXPECT_TRUE(tests.GetTonEnable(device, timeout));

    // Read after the signal init and the restart, so the 650 and the stored key must have
    // outlasted both.
    const sim::ControllerState after = controller.Firmware().State();
    EXPECT_EQ(after.settings.rightClickTime, 650);
    EXPECT_EQ(after.userKeyStorage, std::vector<std::uint8_t>(key, key + sizeof key));
    EXPECT_EQ(after.restartCount, initial.restartCount + 1);
    EXPECT_EQ(after.signalInitCount, initial.signalInitCount + 1);
    EXPECT_TRUE(after.tonEnabled);
}

void ExpectFramesOfOneAndTwoReports(const _DeviceInfo& device, LaneController& controller,
                                    bool width, const LaneTimes& times)
{
    ASSERT_TRUE(width ? EnableTouchWidthData(device, times.command)
                      : DisableTouchWidthData(device, times.command));

    sim::Frame three = sim::ContactRow(3, sim::kStatusMove, {1000, 2000}, 100);
    sim::Frame eight = sim::ContactRow(8, sim::kStatusMove, {5000, 6000}, 100);
    // The sizes are set whether or not width data is on, so the zeros expected further down come
    // from the mode and not from empty input. Width and height differ so that a swap would show.
    for (sim::Contact& contact : eight) {
        contact.width = 40;
        contact.height = 50;
    }
    controller.Play({three, eight});
    ASSERT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.frames.size() >= 2; },
                                           times.eventsMs));
    const auto frames = Events::Instance().Frames();
    EXPECT_EQ(frames[0].contactCount, 3);
    EXPECT_EQ(frames[1].contactCount, 8);
    // Fatal, because the loop indexes eight slots. Slot i is expected at x = 5000 + 100 * i, so
    // slot 7 at 5700.
    ASSERT_GE(frames[1].slots.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[1].slots[i].x, 5000 + 100 * i);
        EXPECT_EQ(frames[1].slots[i].y, 6000);
        EXPECT_EQ(frames[1].slots[i].width, width ? 40 : 0);
        EXPECT_EQ(frames[1].slots[i].height, width ? 50 : 0);
    }
}

void ExpectTouchesAcrossAnUnplug(LaneController& controller, std::chrono::milliseconds interval,
                                 const std::function<void()>& beforeUnplug,
                                 const std::function<void()>& replug, const LaneTimes& times)
{
    Events& events = Events::Instance();
    std::atomic<bool> playing{true};
    // Goes on tapping through the unplug and the replug, so the removal meets a controller in use.
    std::thread player([&] {
        while (playing.load())
            controller.Play(sim::Tap(0, 100, 100), interval);
    });
    // Has to run on each way out once the thread exists: destroying a std::thread that is still
    // joinable ends the process.
    const auto stopPlayer = [&] {
        playing.store(false);
        player.join();
    };
    EXPECT_TRUE(
        events.WaitFor([](const Events& e) { return e.frames.size() > 4; }, times.eventsMs));
    beforeUnplug();
    controller.Unplug();
    EXPECT_TRUE(
        events.WaitFor([](const Events& e) { return e.removals.size() == 1; }, times.eventsMs));
    replug();
    // A failed ASSERT inside `replug` returns only from `replug`, so the failure has to be looked
    // up here.
    if (::testing::Test::HasFatalFailure())
        return stopPlayer();
    // Counted after the replug, so earlier touches cannot satisfy the wait: with 12 frames now, it
    // takes 17.
    const std::size_t before = events.Frames().size();
    EXPECT_TRUE(events.WaitFor([before](const Events& e) { return e.frames.size() > before + 4; },
                               times.eventsMs));
    // Joined before the ASSERT below, which may return from the function.
    stopPlayer();
    // The records are fetched anew after the replug, and exactly one must be listed, so the
    // unplugged controller may not linger beside the new one.
    _DeviceInfo now[8];
    ASSERT_EQ(GetTouchDeviceInfos(now, 8), 1);
    EXPECT_GT(GetXLedTotal(now[0], times.command), 0);
}

void ExpectCommandCutByAnUnplug(const _DeviceInfo& device, LaneController& controller,
                                int commandTimeout, std::chrono::milliseconds bound,
                                const std::function<void()>& beforeCommand, const LaneTimes& times)
{
    controller.Firmware().SetScript(
        [&controller](const sim::Report& request) -> std::optional<std::vector<sim::Report>> {
            // The size check guards the two indexed bytes. The matching request unplugs the
            // controller and gets an empty list of replies, which differs from the nullopt
            // returned for other requests.
            if (request.size() > 2 && request[1] == 0xA3 && request[2] == 0x01) {
                controller.Unplug();
                return std::vector<sim::Report>{};
            }
            return std::nullopt;
        });
    // The script is already in place here, so a matching request sent by `beforeCommand` would
    // pull the controller too early.
    beforeCommand();
    // Ends by its time-out (passes of at least 1 ms each), not never.
    char model[64] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetProductModel(device, model, sizeof model, commandTimeout), 0);
    // `bound` must leave room for the whole time-out: 200 passes take at least 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return e.removals.size() == 1; },
                                           times.eventsMs));
    // The script holds a reference to `controller` and would unplug it again at the next matching
    // request.
    controller.Firmware().SetScript(nullptr);
}

void ExpectHandshakeCutByAnUnplug(LaneController& controller, std::chrono::milliseconds bound,
                                  const std::function<void()>& beforeStart)
{
    // The script stays with the firmware after this returns.
    const auto requests = std::make_shared<std::atomic<int>>(0);
    controller.Firmware().SetScript(
        [&controller, requests](const sim::Report&) -> std::optional<std::vector<sim::Report>> {
            // fetch_add returns the count before the addition, so only the first request sees 0
            // and unplugs.
            if (requests->fetch_add(1) == 0) {
                controller.Unplug();
                return std::vector<sim::Report>{};
            }
            return std::nullopt;
        });
    beforeStart();
    const auto start = std::chrono::steady_clock::now();
    std::vector<_DeviceInfo> devices(8);
    InitTouch(devices.data(), 8, &Events::OnTouch, &Events::OnHotplug, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    // Without a request seen, a quick return from InitTouch would pass though no handshake had
    // been cut.
    EXPECT_GE(requests->load(), 1);
}

void ExpectTwoControllersToldApart(LaneController& first, LaneController& second,
                                   std::vector<_DeviceInfo>& devices, std::uint16_t& secondIndex,
                                   const LaneTimes& times)
{
    // The two have the same ids, so the model name is what links a library record to its
    // controller. It is set before the library starts.
    first.Firmware().Update([](sim::ControllerState& s) { s.productModel = "FIRST"; });
    second.Firmware().Update([](sim::ControllerState& s) { s.productModel = "SECOND"; });
    devices = StartLibrary(2);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_STRNE(devices[0].devicePath, devices[1].devicePath);
    std::vector<std::string> models;
    secondIndex = 0xFFFF;
    for (const _DeviceInfo& device : devices) {
        char model[64] = {};
        EXPECT_GT(GetProductModel(device, model, sizeof model, times.command), 0);
        models.emplace_back(model);
        if (models.back() == "SECOND")
            secondIndex = device.deviceIndex;
    }
    // Sorted because the library may list the two in either order; two records that both answer
    // "FIRST" still fail.
    std::sort(models.begin(), models.end());
    EXPECT_EQ(models, (std::vector<std::string>{"FIRST", "SECOND"}));

    second.Play(sim::Tap(0, 700, 700));
    ASSERT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); },
                                           times.eventsMs));
    // Checks the frames that have arrived by now, which is at least one; later ones of the same
    // tap are not waited for.
    for (const auto& frame : Events::Instance().Frames())
        EXPECT_EQ(frame.deviceIndex, secondIndex);
}

void ExpectNoThreadLeftAfterExitTouch(LaneController& controller, const LaneTimes& times)
{
    // The baseline for an exact comparison at the end, so no other thread of the process may start
    // or stop in between.
    const int before = testing::ThreadCount();
    const auto devices = StartLibrary(1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_GT(testing::ThreadCount(), before);
    // Puts a touch through the running threads first, so the shutdown is tested after real work
    // and not only after an idle start.
    controller.Play(sim::Tap(0, 10, 10));
    EXPECT_TRUE(Events::Instance().WaitFor([](const Events& e) { return !e.frames.empty(); },
                                           times.eventsMs));
    ExitTouch();
    EXPECT_TRUE(
        testing::WaitUntil([before] { return testing::ThreadCount() == before; }, times.eventsMs))
        << testing::ThreadCount() << " threads, " << before << " before the start";
}

} // namespace kelvara::cases
