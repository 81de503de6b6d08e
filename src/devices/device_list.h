// The held controllers: one context per controller, in arrival order.
#pragma once

#include "transport/hid_device.h"

#include <kelvara/kelvara.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace kelvara {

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

// The list lock is held only for a walk or a change of the list itself,
// never across a transport call, a command transaction or a callback; the
// contexts are shared, so a walker that needs to call out takes a snapshot
// and works on it after releasing the lock. Walks share the lock: every
// reader thread asks whether it should run before each of its reads.
class DeviceList {
public:
    // A copy of the list, for walks that call out (transport, callbacks).
    std::vector<DeviceContextPtr> Snapshot() const;

    // The held record of each controller, in arrival order, into `dest`: at
    // most `maxCount` of them, or all with 0. Returns the number copied; 0
    // for a null `dest` or a negative count.
    int CopyRecords(_DeviceInfo* dest, int maxCount) const;

    // The context or transport of the controller that `record` names.
    DeviceContextPtr Find(const _DeviceInfo& record) const;
    std::shared_ptr<HidDevice> FindTransport(const _DeviceInfo& record) const;

    // Whether a held controller's transport found its device gone.
    bool AnyGone() const;

    // The lowest device index no held controller has; -1 when all are taken.
    int NextFreeIndex() const;

    // Whether the reader of `index` should go on: false once its controller
    // has left the list or its run flag was cleared.
    bool InputReaderShouldRun(int index) const;
    bool ReplyReaderShouldRun(int index) const;

    // Changes; only the thread that runs arrivals and removals calls them.
    void Append(DeviceContextPtr context);
    bool Erase(const DeviceContext* context);

private:
    template <class Flag> bool ReaderShouldRun(int index, Flag flag) const;

    mutable std::shared_mutex mutex_;
    std::list<DeviceContextPtr> devices_;
};

} // namespace kelvara
