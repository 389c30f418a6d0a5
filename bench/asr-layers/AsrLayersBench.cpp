// Speed of the recogniser's building blocks on this machine: the log-mel front
// end, and linear products with float32 weights against the packed quantised
// forms (one row: a decoding step; 64 rows: a prefill or an encoder block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Quantization.h"

using namespace quillo::asr;

namespace {

void logMel(benchmark::State &state)
{
    const auto seconds = state.range(0);
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(logMelSpectrogram(audio).data_ptr());
    state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
}
BENCHMARK(logMel)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

constexpr std::int64_t kSize = 2048;

void dense(benchmark::State &state)
{
    const Tensor w = randn({kSize, kSize});
    const Tensor x = randn({state.range(0), kSize});
    for (auto _ : state)
        benchmark::DoNotOptimize(matmul(x, w.t()).data_ptr());
    state.counters["weight_bytes"] = static_cast<double>(w.numel() * 4);
}
BENCHMARK(dense)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

void packed(benchmark::State &state, QuantSpec spec)
{
    const QuantizedMatrix q = quantize(randn({kSize, kSize}), spec);
    const Tensor x = randn({state.range(0), kSize});
    for (auto _ : state)
        benchmark::DoNotOptimize(quantizedMatmul(x, q).data_ptr());
    state.counters["weight_bytes"] = static_cast<double>(q.packed.numel() * 4 + q.scales.nbytes() +
                                                         (q.biases.defined() ? q.biases.nbytes() : 0));
}
BENCHMARK_CAPTURE(packed, affine4, QuantSpec{QuantizationMode::Affine, 64, 4})->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(packed, affine8, QuantSpec{QuantizationMode::Affine, 64, 8})->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(packed, mxfp4, QuantSpec{QuantizationMode::Mxfp4, 32, 4})->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(packed, nvfp4, QuantSpec{QuantizationMode::Nvfp4, 16, 4})->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
