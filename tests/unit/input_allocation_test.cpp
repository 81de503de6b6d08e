// The input path in steady state allocates nothing per report: the input
// reader and the dispatcher run on a channel that hands out reports from a
// fixed ring, and every allocation those two threads make is counted
// (operator new is replaced in this test's own executable).
#include "input/dispatcher.h"
#include "input/reader_threads.h"
#include "transport/hid_device.h"

#include "util/text_field.h"

#include <kelvara/sim/touch_frames.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

// The sanitizers bring their own operator new, which cannot be replaced:
// there the stream runs (for the sanitizer to watch) and nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVARA_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELVARA_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef KELVARA_COUNTS_ALLOCATIONS
#define KELVARA_COUNTS_ALLOCATIONS 1
#endif

namespace {

std::atomic<std::uint64_t> countedAllocations{0};
thread_local bool countThisThread = false;

} // namespace

#if KELVARA_COUNTS_ALLOCATIONS

// Not inlined: a caller would see malloc and free where it expects new and
// delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (countThisThread)
        countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace kelvara {
namespace {

// Reports written into a fixed ring and read one by one, as a device's
// file would give them; nothing allocated per report.
class RingChannel final : public platform::HidChannel {
public:
    static constexpr std::size_t kSlots = 4096;

    // Waits while the ring is full.
    void Push(const std::uint8_t* report)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ - read_ < kSlots || closed_; });
        std::memcpy(ring_[written_ % kSlots].data(), report, KELVARA_REPORT_SIZE);
        ++written_;
        changed_.notify_all();
    }

    std::uint64_t ReportsRead() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }

    int Read(std::uint8_t* buffer, int length, int) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ > read_ || closed_; });
        if (closed_)
            return platform::kReadFailed;
        const int size = std::min(length, KELVARA_REPORT_SIZE);
        std::memcpy(buffer, ring_[read_ % kSlots].data(), static_cast<std::size_t>(size));
        ++read_;
        changed_.notify_all();
        return size;
    }
    int Write(const std::uint8_t*, int length) override { return length; }
    bool GetFeature(std::uint8_t*, int) override { return false; }
    bool SetFeature(const std::uint8_t*, int) override { return false; }
    bool GetString(platform::HidString, std::u16string&) override { return false; }
    void CancelReads() override { Close(); }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::array<std::uint8_t, KELVARA_REPORT_SIZE>, kSlots> ring_{};
    std::uint64_t written_ = 0;
    std::uint64_t read_ = 0;
    bool closed_ = false;
};

class RingSystem final : public platform::HidSystem {
public:
    std::map<std::string, std::shared_ptr<RingChannel>> channels;

    bool ListPaths(std::vector<std::string>&) override { return true; }
    std::unique_ptr<platform::HidQuery> OpenQuery(const std::string&) override { return nullptr; }
    std::shared_ptr<platform::HidChannel> OpenChannel(const std::string& path, bool) override
    {
        auto& channel = channels[path];
        if (!channel)
            channel = std::make_shared<RingChannel>();
        return channel;
    }
};

// Holds the dispatcher in the touch callback while closed, so that the
// queue grows deep behind it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    std::atomic<std::uint64_t> frames{0};

    static void OnFrame(_DeviceInfo, const _TouchPointData*, int, int, const void* user)
    {
        auto& gate = *static_cast<Gate*>(const_cast<void*>(user));
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [&] { return gate.open; });
        gate.frames.fetch_add(1, std::memory_order_relaxed);
    }
    static void OnRaw(_TouchDevData*, const void*) {}

    void Set(bool state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = state;
        }
        opened.notify_all();
    }
};

struct Controller {
    std::shared_ptr<HidDevice> transport;
    RingChannel* input = nullptr;
    std::thread reader;
};

TEST(InputAllocations, NoneInSteadyStateWithTheQueueDeepAndTwoControllers)
{
    auto system = std::make_shared<RingSystem>();
    PacketQueue queue{1024, OverflowPolicy::DropNewest};
    std::atomic<bool> readersRun{true};
    std::array<Controller, 2> controllers;
    for (std::uint16_t i = 0; i < controllers.size(); ++i) {
        _DeviceInfo record{};
        record.deviceType = 1;
        record.deviceIndex = i;
        record.maxPoints = 10;
        const std::string name = "dev" + std::to_string(i);
        CopyTextField(record.devicePath, name + "-reply");
        CopyTextField(record.replyPath, name + "-reply");
        CopyTextField(record.inputPath, name + "-input");
        Controller& controller = controllers[i];
        controller.transport = std::make_shared<HidDevice>(system);
        ASSERT_TRUE(controller.transport->Open(&record, true));
        controller.transport->SetRecord(record);
        controller.input = system->channels[name + "-input"].get();
        controller.reader = std::thread([&queue, &readersRun, transport = controller.transport] {
            countThisThread = true;
            InputReaderThread(
                queue, [&readersRun] { return readersRun.load(); }, transport);
        });
    }

    Gate gate;
    CallbackSlots callbacks;
    callbacks.userData = &gate;
    callbacks.touchPointData = Gate::OnFrame;
    callbacks.rawDataCb = Gate::OnRaw;
    TouchDecoder decoder;
    Dispatcher dispatcher{queue, decoder, callbacks};
    std::atomic<std::uint8_t> dispatching{1};
    std::thread dispatcherThread([&] {
        countThisThread = true;
        dispatcher.Run(dispatching);
    });

    const sim::Report report =
        sim::BuildTouchFrame({{0, sim::kStatusMove, 500, 500, 0, 0}}, false).front();
    // Rounds of 600 reports (300 a controller) queued behind a closed gate,
    // then delivered: deeper than any small stock of spare nodes.
    std::uint64_t sent = 0;
    const auto round = [&] {
        gate.Set(false);
        for (int k = 0; k < 300; ++k) {
            for (Controller& controller : controllers)
                controller.input->Push(report.data());
        }
        sent += 600;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto allRead = [&] {
            for (const Controller& controller : controllers) {
                if (controller.input->ReportsRead() < sent / 2)
                    return false;
            }
            return true;
        };
        while (!allRead() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.Set(true);
        while (gate.frames.load() < sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(gate.frames.load(), sent);
    };

    for (int warm = 0; warm < 3; ++warm)
        round();
    // A record change makes a new shared record once, not one per report.
    controllers[0].transport->SetWidthData(0);
    round();
    const std::uint64_t before = countedAllocations.load();
    for (int steady = 0; steady < 10; ++steady)
        round();
    if (KELVARA_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(countedAllocations.load() - before, 0u) << "over " << 10 * 600 << " reports";
    }
    EXPECT_EQ(queue.DroppedCount(), 0u);

    readersRun = false;
    for (Controller& controller : controllers) {
        controller.transport->CancelInputReads();
        controller.reader.join();
    }
    dispatching = 0;
    queue.Wake();
    dispatcherThread.join();
}

} // namespace
} // namespace kelvara
