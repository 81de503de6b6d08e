// Commands to several controllers at once: each controller's transactions
// are serialised, but no controller waits for another's. One case per
// process.
#include <kelvara/kelvara.h>
#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kelvara::sim::VirtualController;

constexpr int kAnswering = 7;
constexpr int kCommandsEach = 30;
constexpr int kTimeout = 40;

// One silent controller among eight: its start-up handshake waits over 5 s
// in transactions of 1000 passes. Meanwhile seven threads command the seven
// answering controllers, each its own: every command is answered, with the
// answer of its own controller, and none waits for the silent one's
// transaction (a command that did would take up to a second).
TEST(ParallelCommands, ASilentControllerHoldsUpNoOther)
{
    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    ASSERT_TRUE(kelvara::platform::InstallHidSystem(hid));
    std::vector<std::unique_ptr<VirtualController>> answering;
    for (int i = 0; i < kAnswering; ++i) {
        answering.push_back(std::make_unique<VirtualController>(
            hid, kelvara::sim::TouchControllerLayout(0xF0C0, static_cast<std::uint16_t>(i + 1))));
        answering.back()->Update(
            [i](kelvara::sim::ControllerState& s) { s.productModel = "KV-" + std::to_string(i); });
    }
    Kelvara facade;
    _DeviceInfo held[KELVARA_MAX_DEVICES] = {};
    ASSERT_EQ(facade.InitTouch(held, 0, nullptr, nullptr, nullptr), kAnswering);

    auto silent = std::make_unique<VirtualController>(
        hid, kelvara::sim::TouchControllerLayout(0xF0C0, 0x0100));
    silent->SetSilent(true);
    ASSERT_TRUE(kelvara::testing::WaitUntil([&] { return silent->RequestCount() > 0; }));

    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<Clock::duration> longest(kAnswering, Clock::duration::zero());
    std::vector<std::thread> threads;
    for (int i = 0; i < kAnswering; ++i) {
        threads.emplace_back([&, i] {
            const std::string expected = "KV-" + std::to_string(held[i].productId - 1);
            for (int n = 0; n < kCommandsEach; ++n) {
                char model[64] = {};
                const auto start = Clock::now();
                const int length = facade.GetProductModel(held[i], model, sizeof model, kTimeout);
                longest[i] = std::max(longest[i], Clock::now() - start);
                if (length > 0)
                    answered.fetch_add(1);
                if (length > 0 && model != expected)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Still in the silent controller's handshake: the case tested what it says.
    EXPECT_EQ(facade.GetTouchDeviceCount(), kAnswering + 1);

    EXPECT_EQ(answered.load(), kAnswering * kCommandsEach);
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kAnswering; ++i)
        EXPECT_LT(longest[i], 500ms) << "controller " << i;
}

} // namespace
