// TouchManager: the one object that owns the library's run-time state and
// wires its parts together.
#pragma once

#include "devices/device_list.h"
#include "input/callback_slots.h"
#include "input/dispatcher.h"
#include "input/packet_queue.h"
#include "input/touch_decoder.h"
#include "platform/fine_timer.h"
#include "protocol/command_channel.h"

#include <kelvara/kelvara.h>
#include <kelvara/platform.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara {

class ControllerEnumerator;

// Queue bounds. Input: about a second of reports from eight controllers at
// full rate; the reader drops new reports (whole frames, see FrameDropGuard)
// when it is full.
// Replies: unsolicited packets pile up only until the next command empties
// the queue; the oldest go first.
inline constexpr std::size_t kInputQueueCapacity = 4096;
inline constexpr std::size_t kReplyQueueCapacity = 256;

class TouchManager {
public:
    explicit TouchManager(std::shared_ptr<platform::HidSystem> system = nullptr);
    ~TouchManager();
    TouchManager(const TouchManager&) = delete;
    TouchManager& operator=(const TouchManager&) = delete;

    // Library start (first InitTouch) and stop (ExitTouch, ~Kelvara). The
    // library starts once: a later Start, also one from a hot-plug callback
    // of the first start's own pass, starts nothing. A stop before the
    // first start changes nothing; a stop during it (from such a callback,
    // or another thread) is finished by the start before it returns.
    void Start(TouchPointDataCallback touchPointCallback, HotplugDevInfoCallback hotplugCallback,
               void* userData);
    void Shutdown();
    bool Started() const { return initialised_.load() == 1; }
    // The dispatcher thread alone, as Start starts it: for a test that
    // holds its controllers by hand.
    void StartDispatcher();
    // Whether the hot-plug or the dispatcher thread still runs or is joinable.
    bool LibraryThreadsLeft() const;

    // Controllers held: counted from the start of an arrival to the start of
    // a removal, so the count leads the list while a change is reported.
    int DeviceCount() const { return deviceCount_.load(); }
    int CopyDeviceInfos(_DeviceInfo* dest, int maxCount) const
    {
        return devices_.CopyRecords(dest, maxCount);
    }

    // Hot-plug (arrivals, removals and the monitor thread).
    int EnumerateDevices(_DeviceInfo* found);
    // True when it added or removed a controller.
    bool SyncDeviceList(const _DeviceInfo* found, int count);
    void AddDevice(const _DeviceInfo& record);
    void RemoveDevice(const _DeviceInfo& record);

    // The parts, for the facades and for tests.
    DeviceList& Devices() { return devices_; }
    CallbackSlots& Callbacks() { return callbacks_; }
    CommandChannel& Commands() { return commands_; }
    PacketQueue& InputQueue() { return inputQueue_; }
    platform::HidSystem& HidSystem() { return *system_; }
    // Held from Start to the end of Shutdown.
    bool HoldsFineTimer() const { return fineTimer_.Held(); }

private:
    enum class RunState : std::uint8_t { Idle, Starting, Running, Stopped };

    // Ends every thread of the library. One call at a time does the work; a
    // call made while another is under way (from a callback of a thread
    // being stopped) returns at once.
    void StopThreads();
    // One hot-plug period, cut short when the library stops.
    void WaitHotplugPeriod();
    void HotplugThread();
    void StartReaders(DeviceContext& context);
    void ReportHotplug(const _DeviceInfo& record, bool arrived);
    // A thread that cannot be started is left out, its run flag cleared;
    // the library goes on without it.
    static std::thread StartThread(std::atomic<std::uint8_t>* runFlag, std::function<void()> body);
    void StopThread(std::thread& thread);

    std::shared_ptr<platform::HidSystem> system_;
    std::unique_ptr<ControllerEnumerator> enumerator_;
    std::atomic<std::uint8_t> initialised_{0};
    // Set once Shutdown begins: a hot-plug pass still running then starts
    // no further arrivals.
    std::atomic<bool> stopping_{false};
    std::atomic<RunState> runState_{RunState::Idle};
    std::mutex stopMutex_;
    std::mutex periodMutex_;
    std::condition_variable periodWake_;
    platform::FineTimer fineTimer_;
    std::atomic<int> deviceCount_{0};

    DeviceList devices_;
    CallbackSlots callbacks_;
    // inputQueue_: input readers append, the dispatcher takes.
    // replyQueue_: reply readers append, the command transaction empties,
    // scans and removes.
    PacketQueue inputQueue_{kInputQueueCapacity, OverflowPolicy::DropNewest};
    PacketQueue replyQueue_{kReplyQueueCapacity, OverflowPolicy::DropOldest};
    // The frames in progress of the eight device indexes.
    TouchDecoder decoder_;
    Dispatcher dispatcher_{inputQueue_, decoder_, callbacks_};
    CommandChannel commands_{devices_, replyQueue_};

    std::thread hotplugThread_;
    std::atomic<std::uint8_t> hotplugRunning_{0};
    std::thread dispatcherThread_;
    std::atomic<std::uint8_t> dispatcherRunning_{0};
};

} // namespace kelvara
