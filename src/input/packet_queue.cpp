#include "input/packet_queue.h"

#include <algorithm>
#include <cstring>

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

const _DeviceInfo kNoRecord{};

} // namespace

const _DeviceInfo& InputPacket::Device() const { return record ? *record : kNoRecord; }

void InputPacket::CopyTo(_TouchData& out) const
{
    out.device = Device();
    out.length = length;
    std::memcpy(out.data, data, sizeof out.data);
    std::memset(out.padding, 0, sizeof out.padding);
}

PacketQueue::PacketQueue(std::size_t capacity, OverflowPolicy policy)
    : capacity_(capacity == 0 ? 1 : capacity), policy_(policy),
      spareLimit_(2 * capacity_ + kProducerNodes)
{
}

void PacketQueue::KeepSpares(Packets& done)
{
    if (spare_.size() + done.size() <= spareLimit_) {
        spare_.splice(spare_.end(), done);
        return;
    }
    while (!done.empty() && spare_.size() < spareLimit_)
        spare_.splice(spare_.end(), done, done.begin());
}

bool PacketQueue::Append(const _TouchData& data, bool afterGap)
{
    Packets node;
    return Append(node, std::make_shared<const _DeviceInfo>(data.device), data.data,
                  std::min<std::uint16_t>(data.length, KELVARA_REPORT_SIZE), afterGap);
}

bool PacketQueue::Append(Packets& node, const SharedRecord& record, const std::uint8_t* report,
                         std::uint16_t length, bool afterGap, bool firstOfController)
{
    if (node.empty())
        node.emplace_back();
    InputPacket& packet = node.front();
    // A node that carried this record before keeps it without a change of
    // its count, which would move the count's cache line between threads.
    if (packet.record != record)
        packet.record = record;
    packet.length = std::min<std::uint16_t>(length, KELVARA_REPORT_SIZE);
    std::memcpy(packet.data, report, packet.length);
    std::memset(packet.data + packet.length, 0, sizeof packet.data - packet.length);
    packet.afterGap = afterGap;
    packet.firstOfController = firstOfController;

    bool kept = true;
    bool wake = false;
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
        wake = waitingTakers_ > 0;
    }
    // A taker that is busy delivering is not woken: the condition
    // variable's state stays in its own cache.
    if (wake)
        nonEmpty_.notify_one();
    return kept;
}

bool PacketQueue::WaitTakeAll(Packets& done, Packets& out, const std::atomic<std::uint8_t>& running)
{
    std::unique_lock<std::mutex> lock = LockSoon(mutex_);
    // The nodes of `done` beyond the spares stay in it, released by the
    // caller, never under the lock.
    KeepSpares(done);
    while (packets_.empty() && running.load(std::memory_order_acquire) != 0) {
        ++waitingTakers_;
        nonEmpty_.wait(lock);
        --waitingTakers_;
    }
    if (packets_.empty())
        return false;
    out.splice(out.end(), packets_);
    return true;
}

void PacketQueue::PutBack(Packets& taken)
{
    if (taken.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.splice(packets_.begin(), taken);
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
