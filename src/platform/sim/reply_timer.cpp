#include "reply_timer.h"

namespace kelvara::sim {

ReplyTimer::~ReplyTimer() { Stop(); }

void ReplyTimer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ReplyTimer::Schedule(Clock::time_point due, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        pending_.emplace(due, std::move(task));
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

void ReplyTimer::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto next = pending_.begin();
        // A copy: the wait releases the lock, and Stop may free the entry.
        const Clock::time_point due = next->first;
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        std::function<void()> task = std::move(next->second);
        pending_.erase(next);
        // Unlocked: the task injects a report, and Schedule may be called
        // meanwhile from a writer's thread.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace kelvara::sim
