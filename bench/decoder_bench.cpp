// Records per second through the report stream decoder, port reads included.
#include <benchmark/benchmark.h>

#include "bench/StreamFixture.h"

static void BM_DecodeReportStream(benchmark::State& state)
{
    const std::vector<uint8_t> event = sensorFrames(static_cast<int>(state.range(0)));
    LinkState link;
    MemoryPort port;
    port.open = true;
    CountingSink sink;
    int64_t records = 0;
    for (auto _ : state)
        records += decodeEvents(link, port, sink, event, 1);
    benchmark::DoNotOptimize(sink.checksum);
    state.SetItemsProcessed(records);
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
// One frame per event (8 bytes, a slow line) and twelve (96 bytes, a full read buffer).
BENCHMARK(BM_DecodeReportStream)->Arg(1)->Arg(12);

// One sensor-4 record from the walk to the injection call, in both modes and
// with a calibration window that takes the interpolating branch.
static void BM_SensorFrameToInjection(benchmark::State& state)
{
    const std::vector<uint8_t> event = sensorFrames(12);
    LinkState link;
    MemoryPort port;
    port.open = true;
    PointerSink sink;
    sink.settings.mode = state.range(0) == 0 ? PointerMode::Position : PointerMode::Direction;
    sink.settings.topLeftX = 10000;
    sink.settings.bottomRightX = 50000;
    for (auto _ : state)
        decodeEvents(link, port, sink, event, 1);
    benchmark::DoNotOptimize(sink.checksum);
    state.SetItemsProcessed(sink.frames);
    state.SetLabel(state.range(0) == 0 ? "position mode" : "direction mode");
}
BENCHMARK(BM_SensorFrameToInjection)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
