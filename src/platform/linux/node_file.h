// One open file of a hidraw node, shared by the channels of its collections.
//
// Every open file of a node receives every report of the device, so a file
// per collection would read each report once per collection and fill the
// queues of files nobody reads. Here the node is read once: whichever
// channel waits first reads the file (the leader) and hands each report to
// the queue of the channel whose collection it belongs to; the others wait
// for their queue. When the leader has its own report it leaves, and a
// waiting channel takes over. No thread of its own. Each channel waits on
// its own condition, so a report wakes only its own channel's reader, and
// the file goes to the channel that receives the most reports (the touch
// reports' one), so that their reader reads them itself. That leader keeps
// the file between two of its reads, so that a report wakes no other
// thread: it is back within microseconds. Meanwhile a channel that begins
// a read takes the file, a cancel or close of the leader passes it on, and
// a channel already waiting looks every 100 ms whether the leader stayed
// away. While the leader waits in the file, nothing needs looking at: the
// waiting channels then wait without a limit (an idle device wakes no
// thread), and the leader wakes them once when it leaves with the file
// kept, so that their 100 ms begin. A leader that leaves without a report, or that receives fewer
// than another channel, passes the file on at once.
//
// Lost reports. hidraw keeps at most 63 unread reports per file and drops
// the newest beyond that, silently. The reports queued when one was dropped
// are then read one after the other without the file being found empty, so
// the last of them is at position 63 or later of such a run (the run
// counts from the last time the file was found empty). Every report read
// after one at position 63 or later is therefore marked as possibly
// following lost ones, also when the file was found empty in between, and
// readers of frames spanning several reports do not continue a frame
// across it. A long run also makes the leader pause 1 ms every 64 reports,
// so that an endless stream (a faulty device, or a file that is not a
// hidraw node) cannot keep a core busy.
//
// Descriptors are closed once every channel has closed and no operation is
// in progress, never under a waiting poll.
#pragma once

#include "platform/linux/report_descriptor.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara::platform::hidraw {

struct QueuedReport {
    std::vector<std::uint8_t> bytes;
    bool afterLoss = false; // reports may have been lost just before it
};

class NodeFile {
public:
    // Reports a channel queues before it drops the newest, as hidraw does.
    static constexpr std::size_t kQueuedPerChannel = 64;
    // hidraw's queue holds one report less than this.
    static constexpr int kKernelQueueSlots = 64;
    // Buffers of handed-out reports a member keeps for its next ones.
    static constexpr std::size_t kSpareBuffers = 4;

    // Takes over fd, also when it fails. Reads take at most
    // `maxReportLength` bytes (the longest input report; hidraw cuts a longer
    // one). `lockCollections`: take an advisory
    // open-file-description lock on the byte of each collection in use
    // (hidraw nodes; not possible on every kind of file).
    static std::shared_ptr<NodeFile> Create(int fd, bool numbered, std::size_t maxReportLength,
                                            bool lockCollections);
    ~NodeFile();
    NodeFile(const NodeFile&) = delete;
    NodeFile& operator=(const NodeFile&) = delete;

    struct Member {
        std::size_t collection = 0;
        ReportIdSet inputIds;
        bool exclusive = false;
        // Guarded by the node's mutex.
        std::deque<QueuedReport> queue;
        std::vector<std::vector<std::uint8_t>> spares;
        bool lostPending = false;
        bool cancelled = false;
        bool closed = false;
        bool waiting = false; // in Read, for its queue or the file
        // Waiting without a time limit while the leader reads the file; the
        // leader wakes it when it leaves with the file kept (leaderAway_).
        bool watchingLeader = false;
        std::uint64_t wakeups = 0; // waits it has woken from

        std::uint64_t received = 0; // reports routed to it
        std::condition_variable wake;
    };

    // A place for a channel of `collection` taking the input reports `ids`.
    // Null once the file is closed, or when the collection is held
    // exclusively (here, or elsewhere through the advisory lock), or an
    // exclusive place is asked for a collection in use.
    std::shared_ptr<Member> Join(std::size_t collection, ReportIdSet ids, bool exclusive);

    // Gone: the device has left (the file reads EIO or ENODEV, or polls
    // POLLERR | POLLHUP); Failed: any other end (cancelled, closed, an end
    // of file, another error).
    enum class ReadResult { Report, TimedOut, Failed, Gone };
    // The member's next report; timeoutMs as HidChannel::Read. The buffer
    // `out` held is kept for a later report, so that a reader that passes
    // the same `out` each time makes a steady stream allocate nothing.
    ReadResult Read(Member& member, int timeoutMs, QueuedReport& out);
    void CancelReads(Member& member);
    void Close(Member& member);

    int Write(Member& member, const std::uint8_t* buffer, int length);
    // The ioctl on the file while the member is open; false otherwise.
    bool Control(Member& member, unsigned long request, void* argument);

    // True once every channel has closed and the descriptors are gone.
    bool Closed() const;

    // Reports read from the file so far.
    std::uint64_t ReportsRead() const;
    // How often the member has woken from a wait for its queue or the file.
    std::uint64_t Wakeups(const Member& member) const;

private:
    enum class Step { Progress, Empty, Failed, Gone };

    NodeFile(int fd, int wake, bool numbered, std::size_t maxReportLength, bool lockCollections);

    bool Begin(std::unique_lock<std::mutex>& lock, const Member& member);
    void End(std::unique_lock<std::mutex>& lock);
    void CloseDescriptorsIfDone();
    bool LockCollection(std::size_t collection, short type);

    // One read of the file; Empty: nothing queued. The leader only.
    Step ReadOnce();
    // A read of the file, and when it is empty a wait for it (up to
    // waitMs) and the read of the report that ended the wait.
    Step Lead(int waitMs);
    void Route(std::size_t got, bool afterLoss);
    void Pause();
    void Signal();
    // Wakes every waiting member (the file failed).
    void WakeAll();
    // Passes the file on from a leaving leader to the waiting member that
    // receives the most reports; the caller holds mutex_.
    void PassOn();
    Member* PreferredWaiter(const Member* besides) const;
    // The leader has left with the file kept: the members waiting without
    // a limit begin to look every 100 ms. The caller holds mutex_.
    void WakeWatchers();
    // Whether a leader leaving Read with `result` keeps the file for its
    // next read: with a report, when no member receives more. The caller
    // holds mutex_.
    bool KeepsFile(const Member& member, ReadResult result) const;
    void DrainWake();

    const bool numbered_;
    const bool lockCollections_;
    int fd_;
    int wake_;
    // The leader's: the report being read, the run of reads since the file
    // was last found empty, and the last report's position in its run.
    std::vector<std::uint8_t> raw_;
    int run_ = 0;
    int lastPosition_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Member>> members_;
    // The member that reads the file, or the one it was passed to.
    Member* leader_ = nullptr;
    bool leading_ = false; // leader_ is in Lead (wake it through wake_)
    // leader_ has left Read with a report and keeps the file for its next
    // read; a channel that wants the file meanwhile takes it.
    bool leaderAway_ = false;
    bool failed_ = false;
    bool gone_ = false; // with failed_: the device has left
    bool retired_ = false;
    int active_ = 0;
    std::uint64_t reportsRead_ = 0;
};

} // namespace kelvara::platform::hidraw
