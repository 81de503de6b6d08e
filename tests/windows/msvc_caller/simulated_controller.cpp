// The simulated controller behind the MSVC-ABI caller (see the header).
#define KELVARA_SIM_HOST_BUILDING
#include "simulated_controller.h"

#include <kelvara/platform.h>
#include <kelvara/simulator.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// Lives until the process ends, as the library's state does.
kelvara::sim::VirtualController* controller = nullptr;

// Runs inside VirtualController::Update, which supplies the state to fill. The values come from
// the header's macros, so the caller can compare what it reads with the same constants.
void SetUp(kelvara::sim::ControllerState& state)
{
    state.maxPoints = SIM_MAX_POINTS;
    state.productModel = SIM_PRODUCT_MODEL;
    state.testParameters = {0x0003, 0x0100, SIM_X_LEDS, SIM_Y_LEDS};
    std::vector<std::uint8_t> signal(SIM_SIGNAL_LENGTH);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // Byte i is 0x10 + i, so the 40 bytes run from 0x10 to 0x37.
        signal[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    state.signalData = {{SIM_SIGNAL_SELECTOR, signal}};
    state.edgeReadings = SIM_EDGE_READINGS;
    state.uniqueId = SIM_UNIQUE_ID;
}

} // namespace

extern "C" int SimStartController(void)
{
    // A second start returns 0. The pointer is set only after the install succeeded, so a refused
    // install can be tried again.
    if (controller != nullptr) {
        return 0;
    }
    auto hid = std::make_shared<kelvara::sim::SimulatedHidSystem>();
    if (!kelvara::platform::InstallHidSystem(hid)) {
        return 0;
    }
    controller = new kelvara::sim::VirtualController(hid);
    controller->Update(SetUp);
    return 1;
}

extern "C" int SimTap(int x, int y)
{
    if (controller == nullptr) {
        return 0;
    }
    kelvara::sim::PlayGesture(
        controller->InputCollection(),
        kelvara::sim::Tap(0, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)),
        controller->WidthData());
    return 1;
}

// Needs an earlier SimStartController that returned 1, and a buffer with room for the whole gain
// array.
extern "C" void SimLastGain(unsigned char* bytes)
{
    const auto gain = controller->State().gain;
    std::copy(gain.begin(), gain.end(), bytes);
}
