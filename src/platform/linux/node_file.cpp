#include "platform/linux/node_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <kelvara/platform.h>

namespace kelvara::platform::hidraw {

namespace {

using Clock = std::chrono::steady_clock;

// The largest report hidraw hands out (HID_MAX_BUFFER_SIZE); a longer one
// would be cut to this by the kernel.
constexpr std::size_t kMaxReportBytes = 16384;
constexpr int kPauseMs = 1;
// How long a channel waiting while another leads goes before it looks
// whether the leader has left the file unread between two of its reads.
constexpr auto kLeaderRecheck = std::chrono::milliseconds(100);

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int RemainingMs(int timeoutMs, Clock::time_point deadline)
{
    if (timeoutMs == kWaitForever)
        return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a wait never ends before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

std::shared_ptr<NodeFile> NodeFile::Create(int fd, bool numbered, std::size_t maxReportLength,
                                           bool lockCollections)
{
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Reads wait in poll, never in read itself.
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (wake < 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        CloseIfOpen(fd);
        CloseIfOpen(wake);
        return nullptr;
    }
    return std::shared_ptr<NodeFile>(
        new NodeFile(fd, wake, numbered, maxReportLength, lockCollections));
}

NodeFile::NodeFile(int fd, int wake, bool numbered, std::size_t maxReportLength,
                   bool lockCollections)
    : numbered_(numbered), lockCollections_(lockCollections), fd_(fd), wake_(wake),
      raw_(std::clamp<std::size_t>(maxReportLength, 1, kMaxReportBytes))
{
}

NodeFile::~NodeFile()
{
    CloseIfOpen(fd_);
    CloseIfOpen(wake_);
}

bool NodeFile::LockCollection(std::size_t collection, short type)
{
    if (!lockCollections_)
        return true;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(collection);
    lock.l_len = 1;
    return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

std::shared_ptr<NodeFile::Member> NodeFile::Join(std::size_t collection, ReportIdSet ids,
                                                 bool exclusive)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (retired_)
        return nullptr;
    bool inUse = false;
    for (const auto& member : members_) {
        if (member->collection != collection)
            continue;
        if (exclusive || member->exclusive)
            return nullptr;
        inUse = true;
    }
    // The first place of a collection takes the lock for all of them; the
    // lock's kind never changes while it is held.
    if (!inUse && !LockCollection(collection, exclusive ? F_WRLCK : F_RDLCK))
        return nullptr;
    auto member = std::make_shared<Member>();
    member->collection = collection;
    member->inputIds = ids;
    member->exclusive = exclusive;
    members_.push_back(member);
    return member;
}

bool NodeFile::Begin(std::unique_lock<std::mutex>&, const Member& member)
{
    if (retired_ || member.closed)
        return false;
    ++active_;
    return true;
}

void NodeFile::End(std::unique_lock<std::mutex>&)
{
    --active_;
    CloseDescriptorsIfDone();
}

void NodeFile::CloseDescriptorsIfDone()
{
    if (active_ == 0 && members_.empty() && !retired_) {
        retired_ = true;
        CloseIfOpen(fd_);
        CloseIfOpen(wake_);
    }
}

void NodeFile::Signal()
{
    const std::uint64_t one = 1;
    const ssize_t ignored = ::write(wake_, &one, sizeof one);
    static_cast<void>(ignored);
}

void NodeFile::DrainWake()
{
    std::uint64_t count = 0;
    const ssize_t ignored = ::read(wake_, &count, sizeof count);
    static_cast<void>(ignored);
}

void NodeFile::WakeAll()
{
    for (const auto& member : members_)
        member->wake.notify_one();
}

NodeFile::Member* NodeFile::PreferredWaiter(const Member* besides) const
{
    Member* best = nullptr;
    for (const auto& member : members_) {
        if (member.get() != besides && member->waiting &&
            (best == nullptr || member->received > best->received))
            best = member.get();
    }
    return best;
}

void NodeFile::WakeWatchers()
{
    for (const auto& member : members_) {
        if (member->watchingLeader) {
            member->watchingLeader = false;
            member->wake.notify_one();
        }
    }
}

void NodeFile::PassOn()
{
    leaderAway_ = false;
    leader_ = PreferredWaiter(leader_);
    if (leader_ != nullptr)
        leader_->wake.notify_one();
}

bool NodeFile::KeepsFile(const Member& member, ReadResult result) const
{
    if (result != ReadResult::Report)
        return false;
    return std::none_of(members_.begin(), members_.end(),
                        [&](const auto& other) { return other->received > member.received; });
}

void NodeFile::CancelReads(Member& member)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (member.closed || member.cancelled)
        return;
    member.cancelled = true;
    if (leader_ == &member && leading_)
        Signal();
    else if (leader_ == &member)
        PassOn(); // kept between two reads; it may not read again
    member.wake.notify_one();
}

void NodeFile::Close(Member& member)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (member.closed)
        return;
    member.closed = true;
    member.queue.clear();
    member.spares.clear();
    if (leader_ == &member && leading_)
        Signal();
    else if (leader_ == &member)
        PassOn();
    member.wake.notify_one();
    const auto self = std::find_if(members_.begin(), members_.end(),
                                   [&](const auto& m) { return m.get() == &member; });
    if (self != members_.end())
        members_.erase(self);
    const bool collectionStillUsed =
        std::any_of(members_.begin(), members_.end(),
                    [&](const auto& m) { return m->collection == member.collection; });
    if (!collectionStillUsed && !retired_)
        LockCollection(member.collection, F_UNLCK);
    CloseDescriptorsIfDone();
}

// A handover needs this many more reports for the waiting member than for
// the leader, so that two busy channels do not pass the file to and fro.
constexpr std::uint64_t kHandoverMargin = 16;

NodeFile::ReadResult NodeFile::Read(Member& member, int timeoutMs, QueuedReport& out)
{
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Begin(lock, member))
        return ReadResult::Failed;
    // Not before the file has been looked at once: a read that must not wait
    // still takes what has arrived.
    bool looked = false;
    ReadResult result = ReadResult::Failed;
    for (;;) {
        if (member.closed || member.cancelled)
            break;
        if (!member.queue.empty()) {
            // The caller's buffer is kept for a later report of the member.
            QueuedReport& front = member.queue.front();
            out.bytes.swap(front.bytes);
            out.afterLoss = front.afterLoss;
            if (member.spares.size() < kSpareBuffers && front.bytes.capacity() > 0)
                member.spares.push_back(std::move(front.bytes));
            member.queue.pop_front();
            result = ReadResult::Report;
            break;
        }
        if (failed_) {
            result = gone_ ? ReadResult::Gone : ReadResult::Failed;
            break;
        }
        const int waitMs = RemainingMs(timeoutMs, deadline);
        if (looked && waitMs == 0) {
            result = ReadResult::TimedOut;
            break;
        }
        // A leader between two of its reads lends the file to a channel
        // that wants it meanwhile.
        if (leader_ == nullptr || leader_ == &member || leaderAway_) {
            leader_ = &member;
            leading_ = true;
            leaderAway_ = false;
            lock.unlock();
            const Step step = Lead(waitMs);
            lock.lock();
            leading_ = false;
            if (step == Step::Failed || step == Step::Gone) {
                failed_ = true;
                gone_ = gone_ || step == Step::Gone;
                WakeAll();
            }
            looked = looked || step == Step::Empty;
            Member* preferred = PreferredWaiter(&member);
            if (preferred != nullptr && preferred->received > member.received + kHandoverMargin)
                PassOn();
            continue;
        }
        looked = true;
        member.waiting = true;
        if (!leading_ && timeoutMs == kWaitForever) {
            // The leader is between two reads (or just passed the file on):
            // woken now and then to see whether it has stayed away.
            member.wake.wait_until(lock, Clock::now() + kLeaderRecheck);
        } else if (!leading_) {
            member.wake.wait_until(lock, std::min(deadline, Clock::now() + kLeaderRecheck));
        } else {
            // The leader waits in the file: it routes this member's reports
            // to it, passes the file on when it goes, and wakes the member
            // when it leaves with the file kept; only the caller's own limit
            // needs a clock.
            member.watchingLeader = true;
            if (timeoutMs == kWaitForever)
                member.wake.wait(lock);
            else
                member.wake.wait_until(lock, deadline);
            const bool leaderLeft = !member.watchingLeader;
            member.watchingLeader = false;
            // Its 100 ms begin now; a report routed meanwhile ends them.
            if (leaderLeft && leaderAway_ && member.queue.empty() && !member.closed &&
                !member.cancelled && !failed_) {
                const Clock::time_point recheck = Clock::now() + kLeaderRecheck;
                member.wake.wait_until(
                    lock, timeoutMs == kWaitForever ? recheck : std::min(deadline, recheck));
            }
        }
        member.waiting = false;
        ++member.wakeups;
    }
    if (leader_ == &member && KeepsFile(member, result)) {
        leaderAway_ = true;
        WakeWatchers();
    } else if (leader_ == &member) {
        PassOn();
    }
    End(lock);
    return result;
}

NodeFile::Step NodeFile::ReadOnce()
{
    const ssize_t got = ::read(fd_, raw_.data(), raw_.size());
    if (got > 0) {
        ++run_;
        // The report after one read at position 63 or later of a run.
        const bool afterLoss = lastPosition_ >= kKernelQueueSlots - 1;
        lastPosition_ = run_;
        Route(static_cast<std::size_t>(got), afterLoss);
        if (run_ % kKernelQueueSlots == 0)
            Pause();
        return Step::Progress;
    }
    if (got == 0)
        return Step::Failed; // end of file: not a device that sends any more
    if (errno == EINTR)
        return Step::Progress;
    if (errno == EIO || errno == ENODEV)
        return Step::Gone; // a removed node reads EIO
    if (!WouldBlock(errno))
        return Step::Failed;
    run_ = 0;
    return Step::Empty;
}

NodeFile::Step NodeFile::Lead(int waitMs)
{
    const Step first = ReadOnce();
    if (first != Step::Empty || waitMs == 0)
        return first;
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(waits, 2, waitMs);
    if (ready < 0)
        return errno == EINTR ? Step::Progress : Step::Failed;
    if (ready == 0)
        return Step::Empty;
    if (waits[1].revents != 0) {
        // Woken to look at the flags (a cancel or a close): the caller
        // does, and reads whatever is queued on its next step.
        DrainWake();
        return Step::Progress;
    }
    // Reports still queued are read first; an unplugged node reports
    // POLLERR | POLLHUP without POLLIN once they are gone.
    if ((waits[0].revents & POLLIN) == 0 && (waits[0].revents & (POLLERR | POLLHUP)) != 0)
        return Step::Gone;
    if ((waits[0].revents & POLLIN) == 0 && (waits[0].revents & POLLNVAL) != 0)
        return Step::Failed;
    // The report that ended the wait is read at once, in this step: the
    // latency of a report is the poll's wake-up plus this one read. Found
    // empty after all (another reader of the file took it), the wait ends
    // without a report, as a spurious wake-up.
    const Step second = ReadOnce();
    return second == Step::Empty ? Step::Progress : second;
}

void NodeFile::Route(std::size_t got, bool afterLoss)
{
    const std::uint8_t id = numbered_ ? raw_[0] : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++reportsRead_;
    // Without identifiers the reports cannot be told apart: every collection
    // with input reports takes them all.
    for (const auto& member : members_) {
        if (member->closed || !member->inputIds.Contains(id))
            continue;
        if (member->queue.size() >= kQueuedPerChannel) {
            member->lostPending = true;
            continue;
        }
        ++member->received;
        member->wake.notify_one();
        // A steady stream reuses the buffers its reports were handed out in.
        std::vector<std::uint8_t> bytes;
        if (!member->spares.empty()) {
            bytes = std::move(member->spares.back());
            member->spares.pop_back();
        }
        bytes.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(got));
        member->queue.push_back({std::move(bytes), afterLoss || member->lostPending});
        member->lostPending = false;
    }
}

void NodeFile::Pause()
{
    pollfd wait = {wake_, POLLIN, 0};
    // A wake-up ends the pause; the reader then finds why in its flags.
    if (::poll(&wait, 1, kPauseMs) > 0)
        DrainWake();
}

int NodeFile::Write(Member& member, const std::uint8_t* buffer, int length)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!Begin(lock, member))
            return -1;
    }
    int result = -1;
    for (;;) {
        const ssize_t written = ::write(fd_, buffer, static_cast<std::size_t>(length));
        if (written >= 0) {
            result = static_cast<int>(written);
            break;
        }
        if (errno == EINTR)
            continue;
        if (!WouldBlock(errno))
            break;
        // hidraw writes block in the kernel; only other files get here. The
        // wait is in short steps so that Close ends it.
        pollfd wait = {fd_, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, 50);
        std::lock_guard<std::mutex> lock(mutex_);
        if (member.closed || (ready > 0 && (wait.revents & POLLOUT) == 0))
            break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    End(lock);
    return result;
}

bool NodeFile::Control(Member& member, unsigned long request, void* argument)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!Begin(lock, member))
            return false;
    }
    const int result = ::ioctl(fd_, request, argument);
    std::unique_lock<std::mutex> lock(mutex_);
    End(lock);
    return result >= 0;
}

bool NodeFile::Closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return retired_;
}

std::uint64_t NodeFile::Wakeups(const Member& member) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return member.wakeups;
}

std::uint64_t NodeFile::ReportsRead() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reportsRead_;
}

} // namespace kelvara::platform::hidraw
