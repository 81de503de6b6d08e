// The traffic recorder keeps what crosses a HID system in the order it
// crossed: a request before the answer a device gives within the write,
// and no write that failed.
#include <kelvara/simulator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kelvara::sim {
namespace {

using namespace std::chrono_literals;

struct RecordedChannel {
    std::shared_ptr<SimulatedHidSystem> hid = std::make_shared<SimulatedHidSystem>();
    std::shared_ptr<TrafficRecorder> recorder = std::make_shared<TrafficRecorder>(hid);
    std::shared_ptr<VirtualDevice> device = hid->AddDevice(TouchControllerLayout());
    VirtualCollection& reply = device->Collection(kReplyCollection);
    std::shared_ptr<platform::HidChannel> channel;

    RecordedChannel()
    {
        std::vector<std::string> paths;
        recorder->ListPaths(paths);
        channel = recorder->OpenChannel(reply.Path(), true);
    }

    std::vector<RecordedEvent> Events() const { return recorder->Take(reply.Path()).events; }

    bool HasInput() const
    {
        for (const RecordedEvent& event : Events())
            if (event.direction == RecordedDirection::Input)
                return true;
        return false;
    }
};

Report Packet(std::uint8_t command)
{
    Report packet(64, 0);
    packet[0] = 0xFC;
    packet[1] = command;
    return packet;
}

TEST(TrafficRecorder, ARequestComesBeforeTheAnswerGivenWithinItsWrite)
{
    RecordedChannel recorded;
    ASSERT_TRUE(recorded.channel);
    // The device answers within the write and lets it return only once the
    // answer has been read and kept: the order a loaded machine may give
    // any time.
    recorded.reply.SetWriteHandler([&](const Report&) {
        recorded.reply.InjectInput(Packet(0xFE));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!recorded.HasInput() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    });
    std::thread reader([&] {
        std::uint8_t buffer[64];
        EXPECT_EQ(recorded.channel->Read(buffer, sizeof buffer, 5000), 64);
    });
    const Report request = Packet(0xA3);
    EXPECT_EQ(recorded.channel->Write(request.data(), static_cast<int>(request.size())), 64);
    reader.join();

    const std::vector<RecordedEvent> events = recorded.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].direction, RecordedDirection::Output);
    EXPECT_EQ(events[0].report, request);
    EXPECT_EQ(events[1].direction, RecordedDirection::Input);
    EXPECT_LE(events[0].microseconds, events[1].microseconds);
}

TEST(TrafficRecorder, AFailedWriteIsNotKept)
{
    RecordedChannel recorded;
    ASSERT_TRUE(recorded.channel);
    recorded.reply.SetWritesFail(true);
    const Report failed = Packet(0x30);
    EXPECT_LT(recorded.channel->Write(failed.data(), static_cast<int>(failed.size())), 0);
    recorded.reply.SetWritesFail(false);
    const Report written = Packet(0x08);
    EXPECT_EQ(recorded.channel->Write(written.data(), static_cast<int>(written.size())), 64);

    const std::vector<RecordedEvent> events = recorded.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].report, written);
    EXPECT_EQ(recorded.recorder->ReportCount(), 1u);
}

} // namespace
} // namespace kelvara::sim
