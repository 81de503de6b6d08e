/*
 * Queues input reports for one open handle and passes writes, feature reports and string queries
 * on to the shared collection. Reports enter through Deliver and leave through Read, with one
 * mutex guarding the queue and the flags that end reads. The collection calls in with its own lock
 * held, so the order is collection lock first, then channel lock; Read and Close therefore release
 * theirs before NoteRead and Detach.
 */
#include "platform/sim/sim_channel.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace kelvara::sim {

SimChannel::SimChannel(std::shared_ptr<SimCollection> collection, bool shared)
    : collection_(std::move(collection)), shared_(shared)
{
}

// Detach waits for the collection's lock, so a delivery under way ends before the queue is
// destroyed. After Close it finds nothing left to remove.
SimChannel::~SimChannel() { collection_->Detach(this); }

int SimChannel::Read(std::uint8_t* buffer, int length, int timeoutMs)
{
    if (buffer == nullptr || length < 0 || timeoutMs < platform::kWaitForever)
        return platform::kReadFailed;

    std::unique_lock<std::mutex> lock(mutex_);
    if (ReadsEnded() || collection_->TakeReadFailure())
        return EndedResult();
    const auto ready = [this] {
        return ReadsEnded() || (!pending_.empty() && !collection_->ReadsHang());
    };
    if (timeoutMs == platform::kWaitForever)
        arrived_.wait(lock, ready);
    else if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return platform::kReadTimedOut;
    if (ReadsEnded())
        return EndedResult();

    Report report = std::move(pending_.front());
    pending_.pop_front();
    pendingCount_.store(pending_.size(), std::memory_order_relaxed);
    lock.unlock();
    collection_->NoteRead();

    // The result is the report's size, even beyond the buffer: 64 bytes read into 16 copies 16 and
    // returns 64. A shortened read halves it first, rounding down, so 65 becomes 32.
    std::size_t size = report.size();
    if (collection_->TakeShortRead())
        size /= 2;
    size = std::min<std::size_t>(size, INT_MAX);
    // An empty report has no bytes to copy (and no storage to copy from).
    if (const std::size_t copied = std::min(size, static_cast<std::size_t>(length)); copied > 0)
        std::memcpy(buffer, report.data(), copied);
    return static_cast<int>(size);
}

bool SimChannel::Usable()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !closed_ && !gone_;
}

int SimChannel::Write(const std::uint8_t* buffer, int length)
{
    if (buffer == nullptr || length < 0 || !Usable())
        return -1;
    return collection_->RecordWrite(buffer, length);
}

bool SimChannel::GetFeature(std::uint8_t* buffer, int length)
{
    return buffer != nullptr && Usable() && collection_->LoadFeature(buffer, length);
}

bool SimChannel::SetFeature(const std::uint8_t* buffer, int length)
{
    return buffer != nullptr && Usable() && collection_->StoreFeature(buffer, length);
}

bool SimChannel::GetString(platform::HidString which, std::u16string& out)
{
    return Usable() && collection_->GetString(which, out);
}

void SimChannel::CancelReads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    arrived_.notify_all();
}

void SimChannel::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        pending_.clear();
        pendingCount_.store(0, std::memory_order_relaxed);
    }
    arrived_.notify_all();
    // A closed handle no longer receives reports nor blocks exclusive opens.
    collection_->Detach(this);
}

void SimChannel::Deliver(const Report& report)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Close releases this lock before it detaches, so a report can still arrive in between and
        // must not refill the queue. A full queue drops the new report and keeps the older ones.
        if (closed_ || pending_.size() >= kChannelBufferReports)
            return;
        pending_.push_back(report);
        pendingCount_.store(pending_.size(), std::memory_order_relaxed);
    }
    arrived_.notify_one();
}

std::size_t SimChannel::Pending() const { return pendingCount_.load(std::memory_order_relaxed); }

void SimChannel::MarkGone()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        pending_.clear();
        pendingCount_.store(0, std::memory_order_relaxed);
    }
    arrived_.notify_all();
}

void SimChannel::Wake()
{
    {
        // The empty locked block matters: a reader that has tested its condition but not yet begun
        // to wait holds this mutex, so the notification cannot fall into that gap and be lost.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    arrived_.notify_all();
}

} // namespace kelvara::sim
