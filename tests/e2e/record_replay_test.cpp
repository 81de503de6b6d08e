// A session recorded on a virtual controller, written out, read back and
// replayed into the library: the application gets the same callbacks and
// the same command answers, and the replay keeps the recorded pace.
#include <kelvara/kelvara.h>
#include <kelvara/simulator.h>

#include "util/text_field.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara {
namespace {

using namespace std::chrono_literals;

// The part of a touch slot that is compared between recording and replay. Sizes and times are left
// out, so a replay at another pace still compares equal.
struct Contact {
    int id, state, x, y;
    bool operator==(const Contact&) const = default;
};
using Frame = std::vector<Contact>;

struct Received {
    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<std::string> arrivals; // product strings

    std::size_t FrameCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Moves the frames out and leaves the list empty under one lock, so the next phase counts from
    // zero and no frame is lost in between.
    std::vector<Frame> TakeFrames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(frames, {});
    }
};

// Global because the callbacks here ignore their user pointer. Both tests share it, so each has to
// take its frames out, or the leftovers would satisfy the next WaitForFrames too early.
Received received;

void OnTouch(_DeviceInfo, const _TouchPointData* slots, int slotCount, int, const void*)
{
    Frame frame;
    // Idle slots are dropped, so a contact's position no longer tells its id and the id is stored
    // with it. A frame with only idle slots is still recorded, as an empty one.
    for (int i = 0; i < slotCount; ++i)
        if (slots[i].state != KELVARA_STATE_NONE)
            frame.push_back({slots[i].contactId, slots[i].state, slots[i].x, slots[i].y});
    std::lock_guard<std::mutex> lock(received.mutex);
    received.frames.push_back(frame);
}

void OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    std::lock_guard<std::mutex> lock(received.mutex);
    if (arrived)
        received.arrivals.emplace_back(FieldText(device.product));
}

// Polls for up to 5 s and returns true for count frames or more. Callers that need the exact
// number compare what they take afterwards.
bool WaitForFrames(std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (received.FrameCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return received.FrameCount() >= count;
}

// What the application asks the controller, and what it hears back.
struct Answers {
    std::string model;
    std::vector<unsigned char> uniqueId;
    int touchFormat = 0;
    int maxPoints = 0;
    bool operator==(const Answers&) const = default;
};

// Used on the original and on the replay with the same calls, so the two results can be compared
// as a whole.
Answers Ask(Kelvara& facade, const _DeviceInfo& device)
{
    Answers answers;
    char model[64] = {};
    facade.GetProductModel(device, model, sizeof model, 100);
    answers.model = model;
    unsigned char id[64] = {};
    const int idLength = facade.GetUniqueID(device, id, sizeof id, 100);
    // A negative result is taken as length 0, giving an empty id; otherwise the end of the range
    // would lie before its start.
    answers.uniqueId.assign(id, id + std::max(idLength, 0));
    answers.touchFormat = facade.GetTouchFormat(device, 100);
    answers.maxPoints = facade.GetMaxPointNumber(device);
    return answers;
}

_DeviceInfo OnlyDevice(Kelvara& facade)
{
    _DeviceInfo devices[KELVARA_MAX_DEVICES] = {};
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void. On a
    // mismatch the first record is still returned, zeroed if nothing was filled in.
    EXPECT_EQ(facade.GetTouchDeviceInfos(devices, KELVARA_MAX_DEVICES), 1);
    return devices[0];
}

// A tap, a drag with a corner and an eight-finger tap in one list. Its size is also the number of
// touch callbacks the test waits for.
sim::Gesture Session()
{
    sim::Gesture gesture = sim::Tap(0, 1200, 800);
    const sim::Gesture drag = sim::Drag(1, {{100, 100}, {900, 100}, {900, 700}}, 4);
    gesture.insert(gesture.end(), drag.begin(), drag.end());
    const sim::Gesture many = sim::ManyFingerTap(8, {4000, 9000}, 900);
    gesture.insert(gesture.end(), many.begin(), many.end());
    return gesture;
}

TEST(RecordReplay, ReplayGivesTheRecordedCallbacksAndAnswers)
{
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    // The recorder wraps the simulated system and is what the library gets, while the controllers
    // plug into the inner one. Everything the library exchanges with them thus passes through the
    // recorder.
    auto recorder = std::make_shared<sim::TrafficRecorder>(hid);
    ASSERT_TRUE(platform::InstallHidSystem(recorder));
    auto original = std::make_unique<sim::VirtualController>(hid);
    // Answers the default firmware would not give, so that the replay can
    // only have them from the recording.
    original->Update([](sim::ControllerState& state) {
        state.productModel = "RECORDED-MODEL";
        state.uniqueId = {0xCA, 0xFE, 0x01};
        state.maxPoints = 7;
        state.touchFormat = {0x21, 0x21};
    });
    Kelvara facade;
    facade.RegisterHotplugDevInfo(OnHotplug);
    facade.InitTouch(nullptr, 0, OnTouch, OnHotplug, nullptr);
    const _DeviceInfo recordedDevice = OnlyDevice(facade);

    const sim::Gesture gesture = Session();
    sim::PlayGesture(original->InputCollection(), gesture);
    ASSERT_TRUE(original->WaitUntilDelivered(5s));
    ASSERT_TRUE(WaitForFrames(gesture.size()));
    // Emptying the list here makes the later wait count replayed frames only.
    const std::vector<Frame> recordedFrames = received.TakeFrames();
    // Asked before the recording is taken, so that these requests and their answers are in it. The
    // replay can answer only what was recorded.
    const Answers recordedAnswers = Ask(facade, recordedDevice);
    // Without this, two failed queries with equally empty answers would pass the comparison at the
    // end.
    ASSERT_EQ(recordedAnswers.model, "RECORDED-MODEL");

    const sim::Recording recording =
        recorder->Take(std::string(FieldText(recordedDevice.replyPath)));
    // The original has to be gone before the replay arrives, or OnlyDevice would find two
    // controllers.
    original->Unplug();
    ASSERT_TRUE(original->WaitForRemoval(5s));
    EXPECT_EQ(facade.GetTouchDeviceCount(), 0);

    // Formatting and parsing again puts the written form under test too: whatever it lost would
    // show as a difference below.
    sim::RecordedController replay(hid, sim::ParseRecording(sim::FormatRecording(recording)),
                                   {.speed = 0});
    ASSERT_TRUE(replay.Controller().WaitForArrival(5s));
    replay.Play();
    ASSERT_TRUE(replay.WaitUntilPlayed(5s));
    ASSERT_TRUE(WaitForFrames(recordedFrames.size()));
    EXPECT_EQ(received.TakeFrames(), recordedFrames);

    const _DeviceInfo replayedDevice = OnlyDevice(facade);
    EXPECT_TRUE(SameDevice(replayedDevice, recordedDevice));
    EXPECT_EQ(Ask(facade, replayedDevice), recordedAnswers);
    EXPECT_EQ(replay.RequestsUnanswered(), 0u);
    EXPECT_GT(replay.RequestsAnswered(), 4u); // the handshake's and the four asked
    std::lock_guard<std::mutex> lock(received.mutex);
    // One arrival for the original and one for the replay, although OnHotplug was handed to the
    // library twice.
    EXPECT_EQ(received.arrivals.size(), 2u);
}

// A recording of touches 100 ms apart: played at its pace it takes the
// recorded time; faster speeds take a part of it; every frame comes.
sim::Recording SpacedTouches(int frames)
{
    sim::Recording recording;
    const sim::DeviceDescription layout = sim::TouchControllerLayout();
    recording.attributes = layout.attributes;
    for (const auto& collection : layout.collections)
        recording.collections.push_back({collection.caps, ""});
    std::uint64_t at = 0;
    // Times are in microseconds, 100'000 being 100 ms. Six frames are stamped 0 to 500'000 with x
    // from 0 to 500. The first toggle puts the contact down and the rest move it; it is never
    // lifted. Reports of one frame share a time.
    for (int i = 0; i < frames; ++i, at += 100'000)
        for (const sim::Report& report :
             sim::BuildTouchFrame({{0, i == 0 ? sim::kStatusToggle : sim::kStatusMove,
                                    static_cast<std::uint16_t>(100 * i), 500}}))
            recording.events.push_back(
                {at, sim::kInputCollection, sim::RecordedDirection::Input, report});
    return recording;
}

TEST(RecordReplay, PlaysAtTheRecordedPaceDividedBySpeed)
{
    auto hid = std::make_shared<sim::SimulatedHidSystem>();
    ASSERT_TRUE(platform::InstallHidSystem(hid));
    Kelvara facade;
    facade.InitTouch(nullptr, 0, OnTouch, nullptr, nullptr);
    for (double speed : {1.0, 4.0}) {
        SCOPED_TRACE(speed);
        sim::RecordedController replay(hid, SpacedTouches(6),
                                       {.speed = speed, .recordedPaths = false});
        ASSERT_TRUE(replay.Controller().WaitForArrival(5s));
        // Started after the arrival, so that time spent on connecting cannot hide a replay that
        // runs too fast.
        const auto start = std::chrono::steady_clock::now();
        replay.Play();
        ASSERT_TRUE(replay.WaitUntilPlayed(5s));
        const auto took = std::chrono::steady_clock::now() - start;
        // Six touches span five gaps, 0.5 s: at least 0.5 s at speed 1 and 0.125 s at speed 4.
        // Only the lower bound is checked, so a slow machine does not fail the test.
        EXPECT_GE(took, std::chrono::duration<double>(0.5 / speed));
        ASSERT_TRUE(WaitForFrames(6));
        // Also empties the list for the next speed.
        EXPECT_EQ(received.TakeFrames().size(), 6u);
        // Each speed plugs in a controller of its own, so this one is removed before the next
        // arrives.
        replay.Controller().Unplug();
        ASSERT_TRUE(replay.Controller().WaitForRemoval(5s));
    }
}

} // namespace
} // namespace kelvara
