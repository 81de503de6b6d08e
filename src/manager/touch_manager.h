// TouchManager: the one object that owns the library's run-time state.
#pragma once

#include "input/packet_queue.h"
#include "input/touch_decoder.h"
#include "transport/hid_device.h"

#include <kelvara/kelvara.h>
#include <kelvara/platform.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace kelvara {

class ControllerEnumerator;

// One held controller.
struct DeviceContext {
    // Shared with the two readers, so the transport outlives the last read
    // that may still be running on it when the controller goes.
    std::shared_ptr<HidDevice> transport;
    // The record as the enumeration built it. The hot-plug pass compares this
    // one with fresh enumerations: the held record's version is replaced by
    // the firmware's during the handshake and no longer equals the HID one.
    _DeviceInfo enumerated{};
    std::thread inputReaderThread;
    std::atomic<std::uint8_t> inputReaderRunning{0};
    std::thread replyReaderThread;
    std::atomic<std::uint8_t> replyReaderRunning{0};
};

using DeviceContextPtr = std::shared_ptr<DeviceContext>;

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

    // Library start (first InitTouch) and stop (ExitTouch, ~Kelvara).
    void Start(TouchPointDataCallback touchPointCallback, HotplugDevInfoCallback hotplugCallback,
               void* userData);
    void Shutdown();

    // Device list operations.
    int CopyDeviceInfos(_DeviceInfo* dest, int maxCount) const;
    std::shared_ptr<HidDevice> FindTransport(const _DeviceInfo& record) const;
    void SetWidthDataFlag(const _DeviceInfo& record, bool on);
    bool InputReaderShouldRun(int index) const;
    bool ReplyReaderShouldRun(int index) const;
    int NextFreeIndex() const;

    // A copy of the list, for walks that call out (transport, callbacks).
    std::vector<DeviceContextPtr> SnapshotDevices() const;
    // List changes; only the thread that runs arrivals and removals calls them.
    void AppendDevice(DeviceContextPtr context);
    bool EraseDevice(const DeviceContext* context);

    // Hot-plug (arrivals, removals and the monitor thread).
    int EnumerateDevices(_DeviceInfo* found);
    void SyncDeviceList(const _DeviceInfo* found, int count);
    void AddDevice(const _DeviceInfo& record);
    void RemoveDevice(const _DeviceInfo& record);

    platform::HidSystem& HidSystem() { return *system_; }

    // Fields. The device list is declared below with its lock.
    std::atomic<int> deviceCount{0};
    std::thread hotplugThread;
    std::atomic<std::uint8_t> hotplugRunning{0};
    std::thread dispatcherThread;
    std::atomic<std::uint8_t> dispatcherRunning{0};

    // Callback slots and user data: each one indivisible value, replaced
    // atomically and read afresh at every use.
    std::atomic<TouchRawDataCallback> touchRawDataFn{nullptr};
    std::atomic<RawCmdCallback> rawCmdFn{nullptr};
    std::atomic<TouchPointDataCallback> touchPointDataFn{nullptr};
    std::atomic<HotplugPathCallback> hotplugPathFn{nullptr};
    std::atomic<HotplugDevInfoCallback> hotplugDevInfoFn{nullptr};
    std::atomic<RawDataCallback> rawDataCbFn{nullptr};
    std::atomic<MultiTouchCallback> multiTouchCbFn{nullptr};
    std::atomic<HotplugCallback> hotplugCbFn{nullptr};
    std::atomic<HotplugDevInfoCbCallback> hotplugDevInfoCbFn{nullptr};
    std::atomic<void*> userData{nullptr};
    std::atomic<std::uint8_t> initialised{0};

    // inputQueue: input readers append, the dispatcher takes.
    // replyQueue: reply readers append, the command transaction empties,
    // scans and removes.
    PacketQueue inputQueue{kInputQueueCapacity, OverflowPolicy::DropNewest};
    PacketQueue replyQueue{kReplyQueueCapacity, OverflowPolicy::DropOldest};

    // The frames in progress of the eight device indexes. Only the
    // dispatcher thread decodes, so it needs no lock.
    TouchDecoder touchDecoder;

    // Serialises whole command transactions: each one empties the shared
    // reply queue when it starts, so two at once would discard each other's
    // answers.
    std::mutex transactionMutex;

private:
    void HotplugThread();
    void ReportHotplug(const _DeviceInfo& record, bool arrived);
    void StopThread(std::thread& thread);

    std::shared_ptr<platform::HidSystem> system_;
    std::unique_ptr<ControllerEnumerator> enumerator_;
    // Set once Shutdown begins: a hot-plug pass still running then starts
    // no further arrivals.
    std::atomic<bool> stopping_{false};

    // The device list. devicesMutex_ is held only for a walk or a change of
    // the list itself, never across a transport call, a command transaction
    // or a callback; the contexts are shared, so a walker that needs to call
    // out takes a snapshot and works on it after releasing the lock. Walks
    // share it: every reader thread walks the list before each of its reads.
    mutable std::shared_mutex devicesMutex_;
    std::list<DeviceContextPtr> devices_;
};

} // namespace kelvara
