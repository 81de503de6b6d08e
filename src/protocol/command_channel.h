// What a command transaction needs: the held controllers to find the
// transport by, the queue their reply readers fill, and the lock that keeps
// one transaction at a time.
#pragma once

#include "devices/device_list.h"
#include "input/packet_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelvara {

class CommandChannel {
public:
    CommandChannel(const DeviceList& devices, PacketQueue& replies)
        : devices_(devices), replies_(replies)
    {
    }
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    std::shared_ptr<HidDevice> FindTransport(const _DeviceInfo& record) const
    {
        return devices_.FindTransport(record);
    }
    PacketQueue& Replies() { return replies_; }

    // Serialises the whole transactions of one controller (by its device
    // index): each one empties that controller's packets from the shared
    // reply queue when it starts, so two at once would discard each other's
    // answers. Transactions with different controllers run side by side: a
    // silent controller holds up no other.
    std::mutex& TransactionLock(std::uint16_t deviceIndex)
    {
        return transactionLocks_[deviceIndex % KELVARA_MAX_DEVICES];
    }

    // Set when the library begins to stop: a transaction in progress ends
    // at its next pass, and none begins.
    void Stop() { stopping_.store(true, std::memory_order_release); }
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

private:
    const DeviceList& devices_;
    PacketQueue& replies_;
    std::mutex transactionLocks_[KELVARA_MAX_DEVICES];
    std::atomic<bool> stopping_{false};
};

} // namespace kelvara
