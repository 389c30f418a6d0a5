// Speed of the packed products of several positions (a prefill or an audio
// tower block) over one text layer of the 0.6B network (query, key, value,
// output, gate, up and down projections), through the integer block kernel
// and through the portable path (packed rows expanded to float32, then BLAS);
// on processors with 512-bit VNNI products, also without them, and with
// the matrices' tiles kept (laid out once, as the audio tower's are), and
// "streamed" over 28 copies of the layer, so that the weights come from
// memory as a prefill's do; and the input's quantisation on its own.
// Arguments: positions, bits; "portable" in the name for the portable path.
#include <benchmark/benchmark.h>

#include <vector>

#include "quillo/asr/BlockTiles.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Quantization.h"
#include "quillo/asr/Tensor.h"

using namespace quillo::asr;

namespace {

struct Shape {
    std::int64_t rows, columns;
};
// One text layer of the 0.6B network: [outputs, inputs] of each product.
constexpr Shape kLayer[] = {{2048, 1024}, {1024, 1024}, {1024, 1024}, {1024, 2048},
                            {3072, 1024}, {3072, 1024}, {1024, 3072}};

enum class Kernels { Best, KeptTiles, Without512Bits, Portable, Streamed };

void layerProducts(benchmark::State &state, Kernels set)
{
    const std::int64_t positions = state.range(0);
    const int bits = static_cast<int>(state.range(1));
    std::vector<QuantizedMatrix> weights;
    std::vector<Tensor> inputs;
    std::int64_t macs = 0;
    for (const Shape &s : kLayer) {
        QuantizedMatrix q = quantize(randn({s.rows, s.columns}) * 0.02, {QuantizationMode::Affine, 64, bits});
        q.scales = q.scales.to(kHalf);
        q.biases = q.biases.to(kHalf);
        if (set == Kernels::KeptTiles && !keepBlockTiles(q)) {
            state.SkipWithError("no 512-bit block products on this processor");
            return;
        }
        weights.push_back(std::move(q));
        inputs.push_back(randn({1, positions, s.columns}));
        macs += s.rows * s.columns * positions;
    }
    // Streamed: 28 copies of the layer's matrices, one layer a pass, so that
    // their weights come from memory as a prefill's do (some 0.2 GB at 4 bits).
    std::vector<QuantizedMatrix> copies;
    if (set == Kernels::Streamed)
        for (int layer = 0; layer < 28; ++layer)
            for (const QuantizedMatrix &w : weights) {
                QuantizedMatrix c = w;
                c.packed = w.packed.clone();
                c.scales = w.scales.clone();
                c.biases = w.biases.clone();
                copies.push_back(std::move(c));
            }
    const std::vector<QuantizedMatrix> &used = set == Kernels::Streamed ? copies : weights;
    std::size_t at = 0;
    kernels::forcePortableKernels(set == Kernels::Portable);
    kernels::forceKernelsWithoutWideVectors(set == Kernels::Without512Bits);
    for (auto _ : state) {
        for (std::size_t i = 0; i < weights.size(); ++i)
            benchmark::DoNotOptimize(packedProduct(inputs[i], used[at + i]).data_ptr());
        at = (at + weights.size()) % used.size();
    }
    kernels::forcePortableKernels(false);
    kernels::forceKernelsWithoutWideVectors(false);
    state.counters["GMAC_per_s"] =
        benchmark::Counter(static_cast<double>(macs) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(layerProducts, block, Kernels::Best)
    ->ArgsProduct({{82, 300}, {4, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(layerProducts, block_streamed, Kernels::Streamed)
    ->ArgsProduct({{82}, {4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(layerProducts, block_kept_tiles, Kernels::KeptTiles)
    ->ArgsProduct({{82, 300}, {4, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(layerProducts, block_256_bits, Kernels::Without512Bits)
    ->ArgsProduct({{82, 300}, {4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One task's share as a worker runs it, on the calling thread: a block of
// rows small enough for the core's caches (256 rows of 1024 columns, the
// rows the products give a task of the 0.6B network) times every position,
// through packedBlockProduct (the rows laid out for the kernel, then the
// products, or with `kept` the matrix's kept tiles read): the kernel's own
// rate, free of memory and of the pool.
void taskProduct(benchmark::State &state, bool kept)
{
    constexpr std::int64_t kRows = 256, kColumns = 1024;
    const std::int64_t positions = state.range(0);
    const int bits = static_cast<int>(state.range(1));
    manual_seed(3);
    QuantizedMatrix q = quantize(randn({kRows, kColumns}) * 0.02, {QuantizationMode::Affine, 64, bits});
    q.scales = q.scales.to(kHalf);
    q.biases = q.biases.to(kHalf);
    if (kept && !keepBlockTiles(q)) {
        state.SkipWithError("no 512-bit block products on this processor");
        return;
    }
    const kernels::PackedMatrix view = packedMatrixView(q);
    const Tensor x = randn({positions, kColumns});
    kernels::PackedInputs in;
    kernels::shapePackedInputs(x.data_ptr<float>(), positions, kColumns, bits, 64, in);
    kernels::quantisePackedInputs(in, 0, positions);
    std::vector<float> y(static_cast<std::size_t>(positions * kRows));
    for (auto _ : state) {
        kernels::packedBlockProduct(view, in, 0, kRows, 0, positions, y.data(), kRows);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GMAC_per_s"] = benchmark::Counter(static_cast<double>(kRows * kColumns * positions) * 1e-9,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(taskProduct, laid_out_per_call, false)
    ->ArgsProduct({{82, 96}, {4, 6, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(taskProduct, kept_tiles, true)
    ->ArgsProduct({{82, 96}, {4, 6, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The block products' input quantisation on the calling thread: 82
// positions of 1024 columns to 8-bit codes in the kernels' block order.
void inputQuantisation(benchmark::State &state)
{
    constexpr std::int64_t kPositions = 82, kColumns = 1024;
    const int bits = static_cast<int>(state.range(0));
    manual_seed(3);
    const Tensor x = randn({kPositions, kColumns});
    kernels::PackedInputs in;
    kernels::shapePackedInputs(x.data_ptr<float>(), kPositions, kColumns, bits, 64, in);
    for (auto _ : state) {
        kernels::quantisePackedInputs(in, 0, kPositions);
        benchmark::DoNotOptimize(in.q.data());
    }
    state.counters["groups_per_s"] = benchmark::Counter(static_cast<double>(kPositions * kColumns / 64),
                                                        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(inputQuantisation)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(layerProducts, portable, Kernels::Portable)->ArgsProduct({{82}, {4}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
