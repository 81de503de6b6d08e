// Runs delayed answers on one thread of its own, so that a controller that
// answers late does not hold up the thread that wrote the request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kelvara::sim {

class ReplyTimer {
public:
    using Clock = std::chrono::steady_clock;

    ReplyTimer() = default;
    // Drops what is still pending and ends the thread.
    ~ReplyTimer();
    ReplyTimer(const ReplyTimer&) = delete;
    ReplyTimer& operator=(const ReplyTimer&) = delete;

    // Runs `task` on the timer thread at `due`; tasks due at the same time
    // run in the order given. Ignored once the timer is stopped.
    void Schedule(Clock::time_point due, std::function<void()> task);
    // Drops what is pending and ends the thread; not from a task.
    void Stop();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kelvara::sim
