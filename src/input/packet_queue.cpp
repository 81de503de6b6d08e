#include "input/packet_queue.h"

#include <algorithm>

namespace kelvara {

namespace {

// Takes `mutex`, trying for a moment before sleeping on it: the queue's
// lock is held only to link or unlink a node, so a contender usually gets it
// within a few tries, without the two system calls of a sleep and a wake.
std::unique_lock<std::mutex> LockSoon(std::mutex& mutex)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (mutex.try_lock())
            return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(mutex);
}

} // namespace

PacketQueue::PacketQueue(std::size_t capacity, OverflowPolicy policy)
    : capacity_(capacity == 0 ? 1 : capacity), policy_(policy)
{
}

void PacketQueue::KeepSpares(Packets& done)
{
    while (!done.empty() && spare_.size() < kSpareNodes)
        spare_.splice(spare_.end(), done, done.begin());
}

bool PacketQueue::Append(const _TouchData& data, bool afterGap)
{
    Packets node;
    return Append(node, data, afterGap);
}

bool PacketQueue::Append(Packets& node, const _TouchData& data, bool afterGap,
                         bool firstOfController)
{
    if (node.empty())
        node.emplace_back();
    InputPacket& packet = node.front();
    packet.data = data;
    packet.afterGap = afterGap;
    packet.firstOfController = firstOfController;

    bool kept = true;
    Packets released;
    {
        const std::unique_lock<std::mutex> lock = LockSoon(mutex_);
        if (packets_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            kept = false;
            if (policy_ == OverflowPolicy::DropNewest)
                return false; // the node stays with the producer for its next packet
            released.splice(released.end(), packets_, packets_.begin());
        }
        packet.sequence = nextSequence_++;
        packets_.splice(packets_.end(), node);
        if (!released.empty())
            node.splice(node.end(), released);
        else if (!spare_.empty())
            node.splice(node.end(), spare_, spare_.begin());
    }
    nonEmpty_.notify_one();
    return kept;
}

bool PacketQueue::WaitTake(Packets& out, const std::atomic<std::uint8_t>& running)
{
    // The nodes of `out` beyond the spares end up here, released once the
    // lock is given up.
    Packets excess;
    std::unique_lock<std::mutex> lock = LockSoon(mutex_);
    KeepSpares(out);
    excess.swap(out);
    nonEmpty_.wait(
        lock, [&] { return !packets_.empty() || running.load(std::memory_order_acquire) == 0; });
    if (packets_.empty())
        return false;
    out.splice(out.end(), packets_, packets_.begin());
    return true;
}

void PacketQueue::Recycle(Packets& done)
{
    if (done.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        KeepSpares(done);
    }
    done.clear();
}

bool PacketQueue::TryPop(InputPacket& out)
{
    Packets taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (packets_.empty())
            return false;
        taken.splice(taken.end(), packets_, packets_.begin());
    }
    out = taken.front();
    Recycle(taken);
    return true;
}

PacketQueue::ScanCursor PacketQueue::HeadLocked() const
{
    if (packets_.empty())
        return std::nullopt;
    return packets_.front().sequence;
}

PacketQueue::ScanCursor PacketQueue::HeadCursor() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return HeadLocked();
}

PacketQueue::Packets::iterator PacketQueue::Locate(const ScanCursor& cursor)
{
    if (!cursor)
        return packets_.end();
    // Sequence numbers rise from head to tail.
    return std::lower_bound(packets_.begin(), packets_.end(), *cursor,
                            [](const InputPacket& packet, std::uint64_t sequence) {
                                return packet.sequence < sequence;
                            });
}

void PacketQueue::Wake()
{
    // Taking the mutex orders the wake after a waiter's predicate check.
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    nonEmpty_.notify_all();
}

void PacketQueue::Clear()
{
    Packets cleared;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cleared.swap(packets_);
        KeepSpares(cleared);
    }
}

std::size_t PacketQueue::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

} // namespace kelvara
