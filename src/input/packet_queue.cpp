#include "input/packet_queue.h"

namespace kelvara {

PacketQueue::PacketQueue(std::size_t capacity, OverflowPolicy policy)
    : capacity_(capacity == 0 ? 1 : capacity), policy_(policy)
{
}

bool PacketQueue::Append(const _TouchData& data, bool afterGap)
{
    bool kept = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (packets_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            kept = false;
            if (policy_ == OverflowPolicy::DropNewest)
                return false;
            packets_.pop_front();
        }
        InputPacket& packet = packets_.emplace_back();
        packet.data = data;
        packet.sequence = nextSequence_++;
        packet.afterGap = afterGap;
    }
    nonEmpty_.notify_one();
    return kept;
}

bool PacketQueue::WaitPop(InputPacket& out, const std::atomic<std::uint8_t>& running)
{
    std::unique_lock<std::mutex> lock(mutex_);
    nonEmpty_.wait(
        lock, [&] { return !packets_.empty() || running.load(std::memory_order_acquire) == 0; });
    if (packets_.empty())
        return false;
    out = packets_.front();
    packets_.pop_front();
    return true;
}

bool PacketQueue::TryPop(InputPacket& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (packets_.empty())
        return false;
    out = packets_.front();
    packets_.pop_front();
    return true;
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
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.clear();
}

std::size_t PacketQueue::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
}

} // namespace kelvara
