// A bounded stress run of the whole library on the simulated HID system:
// seven controller slots, each plugging a controller, streaming touch
// frames at one frame per millisecond (the fastest a full-speed HID
// interrupt endpoint reports), then unplugging it and plugging the next,
// now and then in the middle of a long command to it; an eighth controller
// that answers nothing, held throughout; four application threads issuing
// commands to whatever is held; and an
// application callback that now and then stalls the dispatcher long enough
// for the input queue to fill.
//
// Every contact of a frame carries its controller and the frame's sequence
// number in its coordinates, so each delivered frame can be checked: it is
// one frame some controller sent, whole (no torn or glued frames), from the
// controller its record names, and per controller the frames come in
// order. A frame may go missing only when the input queue was full: the
// queue's drop count covers every missing frame. Every answer that a
// command accepts is the answer of the controller it asked. After
// ExitTouch no library thread is left.
//
// Runs for KELVARA_STRESS_SECONDS (default 60); the sanitizer builds run it
// whole, the others shorten it (label "stress").
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include "api/library_state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelvara::testing::ThreadCount;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvara::sim::Contact;
using kelvara::sim::Frame;
using kelvara::sim::VirtualController;

constexpr int kSlots = 7;
// A command that the unplugging of its controller cuts short waits this
// long at most, when nothing cut it short.
constexpr int kLongCommandTimeout = 5000;
constexpr auto kEndAfterRemoval = 3s;
constexpr int kApplicationThreads = 4;
constexpr int kCommandTimeout = 40;
constexpr auto kFramePeriod = 1ms;
constexpr std::uint16_t kMaxPoints = 10;
// Frames a controller sends before it is unplugged: the sequence number has
// 13 bits in a contact's y.
constexpr std::uint32_t kMaxSequence = 8000;
// A bound on every wait for the library: beyond it, the library hangs.
constexpr auto kWaitLimit = 10s;
// The dispatcher stalls in the touch callback this long, this often: long
// enough for eight controllers to fill the input queue.
constexpr auto kStallLength = 700ms;
constexpr auto kStallPeriod = 8s;
constexpr auto kFirstStall = 2s;

// The silent controller's start-up handshake holds the hot-plug thread for
// about 5 s, and no other controller arrives meanwhile; a shorter run than
// this could not see every controller unplugged and plugged back.
constexpr int kShortestRun = 12;

int StressSeconds()
{
    if (const char* text = std::getenv("KELVARA_STRESS_SECONDS")) {
        const int seconds = std::atoi(text);
        if (seconds > 0)
            return std::max(seconds, kShortestRun);
    }
    return 60;
}

// Contacts of a frame: x names the controller (slot and generation), y the
// sequence number and the frame's contact count, width and height repeat
// them where the reports carry width data.
std::uint16_t ControllerCode(int slot, int generation)
{
    return static_cast<std::uint16_t>(slot << 12 | (generation & 0x0FFF));
}

std::uint16_t SequenceCode(std::uint32_t sequence, int contacts)
{
    return static_cast<std::uint16_t>(sequence | static_cast<std::uint32_t>(contacts - 1) << 13);
}

Frame MakeFrame(int slot, int generation, std::uint32_t sequence, int contacts)
{
    Frame frame;
    for (int k = 0; k < contacts; ++k) {
        Contact contact;
        contact.contactId = static_cast<std::uint8_t>(k);
        contact.status = kelvara::sim::kStatusMove;
        contact.x = ControllerCode(slot, generation);
        contact.y = SequenceCode(sequence, contacts);
        contact.width = static_cast<std::uint16_t>(sequence * 7 + 1);
        contact.height = static_cast<std::uint16_t>(k + 1);
        frame.push_back(contact);
    }
    return frame;
}

// One plugged controller.
struct Generation {
    int slot = 0;
    int generation = 0;
    std::string path;
    std::string model;
    std::vector<std::uint8_t> uniqueId;
    std::atomic<bool> widthData{false};
    std::atomic<std::int64_t> lastSent{-1};
    std::atomic<std::int64_t> lastDelivered{-1};
    // Dispatcher thread only.
    std::int64_t delivered = 0;
    std::int64_t missing = 0;
    int deviceIndex = -1;
};

using GenerationPtr = std::shared_ptr<Generation>;

class Failures {
public:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (messages_.size() < 20)
            messages_.push_back(what);
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::vector<std::string> messages_;
};

// What the run shares between the test, the library's callbacks and the
// slot and application threads.
struct StressState {
    Failures failures;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint16_t, GenerationPtr> byCode;
    std::map<std::string, GenerationPtr> byPath;
    std::map<std::string, _DeviceInfo> arrived;
    std::map<std::string, int> removed;

    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> framesDelivered{0};
    std::atomic<std::int64_t> framesSent{0};
    std::atomic<std::int64_t> commandsAnswered{0};
    std::atomic<std::int64_t> commandsSent{0};
    std::atomic<int> stalls{0};
    std::atomic<int> cutShort{0};
    // The longest answered command: never held up by the silent controller.
    std::atomic<std::int64_t> longestAnsweredMs{0};
    Clock::time_point nextStall;
    std::string silentPath; // set before the threads start

    GenerationPtr ByPath(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = byPath.find(path);
        return it == byPath.end() ? nullptr : it->second;
    }
};

StressState* run = nullptr;

std::string Describe(const Generation& g)
{
    return "slot " + std::to_string(g.slot) + " generation " + std::to_string(g.generation);
}

void OnHotplug(_DeviceInfo device, bool arrived, const void*)
{
    const std::string path(device.devicePath);
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (arrived)
            run->arrived[path] = device;
        else
            ++run->removed[path];
    }
    run->changed.notify_all();
}

void CheckFrame(const _DeviceInfo& device, const _TouchPointData* points, int slotCount,
                int contactCount)
{
    const _TouchPointData& first = points[0];
    if (slotCount != kMaxPoints) {
        run->failures.Add("frame with " + std::to_string(slotCount) + " slots");
        return;
    }
    if (first.state != KELVARA_STATE_MOVE) {
        run->failures.Add("frame without contact 0");
        return;
    }
    GenerationPtr g;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        const auto it = run->byCode.find(static_cast<std::uint16_t>(first.x));
        if (it != run->byCode.end())
            g = it->second;
    }
    if (!g) {
        run->failures.Add("frame of no controller: x " + std::to_string(first.x));
        return;
    }
    const std::uint32_t sequence = static_cast<std::uint32_t>(first.y) & 0x1FFF;
    const int contacts = (first.y >> 13) + 1;
    const bool width = g->widthData.load();
    bool whole = contactCount == contacts;
    for (int k = 0; k < slotCount && whole; ++k) {
        const _TouchPointData& p = points[k];
        if (k < contacts) {
            whole = p.contactId == k && p.state == KELVARA_STATE_MOVE && p.x == first.x &&
                    p.y == first.y &&
                    p.width == (width ? static_cast<std::uint16_t>(sequence * 7 + 1) : 0) &&
                    p.height == (width ? k + 1 : 0);
        } else {
            whole = p.state == KELVARA_STATE_NONE && p.x == 0 && p.y == 0;
        }
    }
    if (!whole) {
        run->failures.Add("torn or glued frame " + std::to_string(sequence) + " of " +
                          Describe(*g) + ": count " + std::to_string(contactCount));
        return;
    }
    if (device.devicePath != g->path)
        run->failures.Add("frame of " + Describe(*g) + " delivered with the record of " +
                          std::string(device.devicePath));
    if (g->deviceIndex < 0)
        g->deviceIndex = device.deviceIndex;
    else if (g->deviceIndex != device.deviceIndex)
        run->failures.Add("device index of " + Describe(*g) + " changed");

    const std::int64_t last = g->lastDelivered.load();
    if (static_cast<std::int64_t>(sequence) <= last) {
        run->failures.Add("frame " + std::to_string(sequence) + " of " + Describe(*g) +
                          " after frame " + std::to_string(last));
        return;
    }
    g->missing += static_cast<std::int64_t>(sequence) - last - 1;
    ++g->delivered;
    g->lastDelivered.store(sequence);
    run->framesDelivered.fetch_add(1);
}

void OnTouch(_DeviceInfo device, const _TouchPointData* points, int slotCount, int contactCount,
             const void*)
{
    CheckFrame(device, points, slotCount, contactCount);
    // Now and then the application takes its time: the input queue fills.
    if (Clock::now() >= run->nextStall) {
        run->nextStall += kStallPeriod;
        run->stalls.fetch_add(1);
        std::this_thread::sleep_for(kStallLength);
    }
}

// Waits until `done` holds (with run->mutex held); false past the limit.
template <class Condition> bool WaitFor(Condition done)
{
    std::unique_lock<std::mutex> lock(run->mutex);
    return run->changed.wait_for(lock, kWaitLimit, done);
}

class Slot {
public:
    Slot(int slot, std::shared_ptr<kelvara::sim::SimulatedHidSystem> hid)
        : slot_(slot), hid_(std::move(hid)), random_(static_cast<unsigned>(slot) * 7919u + 1u)
    {
    }

    void Loop()
    {
        for (int generation = 0; !run->stopping.load(); ++generation) {
            if (!Cycle(generation))
                return;
        }
    }

private:
    bool Cycle(int generation)
    {
        auto g = std::make_shared<Generation>();
        g->slot = slot_;
        g->generation = generation;
        g->model = "KV-S" + std::to_string(slot_) + "-G" + std::to_string(generation);
        g->uniqueId = {static_cast<std::uint8_t>(slot_),
                       static_cast<std::uint8_t>(generation),
                       static_cast<std::uint8_t>(generation >> 8),
                       0xA5,
                       0x5A,
                       0x3C};
        const bool width = (random_() & 1) != 0;

        auto controller = std::make_unique<VirtualController>(hid_);
        controller->Update([&](kelvara::sim::ControllerState& state) {
            state.maxPoints = kMaxPoints;
            state.widthData = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width)};
            state.productModel = g->model;
            state.uniqueId = g->uniqueId;
        });
        g->path = controller->ReplyCollection().Path();
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->byCode[ControllerCode(slot_, generation)] = g;
            run->byPath[g->path] = g;
        }

        _DeviceInfo held{};
        if (!WaitFor([&] { return run->arrived.count(g->path) != 0; })) {
            run->failures.Add("arrival of " + Describe(*g) + " never reported");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            held = run->arrived[g->path];
        }
        // The layout the library decodes with is the one its handshake
        // found; the firmware was set up a moment after plugging, so a
        // very early handshake may have seen the default.
        g->widthData.store(held.widthData == 1);

        Stream(*controller, *g);
        if (!Flush(*controller, *g))
            return false;

        // Every third controller goes in the middle of a long command to it.
        std::future<int> command;
        if (generation % 3 == 1) {
            controller->SetSilent(true);
            const int before = controller->RequestCount();
            command = std::async(std::launch::async, [held] {
                char model[64] = {};
                return GetProductModel(held, model, sizeof model, kLongCommandTimeout);
            });
            const auto limit = Clock::now() + kWaitLimit;
            while (controller->RequestCount() == before && Clock::now() < limit)
                std::this_thread::sleep_for(1ms);
        }
        controller.reset(); // unplugs
        if (!WaitFor([&] { return run->removed.count(g->path) != 0; })) {
            run->failures.Add("removal of " + Describe(*g) + " never reported");
            return false;
        }
        if (command.valid()) {
            if (command.wait_for(kEndAfterRemoval) != std::future_status::ready)
                run->failures.Add("a command to " + Describe(*g) + " outlived its removal");
            else if (command.get() > 0)
                run->failures.Add("a silent " + Describe(*g) + " answered");
            else
                run->cutShort.fetch_add(1);
        }
        return true;
    }

    void Send(VirtualController& controller, Generation& g, int contacts)
    {
        const std::uint32_t sequence = static_cast<std::uint32_t>(g.lastSent.load() + 1);
        const Frame frame = MakeFrame(slot_, g.generation, sequence, contacts);
        for (const kelvara::sim::Report& report :
             kelvara::sim::BuildTouchFrame(frame, g.widthData.load()))
            controller.InjectInput(report);
        g.lastSent.store(sequence);
        run->framesSent.fetch_add(1);
    }

    // Frames of 1 to 8 contacts (7 and 8 take two reports) for a while.
    void Stream(VirtualController& controller, Generation& g)
    {
        std::uniform_int_distribution<int> lifetime(200, 2000);
        std::uniform_int_distribution<int> contacts(1, 8);
        const auto end = Clock::now() + std::chrono::milliseconds(lifetime(random_));
        auto next = Clock::now();
        while (!run->stopping.load() && Clock::now() < end &&
               g.lastSent.load() + 1 < static_cast<std::int64_t>(kMaxSequence)) {
            Send(controller, g, contacts(random_));
            // No catching up after a late wake: at most one frame per period.
            next = std::max(next + kFramePeriod, Clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    // Before unplugging, one-report frames until the last one sent has come
    // through: the decoder holds no half frame of this controller then, for
    // the next controller at its device index to inherit.
    bool Flush(VirtualController& controller, Generation& g)
    {
        const auto limit = Clock::now() + kWaitLimit;
        while (Clock::now() < limit) {
            Send(controller, g, 1);
            const auto resend = Clock::now() + 20ms;
            while (Clock::now() < resend) {
                if (g.lastDelivered.load() == g.lastSent.load())
                    return true;
                std::this_thread::sleep_for(1ms);
            }
        }
        run->failures.Add("frames of " + Describe(g) + " stopped coming through");
        return false;
    }

    int slot_;
    std::shared_ptr<kelvara::sim::SimulatedHidSystem> hid_;
    std::mt19937 random_;
};

// An application thread: commands to whichever controller is held.
void Application(int id)
{
    std::mt19937 random(static_cast<unsigned>(id) * 104729u + 3u);
    KelvaraTest tests;
    while (!run->stopping.load()) {
        _DeviceInfo held[KELVARA_MAX_DEVICES];
        const int count = GetTouchDeviceInfos(held, KELVARA_MAX_DEVICES);
        if (count <= 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const _DeviceInfo record = held[random() % static_cast<unsigned>(count)];
        // A controller may be held a moment before its slot has noted it.
        if (record.devicePath == run->silentPath) {
            run->commandsSent.fetch_add(1);
            if (GetTouchFormat(record, kCommandTimeout) != 0)
                run->failures.Add("the silent controller answered");
            // Leaves its transaction lock to its handshake now and then:
            // commands to one controller queue behind one another.
            std::this_thread::sleep_for(20ms);
            continue;
        }
        const GenerationPtr g = run->ByPath(record.devicePath);
        if (!g)
            continue;
        bool answered = false;
        run->commandsSent.fetch_add(1);
        const auto start = Clock::now();
        switch (random() % 8) {
        case 0: {
            char model[64] = {};
            const int length = GetProductModel(record, model, sizeof model, kCommandTimeout);
            answered = length > 0;
            if (answered && model != g->model)
                run->failures.Add("model " + std::string(model) + " from " + Describe(*g));
            break;
        }
        case 1: {
            unsigned char uid[64] = {};
            const int length = GetUniqueID(record, uid, sizeof uid, kCommandTimeout);
            answered = length > 0;
            if (answered && std::vector<std::uint8_t>(uid, uid + length) != g->uniqueId)
                run->failures.Add("unique id of another controller from " + Describe(*g));
            break;
        }
        case 2:
            answered = GetTouchFormat(record, kCommandTimeout) != 0;
            break;
        case 3:
            answered = EnableRightClick(record, kCommandTimeout);
            break;
        case 4:
            answered = GetRightClickTime(record, kCommandTimeout) != 0;
            break;
        case 5:
            answered = GetXLedTotal(record, kCommandTimeout) != 0;
            break;
        case 6: {
            _TestDataParam param{};
            answered = tests.GetTestTotal(record, &param, kCommandTimeout);
            break;
        }
        default:
            answered = GetMaxPointNumber(record) == kMaxPoints;
            break;
        }
        if (answered) {
            run->commandsAnswered.fetch_add(1);
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            std::int64_t longest = run->longestAnsweredMs.load();
            while (took > longest && !run->longestAnsweredMs.compare_exchange_weak(longest, took)) {
            }
        }
    }
}

TEST(Stress, ControllersPluggedStreamingAndCommandedUntilExit)
{
    const int seconds = StressSeconds();
    StressState state;
    run = &state;

    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
    // ThreadSanitizer's runtime starts a thread of its own with the first
    // thread the program creates: let that happen before counting.
    std::thread([] {}).join();
    const int baseline = ThreadCount();
    ASSERT_GT(baseline, 0) << "the threads cannot be counted here";

    state.nextStall = Clock::now() + kFirstStall;
    EXPECT_EQ(InitTouch(nullptr, 0, OnTouch, OnHotplug, nullptr), 0);
    // Its handshake keeps the hot-plug thread over 5 s at first, its
    // commands wait their whole time-out: neither may hold up the others.
    VirtualController silent(hid, kelvara::sim::TouchControllerLayout(0xF0C0, 0x5111));
    silent.SetSilent(true);
    state.silentPath = silent.ReplyCollection().Path();

    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSlots; ++s) {
        slots.push_back(std::make_unique<Slot>(s, hid));
        threads.emplace_back([slot = slots.back().get()] { slot->Loop(); });
    }
    for (int a = 0; a < kApplicationThreads; ++a)
        threads.emplace_back([a] { Application(a); });

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && state.failures.Count() == 0)
        std::this_thread::sleep_for(100ms);
    state.stopping.store(true);
    for (std::thread& thread : threads)
        thread.join();

    const std::uint64_t dropped = kelvara::managerInstance.load()->InputQueue().DroppedCount();
    ExitTouch();
    EXPECT_TRUE(kelvara::testing::WaitUntil([&] { return ThreadCount() == baseline; }, 2000))
        << ThreadCount() - baseline << " threads left after ExitTouch";

    std::int64_t missing = 0;
    int generations = 0;
    for (const auto& [code, g] : state.byCode) {
        missing += g->missing;
        ++generations;
    }
    std::cout << "stress: " << seconds << " s, " << generations << " controllers, "
              << state.framesSent.load() << " frames sent, " << state.framesDelivered.load()
              << " delivered, " << missing << " missing, " << dropped << " reports dropped, "
              << state.stalls.load() << " stalls, " << state.commandsAnswered.load() << " of "
              << state.commandsSent.load() << " commands answered (the longest in "
              << state.longestAnsweredMs.load() << " ms), " << state.cutShort.load()
              << " cut short by an unplug\n";

    for (const std::string& failure : state.failures.Messages())
        ADD_FAILURE() << failure;
    EXPECT_EQ(state.failures.Count(), 0);
    EXPECT_GT(state.framesDelivered.load(), 0);
    EXPECT_GT(state.commandsAnswered.load(), 0);
    EXPECT_GT(generations, kSlots);
    EXPECT_GT(state.cutShort.load(), 0);
    // A command that waited for the silent controller's transactions would
    // take a second or more.
    EXPECT_LT(state.longestAnsweredMs.load(), 1000);
    // A frame goes missing only with a report that the full queue refused.
    EXPECT_LE(missing, static_cast<std::int64_t>(dropped));
    run = nullptr;
}

} // namespace
