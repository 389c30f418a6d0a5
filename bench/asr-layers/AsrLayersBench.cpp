// Speed of the recogniser's building blocks on this machine: the log-mel front
// end, linear products with float32 weights against the packed quantised
// forms (one row: a decoding step; 64 rows: a prefill or an encoder block),
// and the prefill's attention over a key/value cache held as float32 or in
// half precision (the positions said after a minute of speech).
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <vector>

#include "quillo/asr/Attention.h"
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

// 16 query heads over 8 key/value heads of 128 dims, the queries the last
// state.range(0) of state.range(1) positions (797: a minute of audio's
// prompt; 82: five seconds'), the cache a view of its first rows.
void cachedAttention(benchmark::State &state, ScalarType element)
{
    const std::int64_t heads = 16, kvHeads = 8, d = 128, keys = state.range(1), length = state.range(0);
    const Tensor q = randn({1, heads, length, d});
    const Tensor k = randn({1, kvHeads, 1024, d}).to(element).narrow(2, 0, keys);
    const Tensor v = randn({1, kvHeads, 1024, d}).to(element).narrow(2, 0, keys);
    for (auto _ : state) {
        const std::optional<Tensor> out = pooledAttention(q, k, v, 0.088f, AttentionWindow{true, {}});
        if (!out) {
            state.SkipWithError("the pooled attention declined");
            return;
        }
        benchmark::DoNotOptimize(out->data_ptr());
    }
    state.counters["cache_bytes"] = static_cast<double>(2 * kvHeads * keys * d * (element == kHalf ? 2 : 4));
}
BENCHMARK_CAPTURE(cachedAttention, float32, kFloat)
    ->Args({1, 797})
    ->Args({61, 797})
    ->Args({74, 82})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(cachedAttention, half, kHalf)
    ->Args({1, 797})
    ->Args({61, 797})
    ->Args({74, 82})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
