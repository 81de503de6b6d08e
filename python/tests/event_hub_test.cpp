// The queue between the library's threads and Python, with the library
// calling it from its hot-plug and dispatcher threads while another thread
// takes the events: order per controller, the bound, the delivery counts.
#include "event_hub.h"

#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::python {
namespace {

using std::chrono::milliseconds;

struct Library {
    std::shared_ptr<sim::SimulatedHidSystem> hid = std::make_shared<sim::SimulatedHidSystem>();
    std::vector<std::unique_ptr<sim::VirtualController>> controllers;
    std::unique_ptr<Kelvara> facade;

    explicit Library(int controllerCount)
    {
        EXPECT_TRUE(platform::InstallHidSystem(hid));
        for (int i = 0; i < controllerCount; ++i) {
            controllers.push_back(std::make_unique<sim::VirtualController>(
                hid, sim::TouchControllerLayout(0xF0C1, static_cast<std::uint16_t>(0x100 + i))));
        }
        facade = std::make_unique<Kelvara>();
        facade->RegisterHotplugDevInfo(&EventHub::OnHotplug);
        facade->RegisterTouchRawData(&EventHub::OnRaw);
        _DeviceInfo devices[KELVARA_MAX_DEVICES];
        EXPECT_EQ(facade->InitTouch(devices, 0, &EventHub::OnTouch, &EventHub::OnHotplug, nullptr),
                  controllerCount);
    }

    ~Library()
    {
        facade.reset();
        controllers.clear();
    }

    std::string PathOf(std::size_t controller)
    {
        return controllers[controller]->ReplyCollection().Path();
    }
};

std::string PathOf(const Event& event) { return event.device.devicePath; }

TEST(EventHub, EventsOfEachControllerKeepTheirOrderWhileTakenOnAnotherThread)
{
    EventHub& hub = EventHub::Instance();
    Library library(2);
    const sim::Gesture drag = sim::Drag(1, {{100, 100}, {2000, 100}}, 20);

    std::map<std::string, std::vector<Event>> taken;
    std::thread taker([&] {
        const std::size_t wanted = 2 * (1 + drag.size());
        std::size_t count = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count < wanted && std::chrono::steady_clock::now() < deadline) {
            if (std::optional<Event> event = hub.Take(milliseconds(50))) {
                taken[PathOf(*event)].push_back(std::move(*event));
                ++count;
            }
        }
    });
    std::vector<std::thread> players;
    for (auto& controller : library.controllers) {
        players.emplace_back([&controller, &drag] {
            sim::PlayGesture(controller->InputCollection(), drag, controller->WidthData(),
                             milliseconds(1));
        });
    }
    for (std::thread& player : players)
        player.join();
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_TRUE(
            hub.WaitDelivered(library.PathOf(c), drag.size(), drag.size(), milliseconds(5000)));
    taker.join();

    ASSERT_EQ(taken.size(), 2u);
    for (const auto& [path, events] : taken) {
        ASSERT_EQ(events.size(), 1 + drag.size()) << path;
        EXPECT_EQ(events.front().kind, EventKind::Arrival);
        int lastX = -1;
        for (std::size_t i = 1; i < events.size(); ++i) {
            ASSERT_EQ(events[i].kind, EventKind::Frame);
            ASSERT_EQ(events[i].contacts.size(), 1u);
            const _TouchPointData& contact = events[i].contacts[0];
            const int state = i == 1                   ? KELVARA_STATE_DOWN
                              : i + 1 == events.size() ? KELVARA_STATE_UP
                                                       : KELVARA_STATE_MOVE;
            EXPECT_EQ(contact.state, state) << i;
            EXPECT_GE(contact.x, lastX) << i;
            lastX = contact.x;
        }
    }
    EXPECT_EQ(hub.Dropped(), 0u);
}

TEST(EventHub, AFullQueueDropsTheNewestUntilTakenFrom)
{
    EventHub& hub = EventHub::Instance();
    hub.SetCapacity(3);
    hub.SetRawEvents(true);
    Library library(1);
    sim::VirtualController& controller = *library.controllers[0];
    // Arrival, then a tap's two reports: raw, frame, raw, frame.
    sim::PlayGesture(controller.InputCollection(), sim::Tap(0, 10, 20), controller.WidthData());
    ASSERT_TRUE(hub.WaitDelivered(library.PathOf(0), 2, 2, milliseconds(5000)));

    std::vector<EventKind> kinds;
    while (std::optional<Event> event = hub.Take(milliseconds(0)))
        kinds.push_back(event->kind);
    EXPECT_EQ(kinds,
              (std::vector<EventKind>{EventKind::Arrival, EventKind::Raw, EventKind::Frame}));
    EXPECT_EQ(hub.Dropped(), 2u);

    controller.InjectInput(std::vector<std::uint8_t>(KELVARA_REPORT_SIZE, 0));
    ASSERT_TRUE(hub.WaitDelivered(library.PathOf(0), 3, 2, milliseconds(5000)));
    std::optional<Event> raw = hub.Take(milliseconds(0));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->kind, EventKind::Raw);
    EXPECT_EQ(raw->length, std::size_t{KELVARA_REPORT_SIZE});
}

TEST(EventHub, WaitingForReportsNeverSentTimesOut)
{
    EventHub& hub = EventHub::Instance();
    Library library(1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(hub.WaitDelivered(library.PathOf(0), 1, 0, milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(100));
}

} // namespace
} // namespace kelvara::python
