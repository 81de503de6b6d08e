// The defaults of a freshly powered virtual controller.
#include <kelvara/sim/controller.h>

namespace kelvara::sim {

namespace {

// Both counts size the signals below and also appear in the test parameters and readings, so these
// agree as long as the constants are used.
constexpr std::uint16_t kXLeds = 96;
constexpr std::uint16_t kYLeds = 54;

// One reading per LED, a gentle ripple around mid-scale.
std::vector<std::uint8_t> LedSignal(std::size_t leds, std::uint8_t phase)
{
    // Values stay within 0xA0 to 0xB7 and repeat every 24 LEDs. With phase 5, LED 0 reads 0xA5,
    // and LED 3 reads 0xA2, as 26 % 24 is 2.
    std::vector<std::uint8_t> signal(leds);
    for (std::size_t i = 0; i < leds; ++i)
        signal[i] = static_cast<std::uint8_t>(0xA0 + (i * 7 + phase) % 24);
    return signal;
}

TestValueReading Reading(std::size_t typeCode, std::size_t flag)
{
    // Derives the values from the table position, so a reading can be predicted: type 1 and flag 2
    // give base 0x220, hence value0 0x240 and value1 0x228.
    const auto base = static_cast<std::uint16_t>(0x100 * (typeCode + 1) + 0x10 * flag);
    TestValueReading reading;
    reading.value0 = static_cast<std::uint16_t>(base + 0x20);
    reading.value1 = static_cast<std::uint16_t>(base + 0x08);
    reading.groupA = {static_cast<std::uint16_t>(base + 0x40),
                      static_cast<std::uint16_t>(base + 0x48),
                      0x64,
                      0,
                      kXLeds,
                      kYLeds,
                      static_cast<std::uint16_t>(base + 0x50),
                      static_cast<std::uint16_t>(base + 0x58)};
    reading.groupB = {static_cast<std::uint16_t>(base + 0x60),
                      static_cast<std::uint16_t>(base + 0x68),
                      0x5A,
                      0,
                      kXLeds,
                      kYLeds,
                      static_cast<std::uint16_t>(base + 0x70),
                      static_cast<std::uint16_t>(base + 0x78)};
    return reading;
}

} // namespace

// Signal 0 gets one value for each of the 96 X LEDs and signal 1 one for each of the 54 Y LEDs.
// The two user key buffers start equal, each with sixteen elements of 0xFF.
ControllerState::ControllerState()
    : firmwareVersion(0x3321), deviceValue(0x00A50102),
      maxPoints(10), touchFormat{0xFF, 0xFF}, rawData{0, 0}, widthData{0, 0},
      productModel("KV-T215 IR Touch Frame"), testParameters{0x0003, 0x0100, kXLeds, kYLeds,
                                                             0x0040, 0x0020, 0x00C8, 0x0004},
      signalData{{0, LedSignal(kXLeds, 0)}, {1, LedSignal(kYLeds, 5)}},
      gain{0, 0, 1, 0x00, 0x02, 0x40}, edgeReadings{0x82, 0x7E, 0x80, 0x85, 0x7C}, testValues{},
      tonEnabled(false), uniqueId{0x4B, 0x56, 0x21, 0x05, 0x3C, 0x91,
                                  0x00, 0x17, 0x6E, 0xD2, 0x48, 0x03},
      userKeyMemory(16, 0xFF), userKeyStorage(16, 0xFF), restartCount(0), signalInitCount(0)
{
    // The bounds come from the table itself, so every cell is filled whatever its dimensions are.
    for (std::size_t type = 0; type < testValues.size(); ++type)
        for (std::size_t flag = 0; flag < testValues[type].size(); ++flag)
            testValues[type][flag] = Reading(type, flag);
}

} // namespace kelvara::sim
