// The two packet queues: input reports for the dispatcher, command replies
// for the transaction that waits for them.
#pragma once

#include <kelvara/kelvara.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

// A controller's record as it was at one moment. Never changed once made:
// a change of the record makes a new one, so that a packet read before the
// change keeps the record as it was, and every thread reads it without a
// lock.
using SharedRecord = std::shared_ptr<const _DeviceInfo>;

// One queued report, with its controller's record as it was when the
// report was read (shared, not copied). `sequence` numbers the packets of
// one queue in append order, so a scan can keep its place while the lock
// is released. `afterGap` marks the first packet a controller queued after
// some of its reports were dropped: the decoder must not continue a frame
// across it. `firstOfController` marks the first packet a newly held
// controller queued: nothing of the frames of a controller that had its
// device index before may carry over to it.
struct InputPacket {
    SharedRecord record;
    std::uint16_t length = 0;
    std::uint8_t data[KELVARA_REPORT_SIZE] = {};
    std::uint64_t sequence = 0;
    bool afterGap = false;
    bool firstOfController = false;

    // The record; an all-zero one for a packet that has none.
    const _DeviceInfo& Device() const;
    // The report in the application's form, record and bytes copied.
    void CopyTo(_TouchData& out) const;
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
    // `length` bytes of `report` are kept, at most KELVARA_REPORT_SIZE.
    bool Append(Packets& node, const SharedRecord& record, const std::uint8_t* report,
                std::uint16_t length, bool afterGap = false, bool firstOfController = false);
    // Append with a node and a copy of the record of its own, for a producer
    // that appends rarely.
    bool Append(const _TouchData& data, bool afterGap = false);

    // Takes the head; false when the queue is empty.
    bool TryPop(InputPacket& out);
    // Takes every queued packet without a copy, waiting while the queue is
    // empty and `running` is set: the packets leave the queue in their
    // nodes, which `out` (empty before) then holds alone, in queue order.
    // The nodes of `done` are kept for later appends in the same locked
    // moment. False when woken by Wake() with `running` clear.
    bool WaitTakeAll(Packets& done, Packets& out, const std::atomic<std::uint8_t>& running);
    // Puts packets taken and not delivered back at the head, in their order.
    void PutBack(Packets& taken);
    // Keeps the nodes of `done` (emptied) for later appends.
    void Recycle(Packets& done);
    void Wake();

    void Clear();
    // Removes the packets `match` takes; the others keep their places.
    template <class Match> void RemoveIf(Match&& match)
    {
        Packets removed;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = packets_.begin(); it != packets_.end();) {
            const auto next = std::next(it);
            if (match(static_cast<const InputPacket&>(*it)))
                removed.splice(removed.end(), packets_, it);
            it = next;
        }
        KeepSpares(removed);
    }
    std::size_t Size() const;
    std::size_t Capacity() const { return capacity_; }
    std::uint64_t DroppedCount() const { return dropped_.load(std::memory_order_relaxed); }
    // Counts a packet that a producer dropped without offering it, to keep
    // what it had queued whole (see FrameDropGuard).
    void CountDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }

    // Where a scan that examines one packet per look stands: the sequence
    // number of the packet it examines next; empty: the head, at its next
    // look. A scan keeps its place by number rather than by position, as
    // producers append and a full queue drops its head between two looks.
    using ScanCursor = std::optional<std::uint64_t>;
    ScanCursor HeadCursor() const;

    // One look: examines the packet at `cursor`, or the first after it when
    // that one has been dropped. When `accept` takes it, it leaves the queue
    // into `out` and the result is true; otherwise the cursor moves past it.
    // A look that finds nothing at or after the cursor examines nothing and
    // sets the cursor to the head. `accept` runs with the queue locked: it
    // must not block, call back or touch a transport.
    template <class Accept> bool TakeAtCursor(ScanCursor& cursor, Accept&& accept, InputPacket& out)
    {
        return TakeAtCursor(
            cursor, [](const InputPacket&) { return true; }, accept, out);
    }

    // The same among the packets `among` takes only: the others are passed
    // over without being examined, and stay. Both run with the queue locked.
    template <class Among, class Accept>
    bool TakeAtCursor(ScanCursor& cursor, Among&& among, Accept&& accept, InputPacket& out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Packets::iterator it = Locate(cursor);
        while (it != packets_.end() && !among(static_cast<const InputPacket&>(*it)))
            ++it;
        if (it == packets_.end()) {
            cursor = HeadLocked();
            return false;
        }
        if (accept(static_cast<const InputPacket&>(*it))) {
            out = *it;
            Packets taken;
            taken.splice(taken.end(), packets_, it);
            KeepSpares(taken);
            return true;
        }
        const Packets::iterator next = std::next(it);
        cursor = next == packets_.end() ? ScanCursor{} : ScanCursor{next->sequence};
        return false;
    }

private:
    // The caller holds mutex_.
    ScanCursor HeadLocked() const;
    Packets::iterator Locate(const ScanCursor& cursor);
    // Keeps `done`'s nodes as spares; the caller holds mutex_.
    void KeepSpares(Packets& done);

    const std::size_t capacity_;
    const OverflowPolicy policy_;
    mutable std::mutex mutex_;
    std::condition_variable nonEmpty_;
    Packets packets_;
    std::uint64_t nextSequence_ = 0;
    int waitingTakers_ = 0; // in WaitTakeAll's wait; guarded by mutex_
    std::atomic<std::uint64_t> dropped_{0};
    // Nodes of taken packets, handed to the next appends so that a steady
    // stream allocates nothing: enough for a full queue taken at once while
    // the queue fills again, and the producers' own nodes, so that every
    // node comes back. A node keeps the record it last carried (the next
    // packet of the same controller then shares it without touching its
    // count). Guarded by mutex_: a taker leaves its nodes and an appender
    // picks one up in the same locked moment as the packet itself.
    static constexpr std::size_t kProducerNodes = 64;
    const std::size_t spareLimit_;
    Packets spare_;
};

} // namespace kelvara
