// The reader threads over a scripted HID channel.
#include "input/dispatcher.h"
#include "input/reader_threads.h"
#include "manager/touch_manager.h"

#include "util/text_field.h"
#include "support/test_support.h"

#include <kelvara/sim/touch_frames.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace kelvara {
namespace {

using testing::WaitUntil;

// Each read takes the next scripted step: a report, or a failure code. With
// nothing scripted a read waits, without limit, for a step, a cancel or a
// close.
class ScriptedChannel final : public platform::HidChannel {
public:
    void Push(std::variant<sim::Report, int> step)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_.push_back(std::move(step));
        }
        changed_.notify_all();
    }

    // The reader has taken every step and waits in its next read.
    bool Idle() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return script_.empty() && waiting_ > 0;
    }

    int Reads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

    int Read(std::uint8_t* buffer, int length, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++reads_;
        ++waiting_;
        changed_.wait(lock, [&] {
            return !script_.empty() || stopped_ || timeoutMs != platform::kWaitForever;
        });
        --waiting_;
        if (stopped_)
            return platform::kReadFailed;
        if (script_.empty())
            return platform::kReadTimedOut;
        const auto step = std::move(script_.front());
        script_.pop_front();
        if (const int* code = std::get_if<int>(&step))
            return *code;
        const sim::Report& report = std::get<sim::Report>(step);
        const int size = std::min(length, static_cast<int>(report.size()));
        std::memcpy(buffer, report.data(), size);
        return size;
    }
    int Write(const std::uint8_t*, int length) override { return length; }
    bool GetFeature(std::uint8_t*, int) override { return false; }
    bool SetFeature(const std::uint8_t*, int) override { return false; }
    bool GetString(platform::HidString, std::u16string&) override { return false; }
    void CancelReads() override { Stop(); }
    void Close() override { Stop(); }

private:
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::variant<sim::Report, int>> script_;
    int waiting_ = 0;
    int reads_ = 0;
    bool stopped_ = false;
};

class ScriptedSystem final : public platform::HidSystem {
public:
    std::map<std::string, std::shared_ptr<ScriptedChannel>> channels;

    bool ListPaths(std::vector<std::string>&) override { return true; }
    std::unique_ptr<platform::HidQuery> OpenQuery(const std::string&) override { return nullptr; }
    std::shared_ptr<platform::HidChannel> OpenChannel(const std::string& path, bool) override
    {
        auto& channel = channels[path];
        if (!channel)
            channel = std::make_shared<ScriptedChannel>();
        return channel;
    }
};

sim::Report NumberedReport(std::uint8_t number)
{
    sim::Report report(64, 0);
    report[0] = 0xFD;
    report[1] = number;
    report[63] = static_cast<std::uint8_t>(0xFF - number);
    return report;
}

std::vector<InputPacket> Drain(PacketQueue& queue)
{
    std::vector<InputPacket> packets;
    InputPacket packet;
    while (queue.TryPop(packet))
        packets.push_back(packet);
    return packets;
}

// Collects the completed frames of device index 0 from the dispatcher's
// delivery.
struct Frames {
    std::vector<std::vector<_TouchPointData>> completed;
    std::vector<int> counts;

    static void OnFrame(_DeviceInfo device, const _TouchPointData* slots, int slotCount, int count,
                        const void* user)
    {
        if (device.deviceIndex != 0)
            return;
        auto& frames = *static_cast<Frames*>(const_cast<void*>(user));
        frames.completed.emplace_back(slots, slots + slotCount);
        frames.counts.push_back(count);
    }
};

class Readers : public ::testing::Test {
protected:
    struct Held {
        DeviceContextPtr context;
        ScriptedChannel* input = nullptr;
        ScriptedChannel* reply = nullptr;
    };

    Held Hold(std::uint16_t index, bool open = true)
    {
        const std::string name = "dev" + std::to_string(index);
        _DeviceInfo record{};
        record.deviceType = 1;
        record.deviceIndex = index;
        record.maxPoints = 32;
        CopyTextField(record.devicePath, name + "-reply");
        CopyTextField(record.replyPath, name + "-reply");
        CopyTextField(record.inputPath, name + "-input");

        Held held;
        held.context = std::make_shared<DeviceContext>();
        auto& transport = held.context->transport;
        transport = std::make_shared<HidDevice>(system);
        if (open) {
            EXPECT_TRUE(transport->Open(&record, true));
        }
        transport->SetRecord(record);
        held.input = system->channels[name + "-input"].get();
        held.reply = system->channels[name + "-reply"].get();
        held.context->inputReaderRunning = 1;
        held.context->replyReaderRunning = 1;
        devices.Append(held.context);
        return held;
    }

    // The run conditions the manager gives its readers.
    ReaderRunCondition InputRun(int index)
    {
        return [this, index] { return devices.InputReaderShouldRun(index); };
    }
    ReaderRunCondition ReplyRun(int index)
    {
        return [this, index] { return devices.ReplyReaderShouldRun(index); };
    }

    void StartInputReader(Held& held)
    {
        held.context->inputReaderThread =
            std::thread(InputReaderThread, std::ref(inputQueue),
                        InputRun(held.context->transport->DeviceIndex()), held.context->transport);
    }

    void StartReplyReader(Held& held)
    {
        held.context->replyReaderThread =
            std::thread(ReplyReaderThread, std::ref(replyQueue),
                        ReplyRun(held.context->transport->DeviceIndex()), held.context->transport);
    }

    // Feeds reports one at a time, each taken before the next goes.
    static void Feed(Held& held, const std::vector<sim::Report>& reports)
    {
        for (const sim::Report& report : reports) {
            held.input->Push(report);
            ASSERT_TRUE(WaitUntil([&] { return held.input->Idle(); }));
        }
    }

    // Runs the packets through a dispatcher's delivery, with one decoder
    // for the whole test: a frame in progress stays from one call to the
    // next.
    Frames DeliverAll(const std::vector<InputPacket>& packets)
    {
        Frames frames;
        callbacks.userData = &frames;
        callbacks.touchPointData = Frames::OnFrame;
        for (const InputPacket& packet : packets) {
            _TouchData full;
            packet.CopyTo(full);
            dispatcher.Deliver(full, packet.afterGap);
        }
        return frames;
    }

    std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();
    TouchManager manager{system};
    DeviceList& devices = manager.Devices();
    PacketQueue& inputQueue = manager.InputQueue();
    PacketQueue& replyQueue = manager.Commands().Replies();
    CallbackSlots callbacks;
    TouchDecoder decoder;
    Dispatcher dispatcher{inputQueue, decoder, callbacks};
};

TEST_F(Readers, TenReportsQueuedInOrderWithTheRecordOfTheirTime)
{
    Held held = Hold(3);
    StartInputReader(held);
    for (std::uint8_t n = 0; n < 10; ++n) {
        if (n == 5) // the record changes while the reader runs
            held.context->transport->SetWidthData(1);
        Feed(held, {NumberedReport(n)});
    }

    const std::vector<InputPacket> packets = Drain(inputQueue);
    ASSERT_EQ(packets.size(), 10u);
    for (std::uint8_t n = 0; n < 10; ++n) {
        SCOPED_TRACE(static_cast<int>(n));
        const InputPacket& packet = packets[n];
        EXPECT_EQ(packet.length, 64);
        EXPECT_EQ(std::memcmp(packet.data, NumberedReport(n).data(), 64), 0);
        EXPECT_EQ(packet.Device().deviceIndex, 3);
        EXPECT_STREQ(packet.Device().inputPath, "dev3-input");
        EXPECT_EQ(packet.Device().widthData, n < 5 ? 0 : 1);
        EXPECT_FALSE(packets[n].afterGap);
        EXPECT_EQ(packets[n].firstOfController, n == 0);
    }
    EXPECT_EQ(replyQueue.Size(), 0u);
    EXPECT_EQ(inputQueue.DroppedCount(), 0u);
}

TEST_F(Readers, FailedAndShortReadsQueueNothing)
{
    Held held = Hold(0);
    StartInputReader(held);
    held.input->Push(platform::kReadFailed);
    held.input->Push(platform::kReadTimedOut);
    held.input->Push(sim::Report(32, 0xEE)); // half a report
    held.input->Push(NumberedReport(7));
    ASSERT_TRUE(WaitUntil([&] { return held.input->Idle(); }));

    const std::vector<InputPacket> packets = Drain(inputQueue);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data[1], 7);
    EXPECT_EQ(held.input->Reads(), 5);
}

TEST_F(Readers, ReplyReaderQueuesIntoTheReplyQueue)
{
    Held held = Hold(1);
    StartReplyReader(held);
    held.reply->Push(NumberedReport(1));
    held.reply->Push(platform::kReadFailed);
    held.reply->Push(NumberedReport(2));
    ASSERT_TRUE(WaitUntil([&] { return held.reply->Idle(); }));

    const std::vector<InputPacket> packets = Drain(replyQueue);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].data[1], 1);
    EXPECT_EQ(packets[1].data[1], 2);
    EXPECT_EQ(packets[1].Device().deviceIndex, 1);
    EXPECT_EQ(inputQueue.Size(), 0u);
}

TEST_F(Readers, TransportNeverOpenedEndsTheReaderWithoutReading)
{
    Held held = Hold(0, false);
    // The run flags stay raised: only the reader's own check of its
    // transport can end it.
    std::atomic<int> ended{0};
    auto endsAlone = [&](auto body, PacketQueue& queue, ReaderRunCondition run,
                         std::shared_ptr<HidDevice> transport) {
        return std::thread([&ended, &queue, body, run, transport] {
            body(queue, run, transport);
            ended.fetch_add(1);
        });
    };
    const auto& transport = held.context->transport;
    std::thread input = endsAlone(InputReaderThread, inputQueue, InputRun(0), transport);
    std::thread reply = endsAlone(ReplyReaderThread, replyQueue, ReplyRun(0), transport);
    std::thread none = endsAlone(InputReaderThread, inputQueue, InputRun(0), nullptr);

    EXPECT_TRUE(WaitUntil([&] { return ended.load() == 3; }, 2000))
        << ended.load() << " of 3 readers ended by themselves";
    EXPECT_EQ(inputQueue.Size() + replyQueue.Size(), 0u);
    held.context->inputReaderRunning = 0;
    held.context->replyReaderRunning = 0;
    for (std::thread* thread : {&input, &reply, &none})
        thread->join();
}

// A transport closed under a running reader fails every read; the reader
// keeps going, queueing nothing, until its run flag is cleared.
TEST_F(Readers, ClosedTransportLoopsUntilTheFlagClears)
{
    Held held = Hold(2);
    StartInputReader(held);
    ASSERT_TRUE(WaitUntil([&] { return held.input->Idle(); }));
    held.context->transport->Close();
    EXPECT_FALSE(WaitUntil([&] { return inputQueue.Size() > 0; }, 50));
    EXPECT_TRUE(held.context->inputReaderThread.joinable());

    held.context->inputReaderRunning = 0;
    held.context->inputReaderThread.join();
    EXPECT_EQ(inputQueue.Size(), 0u);
}

TEST_F(Readers, RemovedControllerEndsItsReaderAndLeavesItsPackets)
{
    Held held = Hold(4);
    StartInputReader(held);
    Feed(held, {NumberedReport(1), NumberedReport(2)});
    devices.Erase(held.context.get());
    held.context->transport->Close();
    held.context->inputReaderThread.join();
    EXPECT_EQ(inputQueue.Size(), 2u);
}

// Blocked readers wait in reads without limit; stopping the library cancels
// those reads, so Shutdown's joins return.
TEST_F(Readers, ShutdownWakesReadersBlockedWithoutLimit)
{
    Held first = Hold(0);
    Held second = Hold(1);
    for (Held* held : {&first, &second}) {
        StartInputReader(*held);
        StartReplyReader(*held);
    }
    ASSERT_TRUE(WaitUntil([&] {
        return first.input->Idle() && first.reply->Idle() && second.input->Idle() &&
               second.reply->Idle();
    }));
    manager.Shutdown();
    for (Held* held : {&first, &second}) {
        EXPECT_FALSE(held->context->inputReaderThread.joinable());
        EXPECT_FALSE(held->context->replyReaderThread.joinable());
    }
}

// Fills the input queue to one free place with packets of another device
// index, which decode to nothing.
void FillInputQueue(PacketQueue& inputQueue, std::size_t freePlaces)
{
    _TouchData filler{};
    filler.device.deviceIndex = 7;
    filler.length = 64;
    while (inputQueue.Size() < inputQueue.Capacity() - freePlaces)
        inputQueue.Append(filler);
}

std::vector<sim::Report> EightContacts(std::uint16_t y)
{
    return sim::BuildTouchFrame(sim::ContactRow(8, sim::kStatusMove, {0, y}, 1));
}

std::vector<sim::Report> TwoContacts(std::uint16_t y)
{
    return sim::BuildTouchFrame({{20, sim::kStatusMove, 1, y, 0, 0}, //
                                 {21, sim::kStatusMove, 2, y, 0, 0}});
}

// The first report of a frame fits, the second does not: the decoder holds
// six of eight contacts, and must not complete the frame with the next
// frame's two.
TEST_F(Readers, FullQueueNeverGluesTheRestOfOneFrameToAnother)
{
    Held held = Hold(0);
    FillInputQueue(inputQueue, 1);
    StartInputReader(held);
    Feed(held, EightContacts(100));
    Feed(held, TwoContacts(200)); // refused too: the queue is still full
    EXPECT_EQ(inputQueue.DroppedCount(), 2u);

    DeliverAll(Drain(inputQueue)); // the queue empties
    Feed(held, TwoContacts(300));
    const Frames frames = DeliverAll(Drain(inputQueue));
    ASSERT_EQ(frames.counts, std::vector<int>{2});
    EXPECT_EQ(frames.completed[0].at(20).y, 300);
    EXPECT_EQ(frames.completed[0].at(0).y, 0); // nothing of the cut frame
}

// The first report of a frame is refused; by its second report there is
// room again, but a continuation alone would be decoded as a frame of its
// own: it is dropped as well.
TEST_F(Readers, RefusedFrameIsDroppedWhole)
{
    Held held = Hold(0);
    FillInputQueue(inputQueue, 0);
    StartInputReader(held);
    std::vector<sim::Report> cut = EightContacts(100);
    cut[1][37] = 2; // what a continuation's count byte holds is not fixed
    Feed(held, {cut[0]});
    InputPacket room;
    ASSERT_TRUE(inputQueue.TryPop(room));
    Feed(held, {cut[1]});
    EXPECT_EQ(inputQueue.DroppedCount(), 2u);

    DeliverAll(Drain(inputQueue));
    Feed(held, EightContacts(400));
    const std::vector<InputPacket> queued = Drain(inputQueue);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_TRUE(queued[0].afterGap);
    EXPECT_FALSE(queued[1].afterGap);
    // The reader's first report was refused: the first one queued carries
    // the mark of a new controller instead.
    EXPECT_TRUE(queued[0].firstOfController);
    EXPECT_FALSE(queued[1].firstOfController);

    const Frames frames = DeliverAll(queued);
    ASSERT_EQ(frames.counts, std::vector<int>{8});
    EXPECT_EQ(frames.completed[0].at(7).y, 400);
}

} // namespace
} // namespace kelvara
