// The view's event streams: one bounded buffer per connected page. The
// main thread publishes each event once; each stream's own server thread
// takes what its buffer holds and writes it, so a slow page delays only
// itself and never the thread that publishes.
//
// A buffer past its soft limit refuses frames that only move contacts (the
// next frame carries their newer positions); frames with a contact going
// down or up, arrivals and removals are always kept. A buffer past its hard
// limit is emptied and its stream ended with an "overflow" message, after
// which the page reconnects and reads the controllers afresh: memory stays
// bounded and no down or up is lost without the page knowing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::tool::view {

struct BufferLimits {
    std::size_t softBytes = 256 * 1024;
    std::size_t hardBytes = 2 * 1024 * 1024;
};

// What a stream takes from its buffer at once.
struct Batch {
    std::string text;   // messages in order, each a whole SSE event
    bool ended = false; // nothing more will come: end the stream after `text`
};

class StreamBuffer {
public:
    explicit StreamBuffer(BufferLimits limits) : limits_(limits) {}

    // `message` is one SSE event; `droppable` when it only moves contacts.
    void Offer(const std::string& message, bool droppable);
    // Waits up to `wait` for messages; an empty batch means none came.
    Batch Take(std::chrono::milliseconds wait);
    void End();
    // Empties the buffer and ends the stream with the "overflow" message.
    void Overflow();

    std::size_t Dropped() const;

private:
    void OverflowLocked();

    BufferLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> messages_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
    bool ended_ = false;
};

class EventHub {
public:
    explicit EventHub(BufferLimits limits = {}, std::size_t mostStreams = 4)
        : limits_(limits), mostStreams_(mostStreams)
    {
    }

    // A new stream's buffer; null when `mostStreams` are open already.
    std::shared_ptr<StreamBuffer> Open();
    void Close(const std::shared_ptr<StreamBuffer>& buffer);
    // Hands `message` to every open stream.
    void Publish(const std::string& message, bool droppable);
    // Ends every stream, and refuses new ones from now on.
    void EndAll();
    // Ends every open stream with the "overflow" message: events were lost
    // before they reached the hub.
    void OverflowAll();
    // True once any stream has been opened.
    bool EverOpened() const { return everOpened_.load(); }

private:
    BufferLimits limits_;
    std::size_t mostStreams_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<StreamBuffer>> streams_;
    bool ended_ = false;
    std::atomic<bool> everOpened_{false};
};

// An SSE event whose data is `json` (one line of JSON).
std::string SseMessage(const std::string& json);

} // namespace kelvara::tool::view
