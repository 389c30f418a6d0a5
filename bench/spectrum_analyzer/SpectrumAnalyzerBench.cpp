// Time of MicSpectrumAnalyzer::processBuffer for one buffer, in the formats a
// capture delivers, and the heap allocations made inside the timed loop (the
// "allocations" counter; it must be 0: the buffer arrives on the capture thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "AllocationCounter.h"
#include "quillo/audio/MicSpectrumAnalyzer.h"

using namespace quillo::audio;

namespace {

// Speech-like test signal: a few harmonics and a little noise.
float sampleAt(std::size_t i, double rate)
{
    const double t = static_cast<double>(i) / rate;
    const double tone = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 660 * t) +
                        0.1 * std::sin(2 * std::numbers::pi * 1800 * t);
    // Repeatable noise computed from the index, between -0.5 and 0.499: i = 1 gives 761 / 1000 -
    // 0.5 = 0.261. Scaled by 0.02 it adds at most 0.01, so a sample stays within 0.61 of zero.
    const double noise = static_cast<double>((i * 2654435761u) % 1000) / 1000.0 - 0.5;
    return static_cast<float>(tone + 0.02 * noise);
}

// Shared by the format benchmarks. The count is read right before and right after the loop,
// because setting the counters and fetching the spectrum may allocate and must stay outside the
// difference.
void runLoop(benchmark::State &state, MicSpectrumAnalyzer &analyzer, const PcmBufferView &view)
{
    analyzer.processBuffer(view); // warm caches outside the count
    const auto before = quillo::bench::allocationCount();
    for (auto _ : state) {
        analyzer.processBuffer(view);
        // Makes the compiler treat the analyzer's writes as observed, so it cannot drop the work
        // of a pass.
        benchmark::ClobberMemory();
    }
    const auto after = quillo::bench::allocationCount();
    // A total over all iterations, not a figure per buffer, so even a single allocation in the
    // loop shows.
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(after - before));
    state.counters["buffers/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    auto bands = analyzer.spectrum();
    benchmark::DoNotOptimize(bands);
}

void BM_PlanarFloat(benchmark::State &state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = sampleAt(i, 48000);
    // One pointer per channel, and this format has one channel. The samples and this array outlive
    // the loop that reads the view.
    const void *planes[] = {samples.data()};
    const auto view = PcmBufferView::planar(PcmFormat{48000, 1, PcmSampleFormat::float32, false}, planes, frames);
    MicSpectrumAnalyzer analyzer;
    runLoop(state, analyzer, view);
}
BENCHMARK(BM_PlanarFloat)->Arg(1024)->Arg(256)->Arg(4800);

void BM_InterleavedStereoFloat(benchmark::State &state)
{
    constexpr std::uint32_t frames = 1024;
    std::vector<float> samples(2 * frames);
    // Both channels carry the same signal: frame 3 fills elements 6 and 7. The view is given 1024
    // frames, not the 2048 floats.
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = sampleAt(i, 48000);
    const auto view = PcmBufferView::interleaved(PcmFormat{48000, 2, PcmSampleFormat::float32, true}, samples.data(), frames);
    MicSpectrumAnalyzer analyzer;
    runLoop(state, analyzer, view);
}
BENCHMARK(BM_InterleavedStereoFloat);

void BM_Int16Mono(benchmark::State &state)
{
    constexpr std::uint32_t frames = 1024;
    std::vector<std::int16_t> samples(frames);
    // The signal's bound of 0.61 gives at most about 19988 after scaling, so the cast to 16 bits
    // cannot overflow. The time step follows this format's 16000 Hz.
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(sampleAt(i, 16000) * 32767));
    const auto view = PcmBufferView::interleaved(PcmFormat{16000, 1, PcmSampleFormat::int16, true}, samples.data(), frames);
    MicSpectrumAnalyzer analyzer;
    runLoop(state, analyzer, view);
}
BENCHMARK(BM_Int16Mono);

// Shows the counter is live: one vector per iteration counts one allocation each.
void BM_CounterCheck(benchmark::State &state)
{
    const auto before = quillo::bench::allocationCount();
    for (auto _ : state) {
        std::vector<float> scratch(1024);
        // Lets the buffer's address escape, so the compiler cannot remove the unused vector
        // together with its allocation.
        benchmark::DoNotOptimize(scratch.data());
    }
    const auto after = quillo::bench::allocationCount();
    state.counters["allocations"] = benchmark::Counter(static_cast<double>(after - before));
}
// The fixed iteration count makes the expected total known in advance: 1000 passes with one
// allocation each give 1000.
BENCHMARK(BM_CounterCheck)->Iterations(1000);

} // namespace

BENCHMARK_MAIN();
