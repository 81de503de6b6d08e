// The two packet queues: input reports for the dispatcher, command replies
// for the transaction that waits for them.
#pragma once

#include <kelvara/kelvara.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace kelvara {

// One queued report. `sequence` numbers the packets of one queue in append
// order, so a scan can keep its place while the lock is released.
// `afterGap` marks the first packet a controller queued after some of its
// reports were dropped: the decoder must not continue a frame across it.
struct InputPacket {
    _TouchData data;
    std::uint64_t sequence = 0;
    bool afterGap = false;
};

enum class OverflowPolicy {
    DropNewest, // a full queue refuses the new packet
    DropOldest, // a full queue releases its head to make room
};

class PacketQueue {
public:
    // The queued packets, head first. A list, so that a packet is built in
    // its node before the lock is taken and leaves the queue with its node:
    // the lock covers only the link, never a copy or an allocation.
    using Packets = std::list<InputPacket>;

    PacketQueue(std::size_t capacity, OverflowPolicy policy);

    // Appends at the tail and wakes a waiting taker. False when the queue
    // was full and a packet was dropped (which one: see OverflowPolicy).
    // `node` is the producer's own spare node: the packet is built in it
    // outside the lock, and the queue refills it from its spares. Each
    // producer owns its node (not the thread's storage: emulated
    // thread-local storage may be freed before its destructor runs).
    bool Append(Packets& node, const _TouchData& data, bool afterGap = false);
    // Append with a node of its own, for a producer that appends rarely.
    bool Append(const _TouchData& data, bool afterGap = false);

    // Takes the head; waits while the queue is empty and `running` is set.
    // False when woken by Wake() with `running` clear.
    bool WaitPop(InputPacket& out, const std::atomic<std::uint8_t>& running);
    bool TryPop(InputPacket& out);
    // WaitPop without the copy: the head leaves the queue in its node,
    // which `out` then holds alone. Hand the node back with Recycle.
    bool WaitTake(Packets& out, const std::atomic<std::uint8_t>& running);
    // Keeps the nodes of `done` (emptied) for later appends.
    void Recycle(Packets& done);
    void Wake();

    void Clear();
    std::size_t Size() const;
    std::size_t Capacity() const { return capacity_; }
    std::uint64_t DroppedCount() const { return dropped_.load(std::memory_order_relaxed); }
    // Counts a packet that a producer dropped without offering it, to keep
    // what it had queued whole (see FrameDropGuard).
    void CountDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }

    // Runs f(Packets&) with the queue's mutex held; f must not block, call
    // back, or touch a transport.
    template <class F> decltype(auto) WithLock(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(packets_);
    }

private:
    // Keeps `done`'s nodes as spares; the caller holds mutex_.
    void KeepSpares(Packets& done);

    const std::size_t capacity_;
    const OverflowPolicy policy_;
    mutable std::mutex mutex_;
    std::condition_variable nonEmpty_;
    Packets packets_;
    std::uint64_t nextSequence_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    // Nodes of taken packets, handed to the next appends so that a steady
    // stream allocates nothing; at most kSpareNodes of them. Guarded by
    // mutex_: a taker leaves its node and an appender picks one up in the
    // same locked moment as the packet itself.
    static constexpr std::size_t kSpareNodes = 32;
    Packets spare_;
};

} // namespace kelvara
