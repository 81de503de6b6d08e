// Library start and stop: the threads the manager owns besides the readers
// of each controller, and the order in which a stop ends them all.
#include "manager/touch_manager.h"

#include "discovery/enumeration.h"
#include "platform/hid_system_registry.h"

#include <chrono>
#include <system_error>

namespace kelvara {

namespace {

constexpr auto kStartSettle = std::chrono::milliseconds(20);

// Shutdown's fixed pause after each run flag it clears: it gives a thread
// time to see its flag before the next one is stopped.
constexpr auto kStopPause = std::chrono::milliseconds(300);

void StopPause() { std::this_thread::sleep_for(kStopPause); }

} // namespace

std::thread TouchManager::StartThread(std::atomic<std::uint8_t>* runFlag,
                                      std::function<void()> body)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        if (runFlag != nullptr)
            runFlag->store(0);
        return {};
    }
}

TouchManager::TouchManager(std::shared_ptr<platform::HidSystem> system) : system_(std::move(system))
{
}

TouchManager::~TouchManager()
{
    // Only test managers are ever destroyed; the library's lives until the
    // process ends. Leave no thread behind either way.
    stopping_.store(true);
    commands_.Stop();
    runState_.store(RunState::Stopped);
    StopThreads();
    for (const DeviceContextPtr& context : devices_.Snapshot()) {
        if (context->transport)
            context->transport->Close();
        StopThread(context->inputReaderThread);
        StopThread(context->replyReaderThread);
    }
}

void TouchManager::StopThread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    // A callback that stops the library runs on a library thread: that
    // thread ends by itself once it returns to its loop.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void TouchManager::Start(TouchPointDataCallback touchPointCallback,
                         HotplugDevInfoCallback hotplugCallback, void* data)
{
    RunState expected = RunState::Idle;
    if (!runState_.compare_exchange_strong(expected, RunState::Starting))
        return;
    if (!system_)
        system_ = platform::LockHidSystem();
    if (!enumerator_)
        enumerator_ = std::make_unique<ControllerEnumerator>(system_);
    // Every pause and time-out below counts in milliseconds.
    fineTimer_.Hold();

    // The controllers attached now arrive on this thread, reported to the
    // callbacks registered so far.
    _DeviceInfo found[KELVARA_MAX_DEVICES];
    SyncDeviceList(found, EnumerateDevices(found));

    callbacks_.touchPointData.store(touchPointCallback);
    callbacks_.hotplugDevInfo.store(hotplugCallback);
    callbacks_.userData.store(data);

    // The run flags are raised before the threads exist, so that a stop
    // that comes before a thread has begun still reaches it. A stop from a
    // callback of the pass above leaves them down.
    if (!stopping_.load()) {
        hotplugRunning_.store(1);
        hotplugThread_ = StartThread(&hotplugRunning_, [this] { HotplugThread(); });
        StartDispatcher();
        std::this_thread::sleep_for(kStartSettle);
    }
    initialised_.store(1);

    expected = RunState::Starting;
    if (!runState_.compare_exchange_strong(expected, RunState::Running))
        StopThreads(); // the stop that came during the start
}

void TouchManager::StartDispatcher()
{
    if (dispatcherThread_.joinable())
        return;
    dispatcherRunning_.store(1);
    dispatcherThread_ =
        StartThread(&dispatcherRunning_, [this] { dispatcher_.Run(dispatcherRunning_); });
}

void TouchManager::Shutdown()
{
    RunState state = runState_.load();
    do {
        // Before the start nothing is marked stopped, so that the start
        // still works; only what a test set up by hand has threads to end.
        if (state == RunState::Idle) {
            StopThreads();
            return;
        }
    } while (!runState_.compare_exchange_weak(state, RunState::Stopped));
    stopping_.store(true);
    commands_.Stop();
    // A stop during the start: the start ends the threads itself, once it
    // has started (or not started) them.
    if (state == RunState::Starting)
        return;
    StopThreads();
}

void TouchManager::StopThreads()
{
    const std::unique_lock<std::mutex> only(stopMutex_, std::try_to_lock);
    if (!only.owns_lock())
        return;
    if (hotplugRunning_.exchange(0) == 1) {
        {
            const std::lock_guard<std::mutex> lock(periodMutex_);
        }
        periodWake_.notify_all();
        StopPause();
    }
    StopThread(hotplugThread_);

    // The hot-plug thread has ended: the list no longer changes.
    const std::vector<DeviceContextPtr> contexts = devices_.Snapshot();
    for (const DeviceContextPtr& context : contexts) {
        if (context->inputReaderRunning.exchange(0) == 1) {
            context->transport->CancelInputReads();
            StopPause();
        }
        StopThread(context->inputReaderThread);
    }
    for (const DeviceContextPtr& context : contexts) {
        if (context->replyReaderRunning.exchange(0) == 1) {
            context->transport->CancelReplyReads();
            StopPause();
        }
        StopThread(context->replyReaderThread);
    }

    if (dispatcherRunning_.exchange(0) == 1) {
        inputQueue_.Wake();
        StopPause();
    }
    StopThread(dispatcherThread_);
    fineTimer_.Release();
}

bool TouchManager::LibraryThreadsLeft() const
{
    return hotplugRunning_.load() != 0 || dispatcherRunning_.load() != 0 ||
           hotplugThread_.joinable() || dispatcherThread_.joinable();
}

} // namespace kelvara
