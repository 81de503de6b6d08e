/*
 * Passes each published message to the buffer of every open stream, where that stream's reader
 * collects it later. EventHub keeps the list of streams, and StreamBuffer queues text until ended_
 * is set, which is final. The hub copies or swaps out its list under its own lock and calls the
 * buffers after releasing it, so the two locks are not held together.
 */
#include "event_hub.h"

#include <algorithm>

namespace kelvara::tool::view {

namespace {

const std::string kOverflowMessage = SseMessage(R"({"kelvara_json":1,"type":"overflow"})");

} // namespace

std::string SseMessage(const std::string& json) { return "data: " + json + "\n\n"; }

void StreamBuffer::Offer(const std::string& message, bool droppable)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        // With the default limits, 262100 bytes queued plus a droppable message of 100 make
        // 262200, past 262144, so it is only counted. Any other message is measured against the
        // hard limit alone.
        if (droppable && bytes_ + message.size() > limits_.softBytes) {
            ++dropped_;
            return;
        }
        if (bytes_ + message.size() > limits_.hardBytes) {
            OverflowLocked();
        } else {
            messages_.push_back(message);
            bytes_ += message.size();
        }
    }
    ready_.notify_one();
}

Batch StreamBuffer::Take(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // The predicate rides out spurious wakeups. Text still queued when the buffer ended is
    // returned together with `ended`, so End loses nothing.
    ready_.wait_for(lock, wait, [this] { return !messages_.empty() || ended_; });
    Batch batch;
    batch.text.reserve(bytes_);
    for (const std::string& message : messages_) {
        batch.text += message;
    }
    messages_.clear();
    bytes_ = 0;
    batch.ended = ended_;
    return batch;
}

void StreamBuffer::OverflowLocked()
{
    messages_.clear();
    messages_.push_back(kOverflowMessage);
    bytes_ = kOverflowMessage.size();
    ended_ = true;
}

void StreamBuffer::Overflow()
{
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        OverflowLocked();
    }
    ready_.notify_all();
}

void StreamBuffer::End()
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ready_.notify_all();
}

std::size_t StreamBuffer::Dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::shared_ptr<StreamBuffer> EventHub::Open()
{
    std::lock_guard lock(mutex_);
    if (ended_ || streams_.size() >= mostStreams_) {
        return nullptr;
    }
    streams_.push_back(std::make_shared<StreamBuffer>(limits_));
    everOpened_.store(true);
    return streams_.back();
}

void EventHub::Close(const std::shared_ptr<StreamBuffer>& buffer)
{
    // Ended before it is removed, so a Publish already holding a copy of the list finds a buffer
    // that ignores the message.
    buffer->End();
    std::lock_guard lock(mutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), buffer), streams_.end());
}

void EventHub::Publish(const std::string& message, bool droppable)
{
    std::vector<std::shared_ptr<StreamBuffer>> streams;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
    }
    for (const auto& stream : streams) {
        stream->Offer(message, droppable);
    }
}

void EventHub::OverflowAll()
{
    std::vector<std::shared_ptr<StreamBuffer>> streams;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
    }
    for (const auto& stream : streams) {
        stream->Overflow();
    }
}

void EventHub::EndAll()
{
    std::vector<std::shared_ptr<StreamBuffer>> streams;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock that empties the list, so no Open can add a stream in between
        // that would miss its End.
        ended_ = true;
        streams.swap(streams_);
    }
    for (const auto& stream : streams) {
        stream->End();
    }
}

} // namespace kelvara::tool::view
