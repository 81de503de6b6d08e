/*
 * Simulates one device collection: injected input goes to every attached channel, writes are
 * logged and handed to a handler, and atomic switches make operations fail on demand. One mutex
 * guards the channel list, write log, handler and feature report, and stays held during calls into
 * channels, which then take their own lock. NoteProgress is called with that mutex released,
 * because WaitUntil tests its condition under the progress lock and the condition may itself need
 * the mutex.
 */
#include "platform/sim/sim_collection.h"

#include "platform/sim/sim_channel.h"

#include <algorithm>
#include <cstring>

namespace kelvara::sim {

void DeviceStrings::Set(std::u16string manufacturer, std::u16string product,
                        std::u16string serialNumber)
{
    std::lock_guard<std::mutex> lock(mutex_);
    manufacturer_ = std::move(manufacturer);
    product_ = std::move(product);
    serialNumber_ = std::move(serialNumber);
}

bool DeviceStrings::Get(platform::HidString which, std::u16string& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::u16string* text = &manufacturer_;
    if (which == platform::HidString::Product)
        text = &product_;
    else if (which == platform::HidString::SerialNumber)
        text = &serialNumber_;
    // An empty string counts as not provided: the call fails and leaves `out` as it was.
    if (text->empty())
        return false;
    out = *text;
    return true;
}

SimCollection::SimCollection(std::string path, platform::HidAttributes attributes,
                             platform::HidCaps caps, std::shared_ptr<DeviceStrings> strings,
                             std::vector<std::uint8_t> reportDescriptor)
    : path_(std::move(path)), attributes_(attributes), caps_(caps), strings_(std::move(strings)),
      reportDescriptor_(std::move(reportDescriptor))
{
}

SimCollection::~SimCollection() = default;

bool SimCollection::TakeOne(std::atomic<int>& counter)
{
    int left = counter.load(std::memory_order_acquire);
    while (left > 0) {
        // A failed exchange reloads `left`, so the loop retries with the current count. With the
        // counter at 1 and two callers, one takes it to 0 and the other then reads 0 and returns
        // false.
        if (counter.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void SimCollection::InjectInput(const Report& report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimChannel* channel : channels_)
        channel->Deliver(report);
}

std::vector<Report> SimCollection::Written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void SimCollection::ClearWritten()
{
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
}

void SimCollection::SetWriteHandler(std::function<void(const Report&)> handler)
{
    // Shared ownership lets RecordWrite copy the pointer under the lock and call the handler after
    // releasing it. A replaced handler stays alive until its running calls return, which may be
    // after this method has returned. An empty function clears the handler.
    auto shared =
        handler ? std::make_shared<const std::function<void(const Report&)>>(std::move(handler))
                : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    writeHandler_ = std::move(shared);
}

Report SimCollection::FeatureReport() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return feature_;
}

void SimCollection::SetFeatureReport(const Report& report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    feature_ = report;
}

void SimCollection::SetOpenFault(OpenFault fault)
{
    openFault_.store(fault, std::memory_order_release);
}

void SimCollection::SetQueryFault(bool attributesFail, bool capsFail)
{
    attributesFail_.store(attributesFail, std::memory_order_release);
    capsFail_.store(capsFail, std::memory_order_release);
}

void SimCollection::FailNextReads(int count)
{
    failReads_.store(std::max(count, 0), std::memory_order_release);
}

void SimCollection::ShortenNextReads(int count)
{
    shortReads_.store(std::max(count, 0), std::memory_order_release);
}

void SimCollection::SetWritesFail(bool fail) { writesFail_.store(fail, std::memory_order_release); }

void SimCollection::SetReadsHang(bool hang)
{
    readsHang_.store(hang, std::memory_order_release);
    // Reads held back by the fault look again at their queues.
    WakeAllChannels();
}

int SimCollection::OpenChannelCount() const
{
    // An unplugged channel still counts until it is closed or destroyed, since Unplug leaves the
    // list as it is.
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(channels_.size());
}

void SimCollection::WakeAllChannels()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (SimChannel* channel : channels_)
        channel->Wake();
}

void SimCollection::Unplug()
{
    {
        // Presence changes and channels are marked under one lock, so a simultaneous Attach either
        // finds the collection gone or is already in the list to be marked.
        std::lock_guard<std::mutex> lock(mutex_);
        present_.store(false, std::memory_order_release);
        for (SimChannel* channel : channels_)
            channel->MarkGone();
    }
    NoteProgress();
}

bool SimCollection::QueryOpens() const
{
    // A query open asks for no access, so an exclusive holder does not stop
    // it; only a vanished collection does.
    return Present() && openFault_.load(std::memory_order_acquire) != OpenFault::Gone;
}

bool SimCollection::Attributes(platform::HidAttributes& out) const
{
    if (!Present() || attributesFail_.load(std::memory_order_acquire))
        return false;
    out = attributes_;
    return true;
}

bool SimCollection::CapsForQuery(platform::HidCaps& out) const
{
    if (!Present() || capsFail_.load(std::memory_order_acquire))
        return false;
    out = caps_;
    return true;
}

bool SimCollection::Attach(SimChannel* channel, bool shared)
{
    if (openFault_.load(std::memory_order_acquire) != OpenFault::None)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Present())
        return false;
    // An exclusive open needs an empty list, a shared one only the absence of an exclusive holder.
    // With one shared channel open, another shared open succeeds and an exclusive one fails; with
    // an exclusive channel open, both fail.
    if (!shared && !channels_.empty())
        return false;
    const bool heldExclusively = std::any_of(channels_.begin(), channels_.end(),
                                             [](const SimChannel* c) { return !c->Shared(); });
    if (heldExclusively)
        return false;
    channels_.push_back(channel);
    return true;
}

bool SimCollection::AttachAndNote(SimChannel* channel, bool shared)
{
    const bool attached = Attach(channel, shared);
    if (attached)
        NoteProgress();
    return attached;
}

void SimCollection::Detach(SimChannel* channel)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
    }
    NoteProgress();
}

void SimCollection::NoteRead()
{
    // Counted once the report has left the queue but before Read fills the caller's buffer, so a
    // higher count does not yet mean the bytes have arrived there.
    reads_.fetch_add(1);
    NoteProgress();
}

void SimCollection::NoteProgress()
{
    // A waiter registers before it first tests its condition, so one that this load misses will
    // still see a read counted just before.
    if (progressWaiters_.load() == 0)
        return;
    {
        // Waits out a waiter that is between its test and its sleep and would otherwise miss the
        // notification.
        std::lock_guard<std::mutex> lock(progressMutex_);
    }
    progress_.notify_all();
}

std::uint64_t SimCollection::ReadCount() const { return reads_.load(); }

std::size_t SimCollection::UnreadCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each channel queues its own copy of a report, so the longest backlog is returned, not the
    // sum: 3 and 5 give 5.
    std::size_t most = 0;
    for (SimChannel* channel : channels_)
        most = std::max(most, channel->Pending());
    return most;
}

// Calls `done` with the progress lock held, so it must not reach NoteProgress, for example through
// Unplug or Detach, which would lock the same mutex again. The condition is tested at least once,
// even with a zero limit; with 50 ms and no notification, the tests fall at about 0, 20, 40 and 50
// ms.
bool SimCollection::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Progress that no notification reaches (another collection's, a
    // clock) is still seen within one slice.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    progressWaiters_.fetch_add(1);
    bool held = false;
    {
        std::unique_lock<std::mutex> lock(progressMutex_);
        while (!(held = done())) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                break;
            progress_.wait_until(lock, std::min(deadline, now + kSlice));
        }
    }
    progressWaiters_.fetch_sub(1);
    return held;
}

int SimCollection::RecordWrite(const std::uint8_t* buffer, int length)
{
    Report report(buffer, buffer + length);
    std::shared_ptr<const std::function<void(const Report&)>> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Present() || writesFail_.load(std::memory_order_acquire))
            return -1;
        // Logged before the handler runs, so the handler already finds this write in Written.
        written_.push_back(report);
        handler = writeHandler_;
    }
    // Unlocked: the handler typically answers with InjectInput right here.
    if (handler)
        (*handler)(report);
    return length;
}

bool SimCollection::LoadFeature(std::uint8_t* buffer, int length) const
{
    if (caps_.featureReportLength == 0 || length <= 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Present())
        return false;
    // Nothing set yet: the report identifier the caller asked for, then zeros.
    if (feature_.empty()) {
        std::memset(buffer + 1, 0, static_cast<std::size_t>(length - 1));
        return true;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    // A stored report of 3 bytes loaded with length 8 gives those 3 and 5 zeros; one of 8 bytes
    // loaded with length 3 is cut to its first 3.
    const std::size_t copied = std::min(size, feature_.size());
    std::memcpy(buffer, feature_.data(), copied);
    std::memset(buffer + copied, 0, size - copied);
    return true;
}

bool SimCollection::StoreFeature(const std::uint8_t* buffer, int length)
{
    if (caps_.featureReportLength == 0 || length <= 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Present())
        return false;
    feature_.assign(buffer, buffer + length);
    return true;
}

bool SimCollection::GetString(platform::HidString which, std::u16string& out) const
{
    return Present() && strings_->Get(which, out);
}

} // namespace kelvara::sim
