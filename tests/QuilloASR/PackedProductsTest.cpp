// Packed products against the expanded weights they stand for: each kernel
// (matrix-vector over packed groups, the block product of several positions,
// float32 rows, the convolution stem, the worker pool), then a table of every
// layer of a small quantised network and the network end to end, packed
// against expanded, with equal token ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "KernelSetScope.h"
#include "PackableConfig.h"
#include "ModelPackageMaker.h"
#include "quillo/asr/Decoding.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/LogMelSpectrogram.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/WorkerPool.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;

namespace {

// Largest difference relative to the largest reference value.
double relativeError(const Tensor &a, const Tensor &reference)
{
    const double scale = std::max(reference.abs().max().item<double>(), 1e-12);
    return (a - reference).abs().max().item<double>() / scale;
}

// The tolerances stated by the table: products of one position quantise the
// input to 8 bits per group; products of several positions quantise the input
// to 8 bits per group too (the portable kernels' float32 sums of the expanded
// values lie well within it).
constexpr double kMatvecTolerance = 2e-2;
constexpr double kBlockTolerance = 2e-2;
constexpr double kEndToEndTolerance = 3e-2;
// Two kernels' sums of the same products in another order.
constexpr double kRoundingTolerance = 1e-5;

// The portable kernels while it lives, as a processor without AVX2 runs them.
struct PortableKernels {
    explicit PortableKernels(bool portable) { kernels::forcePortableKernels(portable); }
    ~PortableKernels() { kernels::forcePortableKernels(false); }
    PortableKernels(const PortableKernels &) = delete;
    PortableKernels &operator=(const PortableKernels &) = delete;
};


kernels::PackedMatrix viewOf(const QuantizedMatrix &q)
{
    const ScalarType t = q.scales.scalar_type();
    return {static_cast<const std::uint8_t *>(q.packed.data_ptr()), q.rows(), q.columns, q.packed.size(1) * 4,
            static_cast<int>(q.spec.bits), static_cast<int>(q.spec.groupSize), q.scales.data_ptr(), q.biases.data_ptr(),
            t == kHalf       ? kernels::ScaleType::F16
            : t == kBFloat16 ? kernels::ScaleType::BF16
                                 : kernels::ScaleType::F32};
}

struct KernelCase {
    int bits;
    int group;
    ScalarType scales;
};

class PackedKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(PackedKernelTest, MatchesTheExpandedMatrix)
{
    const KernelCase c = GetParam();
    manual_seed(11);
    for (bool portable : {false, true}) // the portable kernels too
    for (std::int64_t rows : {16, 37, 300}) {
        const PortableKernels mode(portable);
        const std::int64_t columns = 384;
        QuantizedMatrix q = quantize(randn({rows, columns}), {QuantizationMode::Affine, c.group, c.bits});
        q.scales = q.scales.to(c.scales);
        q.biases = q.biases.to(c.scales);
        ASSERT_TRUE(packedProductSupported(q));
        const Tensor dense = dequantize(q);
        const Tensor one = randn({1, 1, columns});
        EXPECT_LT(relativeError(packedProduct(one, q), matmul(one, dense.t())), kMatvecTolerance) << rows << portable;
        const Tensor several = randn({2, 5, columns});
        EXPECT_LT(relativeError(packedProduct(several, q), matmul(several, dense.t())), kBlockTolerance) << rows;

        // The expansion itself gives the module's dequantize() values, to the bit.
        const kernels::PackedMatrix view = viewOf(q);
        Tensor expanded = empty({rows, columns});
        kernels::dequantizeRows(view, 0, rows, expanded.data_ptr<float>());
        EXPECT_TRUE(equal(expanded, dense)) << rows;
    }
}

// 4-bit rows in groups of 64 long enough for whole runs of eight groups (the
// 512-bit kernel's steps) and a rest: every kernel set gives the same
// products to a rounding (the same quantised input), and all are within the
// stated tolerance of the expanded matrix.
TEST(PackedMatrixVector, EveryKernelSetAgreesOnLongFourBitRows)
{
    manual_seed(13);
    for (ScalarType scales : {kHalf, kFloat, kBFloat16})
    for (std::int64_t columns : {512, 640, 1088})
    for (std::int64_t rows : {5, 37}) {
        QuantizedMatrix q = quantize(randn({rows, columns}), {QuantizationMode::Affine, 64, 4});
        q.scales = q.scales.to(scales);
        q.biases = q.biases.to(scales);
        const kernels::PackedMatrix view = viewOf(q);
        const Tensor x = randn({columns});
        const Tensor expected = matmul(dequantize(q), x);
        Tensor best;
        for (KernelSet set : {KernelSet::Best, KernelSet::WithoutWideVectors, KernelSet::WithoutVnni, KernelSet::Portable}) {
            const KernelSetScope mode(set);
            kernels::PackedInput in;
            kernels::preparePackedInput(x.data_ptr<float>(), columns, 4, 64, in);
            Tensor y = empty({rows});
            kernels::packedMatvec(view, in, 0, rows, y.data_ptr<float>());
            EXPECT_LT(relativeError(y, expected), kMatvecTolerance) << columns << " " << rows;
            if (set == KernelSet::Best) {
                best = y;
            } else if (set != KernelSet::Portable) { // the portable kernels take the input as given
                EXPECT_LT(relativeError(y, best), 1e-5) << columns << " " << rows << " set " << static_cast<int>(set);
            }
        }
    }
}

// 6-bit rows unpacked two units at a time by byte permutes (where the
// processor has them) against the other unpacking: groups of 64 and 128,
// rows of whole runs of eight groups with and without a rest and shorter
// than one run, every scale type, and a window of rows that starts inside
// the matrix and ends at its last row. The values are the same to the bit
// (the same integer sums, scaled in the same order).
TEST(PackedMatrixVector, SixBitRowsGiveTheSameValuesWithAndWithoutBytePermutes)
{
    struct Layout {
        int group;
        std::int64_t columns;
    };
    manual_seed(19);
    for (const Layout l : {Layout{64, 512}, Layout{64, 640}, Layout{64, 1088}, Layout{64, 192}, Layout{128, 1024},
                           Layout{128, 1408}, Layout{128, 384}})
    for (ScalarType scales : {kHalf, kFloat, kBFloat16})
    for (std::int64_t rows : {5, 37}) {
        QuantizedMatrix q = quantize(randn({rows, l.columns}), {QuantizationMode::Affine, l.group, 6});
        q.scales = q.scales.to(scales);
        q.biases = q.biases.to(scales);
        const kernels::PackedMatrix view = viewOf(q);
        const Tensor x = randn({l.columns});
        const std::string where = std::to_string(l.group) + "-groups, " + std::to_string(l.columns) + " columns, " +
                                  std::to_string(rows) + " rows, scales " + (scales == kHalf ? "f16" : scales == kBFloat16 ? "bf16" : "f32");
        Tensor out[2];
        for (bool without : {false, true}) {
            kernels::forceKernelsWithoutBytePermutes(without);
            kernels::PackedInput in;
            kernels::preparePackedInput(x.data_ptr<float>(), l.columns, 6, l.group, in);
            Tensor &y = out[without ? 1 : 0];
            y = empty({rows});
            const std::int64_t split = rows / 3;
            kernels::packedMatvec(view, in, 0, split, y.data_ptr<float>());
            kernels::packedMatvec(view, in, split, rows, y.data_ptr<float>() + split);
        }
        kernels::forceKernelsWithoutBytePermutes(false);
        EXPECT_TRUE(equal(out[0], out[1])) << where;
    }
}

// The block kernel of several positions against the matrix-vector kernel,
// position by position (the same quantised input, or with the portable
// kernels the same float32 input: equal to a rounding), and against the
// expanded matrix, for each set of kernels; row counts that are not a whole number of the kernel's
// row pairs, position counts that are not a whole number of its blocks, and
// a window of rows and positions written into a wider output.
TEST_P(PackedKernelTest, BlockProductEqualsTheMatrixVectorProductPerPosition)
{
    const KernelCase c = GetParam();
    manual_seed(13);
    const std::int64_t columns = 384;
    constexpr float kUntouched = -12345.0f;
    for (KernelSet set : {KernelSet::Best, KernelSet::WithoutWideVectors, KernelSet::WithoutVnni, KernelSet::Portable})
    for (std::int64_t rows : {3, 6, 37})
    for (std::int64_t positions : {1, 2, 3, 5, 17}) {
        const KernelSetScope mode(set);
        QuantizedMatrix q = quantize(randn({rows, columns}), {QuantizationMode::Affine, c.group, c.bits});
        q.scales = q.scales.to(c.scales);
        q.biases = q.biases.to(c.scales);
        const kernels::PackedMatrix view = viewOf(q);
        const Tensor x = randn({positions, columns});
        kernels::PackedInputs in;
        kernels::shapePackedInputs(x.data_ptr<float>(), positions, columns, c.bits, c.group, in);
        kernels::quantisePackedInputs(in, 0, positions / 2); // in two parts, as the pool splits it
        kernels::quantisePackedInputs(in, positions / 2, positions);

        const std::int64_t ldy = rows + 3; // the last three columns must stay untouched
        Tensor block = full({positions, ldy}, kUntouched);
        kernels::packedBlockProduct(view, in, 0, rows, 0, positions, block.data_ptr<float>(), ldy);
        Tensor matvec = empty({positions, rows});
        for (std::int64_t p = 0; p < positions; ++p) {
            kernels::PackedInput one;
            kernels::preparePackedInput(x[p].data_ptr<float>(), columns, c.bits, c.group, one);
            kernels::packedMatvec(view, one, 0, rows, matvec[p].data_ptr<float>());
        }
        const std::string where = std::to_string(rows) + " rows, " + std::to_string(positions) + " positions, kernels " +
                                  std::to_string(static_cast<int>(set));
        EXPECT_TRUE(block.narrow(1, rows, 3).eq(kUntouched).all().item<bool>()) << where;
        const Tensor product = block.narrow(1, 0, rows);
        EXPECT_LT(relativeError(product, matvec), kRoundingTolerance) << where;
        EXPECT_LT(relativeError(product, matmul(x, dequantize(q).t())), kBlockTolerance) << where;

        // A window: rows [1, rows), positions from the second block on.
        const std::int64_t from = kernels::kBlockPositions;
        if (rows > 1 && positions > from) {
            Tensor window = full({positions - from, rows}, kUntouched);
            kernels::packedBlockProduct(view, in, 1, rows, from, positions, window.data_ptr<float>(), rows);
            EXPECT_TRUE(window.narrow(1, rows - 1, 1).eq(kUntouched).all().item<bool>()) << where;
            // The same sums in the same order with the integer kernels; the
            // portable ones hand other shapes to the BLAS library, which may
            // sum in another order.
            EXPECT_LT(relativeError(window.narrow(1, 0, rows - 1), product.narrow(0, from, positions - from).narrow(1, 1, rows - 1)),
                      set == KernelSet::Portable ? kRoundingTolerance : 1e-6)
                << where;
        }
    }
}

// The largest sums the integer kernels meet: every code at its top but one
// per group (so the group has a range), every input at the top or the bottom
// of its 8-bit codes, in long rows. Sums kept in narrow registers for a while
// would wrap here; every kernel set must give the expanded matrix's product.
TEST_P(PackedKernelTest, SumsAtTheLimitsOfCodesAndInputsStayExact)
{
    const KernelCase c = GetParam();
    const std::int64_t rows = 9, columns = 1024, positions = 19;
    Tensor w = ones({rows, columns});
    w.slice(1, 0, columns, c.group).fill_(0.0f);
    QuantizedMatrix q = quantize(w, {QuantizationMode::Affine, c.group, c.bits});
    q.scales = q.scales.to(c.scales);
    q.biases = q.biases.to(c.scales);
    const kernels::PackedMatrix view = viewOf(q);
    Tensor x = ones({positions, columns});
    x.narrow(0, 0, positions / 2).fill_(-1.0f);
    const Tensor expected = matmul(x, dequantize(q).t());
    for (KernelSet set : {KernelSet::Best, KernelSet::WithoutWideVectors, KernelSet::WithoutVnni, KernelSet::Portable}) {
        const KernelSetScope mode(set);
        const std::string where = "kernels " + std::to_string(static_cast<int>(set));
        kernels::PackedInputs in;
        kernels::shapePackedInputs(x.data_ptr<float>(), positions, columns, c.bits, c.group, in);
        kernels::quantisePackedInputs(in, 0, positions);
        Tensor block = empty({positions, rows});
        kernels::packedBlockProduct(view, in, 0, rows, 0, positions, block.data_ptr<float>(), rows);
        EXPECT_LT(relativeError(block, expected), 1e-4) << where;
        for (std::int64_t p : {std::int64_t{0}, positions - 1}) {
            kernels::PackedInput one;
            kernels::preparePackedInput(x[p].data_ptr<float>(), columns, c.bits, c.group, one);
            Tensor y = empty({rows});
            kernels::packedMatvec(view, one, 0, rows, y.data_ptr<float>());
            EXPECT_LT(relativeError(y, expected[p]), 1e-4) << where << ", position " << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, PackedKernelTest,
                         ::testing::Values(KernelCase{4, 64, kHalf}, KernelCase{4, 32, kFloat},
                                           KernelCase{4, 128, kBFloat16}, KernelCase{6, 64, kHalf},
                                           KernelCase{6, 32, kFloat}, KernelCase{6, 128, kHalf},
                                           KernelCase{8, 64, kHalf}, KernelCase{8, 32, kBFloat16},
                                           KernelCase{8, 128, kFloat}),
                         [](const auto &i) {
                             return std::to_string(i.param.bits) + "bit_g" + std::to_string(i.param.group) + "_" +
                                    (i.param.scales == kHalf ? "f16" : i.param.scales == kBFloat16 ? "bf16" : "f32");
                         });

namespace {

struct WideLayout {
    int bits, group;
    std::int64_t columns;
};

// The block product of random rows on the 512-bit kernels and on the 256-bit
// ones (rows [0, split) and the rest as two calls when split > 0): every
// value bitwise equal, and the matrix-vector product's to a rounding.
void expectWideTilesGiveTheNarrowKernelsValues(const WideLayout &l, std::int64_t rows, std::int64_t positions,
                                               std::int64_t split)
{
    QuantizedMatrix q = quantize(randn({rows, l.columns}), {QuantizationMode::Affine, l.group, l.bits});
    q.scales = q.scales.to(kHalf);
    q.biases = q.biases.to(kHalf);
    const kernels::PackedMatrix view = viewOf(q);
    const Tensor x = randn({positions, l.columns});
    const std::string where = std::to_string(l.bits) + " bits, groups of " + std::to_string(l.group) + ", " +
                              std::to_string(l.columns) + " columns, " + std::to_string(rows) + " rows, " +
                              std::to_string(positions) + " positions";
    Tensor out[2];
    for (KernelSet set : {KernelSet::Best, KernelSet::WithoutWideVectors}) {
        const KernelSetScope mode(set);
        kernels::PackedInputs in;
        kernels::shapePackedInputs(x.data_ptr<float>(), positions, l.columns, l.bits, l.group, in);
        kernels::quantisePackedInputs(in, 0, positions);
        Tensor &y = out[set == KernelSet::Best ? 0 : 1];
        y = empty({positions, rows});
        if (split > 0)
            kernels::packedBlockProduct(view, in, 0, split, 0, positions, y.data_ptr<float>(), rows);
        kernels::packedBlockProduct(view, in, split, rows, 0, positions, y.data_ptr<float>() + split, rows);
    }
    EXPECT_TRUE(equal(out[0], out[1])) << where;
    Tensor matvec = empty({positions, rows});
    for (std::int64_t p = 0; p < positions; ++p) {
        kernels::PackedInput one;
        kernels::preparePackedInput(x[p].data_ptr<float>(), l.columns, l.bits, l.group, one);
        kernels::packedMatvec(view, one, 0, rows, matvec[p].data_ptr<float>());
    }
    EXPECT_LT(relativeError(out[0], matvec), kRoundingTolerance) << where;
}

} // namespace

// The kernels of several positions on 512-bit registers lay the rows out
// anew in tiles of 16 and take up to three tiles and eight positions at a
// time: every count of tiles with a partial last one, positions that end
// inside a block, 4-bit rows whose length is and is not a multiple of 128
// (which lay out by different routes), and a window of rows that starts
// inside a tile (rows [0, 5) on their own, then the rest). Each value must
// be bitwise the 256-bit kernels' (the same sums, scaled and corrected in the
// same order), and so the matrix-vector product's to a rounding.
TEST(PackedBlockProduct, WideTilesGiveTheNarrowKernelsValuesBitForBit)
{
    manual_seed(17);
    for (const WideLayout l : {WideLayout{4, 64, 256}, WideLayout{4, 64, 192}, WideLayout{4, 32, 160},
                               WideLayout{6, 32, 96}, WideLayout{8, 128, 256}})
        for (std::int64_t rows : {16, 20, 35, 48, 53, 70})
            for (std::int64_t positions : {8, 12, 25})
                expectWideTilesGiveTheNarrowKernelsValues(l, rows, positions, 5);
}

// Rows as long as the network's (the 512-bit layout's transposes over many
// stretches of 64 or 128 codes), groups of 32, 64 and 128, lengths that are
// and are not multiples of 128, several blocks of positions with a partial
// last one: every value bitwise the 256-bit kernels'.
TEST(PackedBlockProduct, WideTilesOverLongRowsGiveTheNarrowKernelsValuesBitForBit)
{
    manual_seed(23);
    for (const WideLayout l : {WideLayout{4, 64, 1024}, WideLayout{4, 64, 1088}, WideLayout{4, 32, 800},
                               WideLayout{4, 128, 1152}, WideLayout{6, 64, 576}, WideLayout{8, 64, 1088}})
        for (std::int64_t rows : {48, 53})
            for (std::int64_t positions : {8, 19, 40})
                expectWideTilesGiveTheNarrowKernelsValues(l, rows, positions, 0);
}

TEST(DenseProducts, MatrixVectorAndBlockProductsMatchMatmul)
{
    manual_seed(5);
    for (std::int64_t rows : {1, 3, 17, 1000}) {
        const Tensor w = randn({rows, 100});
        for (std::int64_t positions : {1, 2, 9}) {
            const Tensor x = randn({1, positions, 100});
            EXPECT_TRUE(allclose(denseProduct(x, w), matmul(x, w.t()), 1e-4, 1e-4)) << rows << " " << positions;
        }
    }
}

TEST(DenseProducts, ConvolutionMatchesConv2d)
{
    manual_seed(6);
    const Tensor x = randn({3, 5, 17, 12});
    const Tensor kernel = randn({40, 5, 3, 3}), bias = randn({40});
    EXPECT_TRUE(allclose(convolutionProduct(x, kernel, bias, 2, 1), conv2d(x, kernel, bias, {2, 2}, {1, 1}), 1e-4,
                             1e-4));
}

// The channels-last convolution against the tensors' reference conv2d (and GELU), over
// shapes that reach the edges: one input channel (the stem's first step),
// channel and output counts off the vector width, kernels other than 3 x 3,
// no padding, stride 1, enough positions for many blocks on the pool, and
// so few that the kernel's rows are split (a short last block).
struct ConvolutionCase {
    const char *name;
    ConvolutionShape shape;
    bool gelu;
};

class ChannelsLastConvolutionTest : public ::testing::TestWithParam<ConvolutionCase> {};

TEST_P(ChannelsLastConvolutionTest, MatchesConv2d)
{
    const ConvolutionCase &c = GetParam();
    const ConvolutionShape &s = c.shape;
    manual_seed(9);
    const Tensor x = randn({s.batch, s.height, s.width, s.channels});
    const Tensor kernel = randn({s.outputs, s.size, s.size, s.channels}) * 0.3;
    const Tensor bias = randn({s.outputs});
    Tensor out = full({s.batch, s.outputHeight(), s.outputWidth(), s.outputs}, std::nanf(""));
    channelsLastConvolution(x.data_ptr<float>(), s, kernel.data_ptr<float>(), bias.data_ptr<float>(), c.gelu,
                            out.data_ptr<float>());
    Tensor expected = conv2d(x.permute({0, 3, 1, 2}), kernel.permute({0, 3, 1, 2}), bias, {s.stride, s.stride},
                                     {s.padding, s.padding});
    if (c.gelu)
        expected = gelu(expected);
    EXPECT_TRUE(allclose(out, expected.permute({0, 2, 3, 1}), 1e-4, 1e-4)) << relativeError(out, expected.permute({0, 2, 3, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChannelsLastConvolutionTest,
    ::testing::Values(
        // batch, height, width, channels, outputs, size, stride, padding
        ConvolutionCase{"one_input_channel_many_blocks", {3, 64, 50, 1, 24, 3, 2, 1}, true},
        ConvolutionCase{"channels_and_outputs_off_the_vector_width", {2, 17, 12, 13, 21, 3, 2, 1}, true},
        ConvolutionCase{"odd_sizes_without_gelu", {1, 9, 7, 5, 40, 3, 2, 1}, false},
        ConvolutionCase{"stride_one_no_padding", {2, 10, 11, 6, 8, 3, 1, 0}, true},
        ConvolutionCase{"five_by_five_kernel", {1, 12, 12, 4, 9, 5, 2, 2}, false},
        ConvolutionCase{"one_position", {1, 2, 2, 7, 16, 3, 2, 1}, true},
        ConvolutionCase{"few_positions_split_over_kernel_rows", {1, 6, 6, 8, 200, 3, 2, 1}, true}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(WorkerPool, RunsEveryTaskOnceAndNestedJobsInline)
{
    WorkerPool pool(4);
    EXPECT_EQ(pool.threads(), 4);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> seen(97);
        pool.run(97, [&](std::int64_t t) {
            seen[static_cast<std::size_t>(t)]++;
            if (t == 3) // a job from inside a job runs on that worker
                pool.run(5, [&](std::int64_t) {});
        });
        for (auto &s : seen)
            ASSERT_EQ(s.load(), 1);
    }
    EXPECT_GE(physicalCoreCount(), 1);
}

// Short jobs back to back, some with a task that keeps its worker a while:
// the next job goes out while that worker is still leaving the last one, and
// the one after waits for it; every job still runs each of its tasks once,
// with its own work.
TEST(WorkerPool, BackToBackJobsRunEveryTaskOnceWhileWorkersLeaveLate)
{
    WorkerPool pool(4);
    for (int job = 0; job < 20000; ++job) {
        const std::int64_t tasks = 2 + job % 7;
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(tasks));
        std::atomic<int> late{0};
        pool.run(tasks, [&, job](std::int64_t t) {
            if (job % 3 == 0 && t == tasks - 1)
                for (int i = 0; i < 2000; ++i)
                    late.fetch_add(1, std::memory_order_relaxed);
            seen[static_cast<std::size_t>(t)]++;
        });
        for (std::int64_t t = 0; t < tasks; ++t)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)].load(), 1) << "job " << job << " task " << t;
    }
}

// Rows prepared again for other matrices and inputs (other widths, fewer or
// more layouts than the time before) give the values of freshly prepared
// ones to the bit: nothing of the earlier input is left in the kept buffers.
TEST(MatrixVectorRows, PreparedAgainGiveTheValuesOfFreshOnes)
{
    manual_seed(17);
    auto packed = [](std::int64_t rows, std::int64_t columns, int bits, int group) {
        return quantize(randn({rows, columns}), {QuantizationMode::Affine, group, bits});
    };
    const QuantizedMatrix a = packed(40, 384, 4, 64), b = packed(24, 384, 8, 32), c = packed(16, 256, 6, 64),
                          d = packed(8, 256, 4, 64);
    const Tensor dense = randn({12, 256});
    struct Step {
        std::vector<ProductMatrix> matrices;
        std::int64_t k;
    };
    const std::vector<Step> steps = {{{{&a, nullptr}, {&b, nullptr}}, 384}, // two layouts, two inputs
                                     {{{&c, nullptr}}, 256},                // fewer inputs, another width
                                     {{{&d, nullptr}, {nullptr, &dense}, {&c, nullptr}}, 256},
                                     {{{&b, nullptr}, {&a, nullptr}}, 384}};
    for (KernelSet set : kEveryKernelSet) {
        const KernelSetScope mode(set);
        MatrixVectorRows kept;
        for (const Step &step : steps) {
            const Tensor x = randn({step.k});
            kept.prepare(x.data_ptr<float>(), step.k, step.matrices);
            const MatrixVectorRows fresh(x.data_ptr<float>(), step.k, step.matrices);
            ASSERT_TRUE(kept.ok() && fresh.ok());
            for (std::size_t m = 0; m < step.matrices.size(); ++m) {
                const std::int64_t rows = fresh.rows(m);
                ASSERT_EQ(kept.rows(m), rows);
                std::vector<float> got(static_cast<std::size_t>(rows)), expected(got.size());
                kept.run(m, 0, rows, got.data());
                fresh.run(m, 0, rows, expected.data());
                EXPECT_EQ(got, expected) << "matrix " << m << " of k " << step.k << ", set " << static_cast<int>(set);
            }
        }
    }
}

// Jobs back to back over other matrices, each worker making its own input,
// and a job issued from a worker's step inside a job (it runs on that
// worker): each product is the one of freshly prepared rows, so no job reads
// what a worker kept for another.
TEST(MatrixVectorProducts, WorkersKeepNothingOfOtherJobsOrOfJobsInsideTheirs)
{
    manual_seed(19);
    const QuantizedMatrix wide = quantize(randn({300, 512}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix narrow = quantize(randn({200, 256}), {QuantizationMode::Affine, 32, 8});
    auto fresh = [](const ProductMatrix &m, const Tensor &x) {
        const MatrixVectorRows rows(x.data_ptr<float>(), x.numel(), {m});
        std::vector<float> y(static_cast<std::size_t>(rows.rows(0)));
        rows.run(0, 0, rows.rows(0), y.data());
        return y;
    };
    for (int round = 0; round < 20; ++round) {
        const Tensor x = randn({512}), doubled = x * 2, inner = randn({256});
        std::vector<float> outer(300), nested(200), after(200);
        std::atomic<int> nestedJobs{0};
        MatrixVectorSteps steps;
        // Each worker's input: x doubled, written by the worker itself.
        steps.input = [&](float *own) {
            const float *from = x.data_ptr<float>();
            for (std::int64_t i = 0; i < 512; ++i)
                own[i] = 2 * from[i];
        };
        steps.rowsDone = [&](std::size_t, std::int64_t begin, std::int64_t) {
            if (begin == 0) { // once per job: a job of other matrices from inside this one
                ASSERT_TRUE(matrixVectorProducts(inner.data_ptr<float>(), 256, {{&narrow, nullptr}}, {nested.data()}));
                ++nestedJobs;
            }
        };
        ASSERT_TRUE(matrixVectorProducts(x.data_ptr<float>(), 512, {{&wide, nullptr}}, {outer.data()}, nullptr, steps));
        ASSERT_TRUE(matrixVectorProducts(inner.data_ptr<float>(), 256, {{&narrow, nullptr}}, {after.data()}));
        EXPECT_EQ(nestedJobs.load(), 1);
        EXPECT_EQ(outer, fresh({&wide, nullptr}, doubled)) << round;
        EXPECT_EQ(nested, fresh({&narrow, nullptr}, inner)) << round;
        EXPECT_EQ(after, fresh({&narrow, nullptr}, inner)) << round;
    }
}

// A matrix-vector product as the second part of a job of the caller's own:
// the first part writes the input (the tasks slice by slice), and each
// worker runs the product once all of it is written. The values are those of
// the product over the finished input to the bit (each worker making its own
// input from it), and every row is finished once.
TEST(MatrixVectorWork, RunsAsTheSecondPartOfAJobOverTheInputItsFirstPartWrote)
{
    manual_seed(23);
    const QuantizedMatrix packedMatrix = quantize(randn({260, 512}), {QuantizationMode::Affine, 64, 4});
    const Tensor dense = randn({70, 512});
    const std::vector<ProductMatrix> matrices = {{&packedMatrix, nullptr}, {nullptr, &dense}};
    for (int round = 0; round < 20; ++round) {
        const Tensor source = randn({512});
        std::vector<float> x(512, std::nanf("")); // not yet written
        std::vector<float> first(260), second(70), rowsSeen(330, 0.0f);
        MatrixVectorSteps steps;
        steps.input = [&](float *own) {
            for (std::size_t i = 0; i < x.size(); ++i)
                own[i] = x[i] + 1;
        };
        steps.rowsDone = [&](std::size_t m, std::int64_t begin, std::int64_t end) {
            for (std::int64_t r = begin; r < end; ++r)
                rowsSeen[static_cast<std::size_t>(m == 0 ? r : 260 + r)] += 1;
        };
        MatrixVectorWork work(x.data(), 512, matrices, {first.data(), second.data()}, steps);
        ASSERT_TRUE(work.ok());
        constexpr std::int64_t kSlices = 16;
        std::atomic<std::int64_t> written{0};
        std::atomic<int> tasks{0};
        WorkerPool::shared().run(work.workers(), [&](std::int64_t) {
            ++tasks;
            // Slices are claimed one at a time, so a task that runs after
            // the others on the same thread finds them all written.
            while (written.load() < kSlices) {
                static std::mutex lock;
                std::lock_guard guard(lock);
                const std::int64_t at = written.load();
                if (at >= kSlices)
                    break;
                std::copy_n(source.data_ptr<float>() + at * 32, 32, x.data() + at * 32);
                written.store(at + 1, std::memory_order_release);
            }
            work.run();
        });
        EXPECT_EQ(tasks.load(), work.workers());
        const Tensor input = source + 1;
        std::vector<float> expectedFirst(260), expectedSecond(70);
        const MatrixVectorRows fresh(input.data_ptr<float>(), 512, matrices);
        fresh.run(0, 0, 260, expectedFirst.data());
        fresh.run(1, 0, 70, expectedSecond.data());
        EXPECT_EQ(first, expectedFirst) << round;
        EXPECT_EQ(second, expectedSecond) << round;
        EXPECT_EQ(rowsSeen, std::vector<float>(330, 1.0f)) << "every row finished once";
    }
    // Matrices the kernels do not take, or outputs that do not match them, make work that is not ok.
    const Tensor wrongWidth = randn({8, 500});
    std::vector<float> y(8);
    EXPECT_FALSE(MatrixVectorWork(y.data(), 512, {{nullptr, &wrongWidth}}, {y.data()}, {}).ok());
    EXPECT_FALSE(MatrixVectorWork(y.data(), 512, matrices, {y.data()}, {}).ok());
}

struct BesideOthersCase {
    const char *name;
    int threads;
    double othersBusy;
    int expected;
};
class WorkersBesideOthersTest : public ::testing::TestWithParam<BesideOthersCase> {};

TEST_P(WorkersBesideOthersTest, LeavesTheProcessorsOthersHold)
{
    const auto &c = GetParam();
    EXPECT_EQ(workersBesideOthers(c.threads, c.othersBusy), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Load, WorkersBesideOthersTest,
    ::testing::Values(BesideOthersCase{"quiet_processors_use_every_worker", 8, 0.0, 8},
                      BesideOthersCase{"a_little_background_work_keeps_every_worker", 3, 0.3, 3},
                      BesideOthersCase{"each_processor_others_hold_takes_a_worker", 8, 2.6, 5},
                      BesideOthersCase{"never_fewer_than_one", 3, 7.0, 1},
                      BesideOthersCase{"rounding_noise_below_zero_counts_as_none", 3, -0.4, 3}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(WorkerPool, BusyTimeCountsOnlyTheProcessorsGiven)
{
    // user nice system idle iowait irq softirq steal: ticks of 10 ms
    const std::string stat = "cpu  900 0 300 5000 10 0 0 50 0 0\n"
                             "cpu0 100 0 100 2000 5 0 0 20 0 0\n"
                             "cpu1 500 10 20 1000 5 3 7 30 0 0\n"
                             "cpu2 300 0 180 2000 0 0 0 0 0 0\n"
                             "intr 123 4 5\n";
    // cpu1: 500 + 10 + 20 + 3 + 7 ticks, idle, waiting and stolen time left out
    EXPECT_DOUBLE_EQ(busyCpuSeconds(stat, {1}, 100), 5.4);
    EXPECT_DOUBLE_EQ(busyCpuSeconds(stat, {0, 2}, 100), 6.8);
    EXPECT_DOUBLE_EQ(busyCpuSeconds(stat, {1}, 1000), 0.54);
    EXPECT_LT(busyCpuSeconds(stat, {1, 3}, 100), 0); // a processor the text lacks
    EXPECT_LT(busyCpuSeconds("", {0}, 100), 0);
    EXPECT_FALSE(affinityCpus().empty());
}

class PackedNetworkTest : public ::testing::TestWithParam<int> {};

TEST_P(PackedNetworkTest, PackedAgreesWithExpandedPerLayerAndEndToEnd)
{
    const int bits = GetParam();
    quillo::testing::TempFolder dir;
    ASSERT_TRUE(writePackableNetwork(dir / "m", bits));
    auto packed = Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
    auto expanded = Qwen3ASRModel::load(dir / "m");
    ASSERT_TRUE(packed && expanded);
    manual_seed(9);

    std::printf("packed %d-bit against expanded (max |difference| / max |expanded|; tolerances %.0e one position, "
                "%.0e several, %.0e end to end)\n",
                bits, kMatvecTolerance, kBlockTolerance, kEndToEndTolerance);
    auto packedLayers = (*packed)->linearLayers(), expandedLayers = (*expanded)->linearLayers();
    ASSERT_EQ(packedLayers.size(), expandedLayers.size());
    for (std::size_t i = 0; i < packedLayers.size(); ++i) {
        const Linear &p = *packedLayers[i].second, &e = *expandedLayers[i].second;
        ASSERT_TRUE(p.isQuantized()) << packedLayers[i].first;
        const Tensor one = randn({1, 1, p.inputs()}), several = randn({1, 7, p.inputs()});
        const double a = relativeError(p.forward(one), e.forward(one)), b = relativeError(p.forward(several), e.forward(several));
        std::printf("  %-44s %.2e  %.2e\n", packedLayers[i].first.c_str(), a, b);
        EXPECT_LT(a, kMatvecTolerance) << packedLayers[i].first;
        EXPECT_LT(b, kBlockTolerance) << packedLayers[i].first;
    }
    const Tensor hidden = randn({1, 1, 128});
    const double head = relativeError((*packed)->outputHead(hidden), (*expanded)->outputHead(hidden));
    std::printf("  %-44s %.2e\n", "output head (tied, packed embedding)", head);
    EXPECT_LT(head, kMatvecTolerance);

    // End to end: audio tower, prefill, 24 greedy steps.
    const Tensor features = randn({1, 128, 300}) * 0.5;
    const Tensor audioP = (*packed)->getAudioFeatures(features), audioE = (*expanded)->getAudioFeatures(features);
    const double tower = relativeError(audioP, audioE);
    std::printf("  %-44s %.2e\n", "audio tower (300 frames)", tower);
    EXPECT_LT(tower, kEndToEndTolerance);
    const std::int64_t rows = audioE.size(0);
    Tensor ids = randint(0, 4000, {1, rows + 12}, kInt);
    ids.narrow(1, 6, rows).fill_((*packed)->config().audioTokenId);
    ModelStepper sp(**packed), se(**expanded);
    Tensor lp = sp.prefill((*packed)->buildInputsEmbeds(ids, audioP));
    Tensor le = se.prefill((*expanded)->buildInputsEmbeds(ids, audioE));
    double worst = relativeError(lp, le);
    for (int step = 0; step < 24; ++step) {
        const std::int32_t tp = sampleToken(lp, 0), te = sampleToken(le, 0);
        // The same token, or one the expanded network scores within the
        // end-to-end tolerance of its best (random weights make near ties,
        // which rounding in either network may tip).
        if (tp != te) {
            const Tensor logits = le.flatten();
            const double gap = logits[te].item<double>() - logits[tp].item<double>();
            EXPECT_LT(gap, kEndToEndTolerance * logits.abs().max().item<double>()) << "step " << step;
        }
        lp = sp.step(te); // both follow the expanded tokens, so every step compares like with like
        le = se.step(te);
        worst = std::max(worst, relativeError(lp, le));
    }
    std::printf("  %-44s %.2e\n", "logits, prefill and 24 steps (worst)", worst);
    EXPECT_LT(worst, kEndToEndTolerance);
}

INSTANTIATE_TEST_SUITE_P(Bits, PackedNetworkTest, ::testing::Values(4, 6, 8),
                         [](const auto &i) { return std::to_string(i.param) + "bit"; });

} // namespace

namespace {

// The chunk stems made while the audio arrives give the audio tower's output
// of the whole utterance, and are dropped when the final floor changes them.
TEST(EarlyChunkStems, GiveTheWholeUtterancesOutputAndYieldToARisingFloor)
{
    manual_seed(4);
    auto model = Qwen3ASRModel::create(tools::tinyConfig(640));
    ASSERT_TRUE(model);
    const AudioEncoder &encoder = (*model)->audioTower();
    for (float loudEnd : {1.0f, 1e4f}) {
        std::vector<float> audio(56000);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.1f * std::sin(0.01f * static_cast<float>(i * i % 7919)) * (i >= 48000 ? loudEnd : 1.0f);
        EarlyChunkStems stems(encoder);
        for (std::size_t n = 1600; n < audio.size(); n += 1600)
            stems.update(std::span<const float>(audio.data(), n));
        EXPECT_EQ(stems.computed(), 3u); // chunks 0 to 2 are whole before the end; 3 (frames 300 to 349) is the last
        const Tensor energies = logMelEnergies(audio);
        const std::vector<Tensor> kept = stems.take(energies);
        const Tensor features = logMelSpectrogram(audio).t().unsqueeze(0).contiguous();
        EXPECT_TRUE(allclose(encoder.forward(features, kept), encoder.forward(features), 1e-5, 1e-5)) << loudEnd;
        if (loudEnd > 1.0f) // a floor raised past the quiet chunks' energies: their stems are made again
            EXPECT_FALSE(kept[0].defined());
        else
            EXPECT_TRUE(kept[0].defined() && kept[1].defined());
    }
}

} // namespace
