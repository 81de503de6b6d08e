// An I/O open of a simulated collection: its own queue of input reports.
#pragma once

#include "platform/sim/sim_collection.h"

#include <kelvara/platform.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace kelvara::sim {

class SimChannel final : public platform::HidChannel {
public:
    SimChannel(std::shared_ptr<SimCollection> collection, bool shared);
    ~SimChannel() override;
    SimChannel(const SimChannel&) = delete;
    SimChannel& operator=(const SimChannel&) = delete;

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override;
    int Write(const std::uint8_t* buffer, int length) override;
    bool GetFeature(std::uint8_t* buffer, int length) override;
    bool SetFeature(const std::uint8_t* buffer, int length) override;
    bool GetString(platform::HidString which, std::u16string& out) override;
    void CancelReads() override;
    void Close() override;

    bool Shared() const { return shared_; }
    // Reports waiting to be read, without taking the channel's lock: the
    // count as of the last change.
    std::size_t Pending() const;

    // Called by the collection with its lock held.
    void Deliver(const Report& report);
    void MarkGone();
    void Wake();

private:
    bool ReadsEnded() const { return closed_ || cancelled_ || gone_; }
    // What a read returns once reads have ended (or failed): the device's
    // unplugging only when this channel was neither closed nor cancelled.
    int EndedResult() const
    {
        return gone_ && !closed_ && !cancelled_ ? platform::kReadGone : platform::kReadFailed;
    }
    bool Usable();

    const std::shared_ptr<SimCollection> collection_;
    const bool shared_;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Report> pending_;
    std::atomic<std::size_t> pendingCount_{0};
    bool closed_ = false;
    bool cancelled_ = false;
    bool gone_ = false;
};

} // namespace kelvara::sim
