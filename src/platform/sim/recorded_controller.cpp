// A virtual controller that plays a recording and answers from it.
#include <kelvara/sim/replay.h>

#include "platform/sim/sim_collection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kelvara::sim {

namespace {

// A request the library wrote and what came back on its collection.
struct Exchange {
    Report request;
    // In the order they were recorded; empty when nothing came back before the next request.
    std::vector<Report> answers;
};

struct TimedReport {
    std::uint64_t microseconds;
    std::size_t collection;
    Report report;
};

// The limit given to each wait for the reader, after which the player looks at its channel and the
// stop flag again.
constexpr auto kRoomWait = std::chrono::milliseconds(100);

// The recorded paths can be used: each is given, none twice, and no device
// of the system has it already.
bool PathsAreFree(SimulatedHidSystem& hid, const DeviceDescription& device)
{
    std::vector<std::string> taken;
    // When the paths in use cannot be listed, the recorded ones count as taken.
    if (!hid.ListPaths(taken))
        return false;
    for (const CollectionDescription& collection : device.collections) {
        if (collection.path.empty() ||
            std::find(taken.begin(), taken.end(), collection.path) != taken.end())
            return false;
        // Adding each accepted path to the list makes the same search find a path that the
        // recording holds twice.
        taken.push_back(collection.path);
    }
    return true;
}

} // namespace

// Shared by the RecordedController and its player thread; the controller's script refers to it
// weakly. The timeline is filled in the constructor and read without a lock afterwards.
// exchangeMutex guards the exchanges, both maps and the two counters, and playMutex guards
// `stopping`.
struct RecordedController::Core {
    ReplayOptions options;
    std::unique_ptr<VirtualController> controller;
    std::vector<TimedReport> timeline;

    std::mutex exchangeMutex;
    std::vector<Exchange> exchanges;
    // Indexes into `exchanges`, oldest first. A request whose queue has run empty keeps its entry,
    // which is how Answer tells a repeated request from an unknown one.
    std::map<Report, std::deque<std::size_t>> unused; // by request bytes
    std::map<Report, std::size_t> lastUsed;           // by request bytes
    std::size_t answered = 0;
    std::size_t unanswered = 0;

    std::atomic<std::size_t> played{0};
    // The same signal as `stopping` below, for the loop that plays without holding playMutex.
    std::atomic<bool> stopRequested{false};
    std::mutex playMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread player;

    void Split(const Recording& recording);
    std::optional<std::vector<Report>> Answer(const Report& request);
    void PlayAll();
    void PlayAsFastAsRead();
    bool PauseUntil(std::chrono::steady_clock::time_point when);
};

// Sorts the events into exchanges and a timeline. Each request on the reply collection opens an
// exchange, and inputs on that collection belong to it until the next request. Touch input between
// a request and its answer goes to the timeline and does not close the exchange. Reply input
// before the first request goes to the timeline too.
void RecordedController::Core::Split(const Recording& recording)
{
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t current = kNone;
    for (const RecordedEvent& event : recording.events) {
        const bool onReply = event.collection == kReplyCollection;
        if (event.direction == RecordedDirection::Output) {
            if (!onReply)
                continue; // the firmware listens on the reply collection only
            current = exchanges.size();
            exchanges.push_back({event.report, {}});
            unused[event.report].push_back(current);
        } else if (onReply && current != kNone) {
            exchanges[current].answers.push_back(event.report);
        } else {
            timeline.push_back({event.microseconds, event.collection, event.report});
        }
    }
}

std::optional<std::vector<Report>> RecordedController::Core::Answer(const Report& request)
{
    std::lock_guard<std::mutex> lock(exchangeMutex);
    // The match is on the whole report, so a request that differs in one byte or in length is
    // unknown.
    auto found = unused.find(request);
    if (found == unused.end()) {
        ++unanswered;
        // The two results differ: nullopt means the recording has no say in this request, while
        // the empty list is an answer without any reports.
        if (options.firmwareAnswers)
            return std::nullopt;
        return std::vector<Report>();
    }
    // A request asked more often than recorded (a retry that timing made
    // necessary only now) hears its last recorded answer again.
    std::size_t index = lastUsed[request];
    // Split puts an index in the queue of each request it knows, so the first call finds one here
    // and the 0 that lastUsed starts with is not used. A request recorded with answers A and then
    // B hears A, B, B and so on.
    if (!found->second.empty()) {
        index = found->second.front();
        found->second.pop_front();
        lastUsed[request] = index;
    }
    ++answered;
    return exchanges[index].answers;
}

// True when the time has come, false as soon as the replay is stopping. The predicate covers both
// a wake-up without cause and a stop that came before the wait.
bool RecordedController::Core::PauseUntil(std::chrono::steady_clock::time_point when)
{
    std::unique_lock<std::mutex> lock(playMutex);
    return !wake.wait_until(lock, when, [this] { return stopping; });
}

// Fills each channel up to what it keeps unread, in runs of reports on one
// collection: only the player adds reports, so the room it saw stays. While
// more than half are unread it yields briefly, then waits for reads.
void RecordedController::Core::PlayAsFastAsRead()
{
    constexpr int kYieldsBeforeWaiting = 100000;
    std::size_t next = 0;
    int yields = 0;
    // Relaxed order is enough, since the flag announces no other data.
    while (next < timeline.size() && !stopRequested.load(std::memory_order_relaxed)) {
        const std::size_t target = timeline[next].collection;
        VirtualCollection& collection = controller->Device()->Collection(target);
        const std::size_t unread = collection.UnreadCount();
        // Refilled from half empty, in bursts: a report at a time, as each
        // one is read, would hand the reader every report alone.
        if (unread > kChannelBufferReports / 2) {
            // Yielding reacts fastest to a reader that is keeping up. After 100000 fruitless
            // rounds the reader is taken to be slow, and the thread sleeps instead of using up a
            // core.
            if (++yields < kYieldsBeforeWaiting) {
                std::this_thread::yield();
            } else {
                collection.WaitUntil(
                    [&] {
                        // The stop flag is part of the condition, so a wait for a reader that has
                        // gone away can end as well.
                        return collection.UnreadCount() < kChannelBufferReports / 2 ||
                               stopRequested.load(std::memory_order_relaxed);
                    },
                    kRoomWait);
            }
            continue;
        }
        yields = 0;
        // At most half the channel is unread here, so there is room for at least the other half.
        // The run ends earlier where the timeline changes to another collection.
        std::size_t room = kChannelBufferReports - unread;
        std::size_t sent = 0;
        while (room > 0 && next < timeline.size() && timeline[next].collection == target) {
            collection.InjectInput(timeline[next].report);
            ++next;
            --room;
            ++sent;
        }
        // Counted after the whole run, so ReportsPlayed can lag behind what the reader already
        // has, but does not run ahead of it.
        played.fetch_add(sent);
    }
}

void RecordedController::Core::PlayAll()
{
    if (options.speed == 0) {
        PlayAsFastAsRead();
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Each report is timed from this one start, so a late report does not push back those after
    // it.
    const Clock::time_point start = Clock::now();
    const std::uint64_t first = timeline.empty() ? 0 : timeline.front().microseconds;
    for (const TimedReport& timed : timeline) {
        // At speed 2, a report recorded 3 s after the first is due 1.5 s after the start. The
        // unsigned difference relies on the first report being the earliest.
        const double offset = static_cast<double>(timed.microseconds - first) / options.speed;
        // The cap keeps a tiny speed from giving an offset too large for the cast to an integer.
        const auto when =
            start + std::chrono::microseconds(static_cast<std::int64_t>(std::min(offset, 1e15)));
        if (!PauseUntil(when))
            return;
        controller->Device()->Collection(timed.collection).InjectInput(timed.report);
        played.fetch_add(1);
    }
}

RecordedController::RecordedController(std::shared_ptr<SimulatedHidSystem> hid, Recording recording,
                                       ReplayOptions options)
    : core_(std::make_shared<Core>())
{
    // Written as a negated comparison so that NaN is refused along with negative speeds.
    if (!(options.speed >= 0) || std::isinf(options.speed))
        throw RecordingError(0, "a replay speed must be 0 (as fast as possible) or above");
    if (!hid)
        throw RecordingError(0, "a replay needs a simulated HID system");
    core_->options = options;
    DeviceDescription device = RecordedDeviceDescription(recording);
    // All paths are kept or all are cleared; one that is taken drops the whole set. This has to
    // come before `hid` is moved from below.
    if (!options.recordedPaths || !PathsAreFree(*hid, device))
        for (CollectionDescription& collection : device.collections)
            collection.path.clear();
    try {
        core_->controller = std::make_unique<VirtualController>(std::move(hid), device);
    } catch (const std::invalid_argument&) {
        throw RecordingError(0, "the recorded device has " +
                                    std::to_string(device.collections.size()) +
                                    " collections; a controller has its commands on the third "
                                    "and its touches on the fourth");
    }
    // The exchanges must be in place before the script is set, as requests are answered from them
    // from then on.
    core_->Split(recording);
    // The core owns the controller and the controller holds the script. A shared pointer in the
    // script would close that circle and keep both alive for good.
    std::weak_ptr<Core> weak = core_;
    core_->controller->SetScript([weak](const Report& request) {
        std::shared_ptr<Core> core = weak.lock();
        return core ? core->Answer(request) : std::nullopt;
    });
}

RecordedController::~RecordedController()
{
    // The player injects into the controller's device, so it has to be finished before the script
    // is removed and the device unplugged.
    Stop();
    core_->controller->SetScript(nullptr);
    core_->controller->Unplug();
}

VirtualController& RecordedController::Controller() { return *core_->controller; }

void RecordedController::Play()
{
    std::lock_guard<std::mutex> lock(core_->playMutex);
    // A recording plays once: the thread stays joinable until Stop, and `stopping` stays set after
    // it, so a second Play does nothing.
    if (core_->player.joinable() || core_->stopping)
        return;
    // The thread holds its own reference to the core, which therefore lives as long as the thread
    // runs.
    core_->player = std::thread([core = core_] { core->PlayAll(); });
}

void RecordedController::Stop()
{
    {
        // Set under the mutex so that PauseUntil cannot miss it between testing the predicate and
        // going to sleep.
        std::lock_guard<std::mutex> lock(core_->playMutex);
        core_->stopping = true;
    }
    core_->stopRequested.store(true);
    core_->wake.notify_all();
    // Joined without the mutex, which the player needs in order to wake from its pause. A second
    // Stop finds nothing to join.
    if (core_->player.joinable())
        core_->player.join();
}

bool RecordedController::WaitUntilPlayed(std::chrono::milliseconds limit)
{
    // One deadline serves both waits: with a limit of 500 ms, a first wait of 300 ms leaves 200 ms
    // for the delivery.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    VirtualController& controller = *core_->controller;
    const std::size_t total = core_->timeline.size();
    if (!controller.InputCollection().WaitUntil([&] { return core_->played.load() >= total; },
                                                limit))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return controller.WaitUntilDelivered(std::max(left, std::chrono::milliseconds(0)));
}

std::size_t RecordedController::ReportsToPlay() const { return core_->timeline.size(); }

std::size_t RecordedController::ReportsPlayed() const { return core_->played.load(); }

std::size_t RecordedController::RequestsRecorded() const
{
    std::lock_guard<std::mutex> lock(core_->exchangeMutex);
    return core_->exchanges.size();
}

std::size_t RecordedController::RequestsAnswered() const
{
    std::lock_guard<std::mutex> lock(core_->exchangeMutex);
    return core_->answered;
}

std::size_t RecordedController::RequestsUnanswered() const
{
    std::lock_guard<std::mutex> lock(core_->exchangeMutex);
    return core_->unanswered;
}

} // namespace kelvara::sim
