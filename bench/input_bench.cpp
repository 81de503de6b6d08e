// Touch decoding throughput. The latency from an injected report to the
// touch callback is measured by kelvara_bench (the latency case), beside a
// bare read loop.
#include "input/touch_decoder.h"

#include <kelvara/sim/touch_frames.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace kelvara {
namespace {

_DeviceInfo BenchRecord(std::uint8_t widthData)
{
    _DeviceInfo device{};
    device.deviceType = 1;
    device.widthData = widthData;
    device.maxPoints = 10;
    return device;
}

// Frames of 1 and of 10 contacts (one and two reports), with and without
// width data.
void BM_DecodeTouchFrame(benchmark::State& state)
{
    const std::uint8_t widthData = static_cast<std::uint8_t>(state.range(0));
    const std::size_t contacts = static_cast<std::size_t>(state.range(1));
    const _DeviceInfo device = BenchRecord(widthData);
    const std::vector<sim::Report> reports = sim::BuildTouchFrame(
        sim::ContactRow(contacts, sim::kStatusMove, {100, 100}, 10), widthData == 1);

    TouchDecoder decoder;
    _TouchPointData slots[KELVARA_MAX_CONTACTS];
    for (auto _ : state) {
        for (const sim::Report& report : reports)
            benchmark::DoNotOptimize(decoder.DecodeTouchFrame(device, report.data(), 64, slots));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reports.size()) * 64);
    state.SetLabel("items = reports");
}
BENCHMARK(BM_DecodeTouchFrame)->Args({0, 1})->Args({0, 10})->Args({1, 1})->Args({1, 10});

} // namespace
} // namespace kelvara

BENCHMARK_MAIN();
