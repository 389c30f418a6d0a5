// The decoder's one-position path over raw memory against the layers' tensor
// path, dense and packed, and the vector operations it is made of against
// the tensor operations, with the AVX2 code and the portable code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ModelPackageMaker.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/OnePositionStep.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;

namespace {

struct PortableKernels {
    explicit PortableKernels(bool on) { kernels::forcePortableKernels(on); }
    ~PortableKernels() { kernels::forcePortableKernels(false); }
};

double maxDifference(const Tensor &a, const Tensor &b)
{
    return (a - b).abs().max().item<double>();
}

// The tensor path of the same position: every layer's own forward, then the final norm.
Tensor tensorPath(const Qwen3TextModel &model, const Tensor &embedding, std::vector<KVCache> &cache)
{
    const RotaryEmbedding::Tables tables = model.rope.tables(cache.front().offset(), 1);
    Tensor h = embedding;
    for (std::size_t i = 0; i < model.layers.size(); ++i)
        h = model.layers[i].forward(h, false, &cache[i], tables);
    return model.norm.forward(h);
}

void expectSameStep(const Qwen3TextModel &model, double tolerance, const std::string &what)
{
    const std::int64_t hidden = model.config.hiddenSize;
    const Tensor prompt = randn({1, 5, hidden});
    std::vector<KVCache> fast, reference;
    model.forward(std::nullopt, prompt, fast);
    model.forward(std::nullopt, prompt, reference);
    for (int step = 0; step < 3; ++step) {
        const Tensor next = randn({1, 1, hidden});
        const std::optional<Tensor> out = decodeOnePosition(model, next, fast);
        ASSERT_TRUE(out.has_value()) << what;
        const Tensor expected = tensorPath(model, next, reference);
        EXPECT_LT(maxDifference(*out, expected), tolerance) << what << ", step " << step;
        EXPECT_EQ(fast.front().offset(), reference.front().offset()) << what;
    }
    // The caches hold the same keys and values, so later steps of either path agree.
    const Tensor next = randn({1, 1, hidden});
    EXPECT_LT(maxDifference(tensorPath(model, next, fast), tensorPath(model, next, reference)), tolerance) << what;
}

} // namespace

// One, two and eight key/value heads: the heads' tasks compute their own
// query, key and value rows when the heads go evenly over the pool's workers
// (eight heads on 1, 2, 4 or 8 workers), else the products run as a job of
// their own; the output product is the second part of the heads' job when
// there are heads for every worker (one head on a pool of more than one is
// a job of its own), and the down product always the second part of the
// gate and up products' job.
TEST(OnePositionStep, MatchesTheTensorPathDenseWithAndWithoutBiases)
{
    for (std::int64_t kvHeads : {1, 2, 8})
    for (bool bias : {false, true})
        for (bool portable : {false, true}) {
            Qwen3ASRConfig config = tools::tinyConfig(300);
            config.textConfig.attentionBias = bias;
            config.textConfig.numKeyValueHeads = kvHeads;
            config.textConfig.numAttentionHeads = 2 * kvHeads;
            config.textConfig.headDim = kvHeads == 2 ? config.textConfig.headDim : 8;
            manual_seed(3);
            auto model = Qwen3ASRModel::create(config);
            ASSERT_TRUE(model);
            PortableKernels kernelsChoice(portable);
            ASSERT_EQ((*model)->model().makeCache().front().element(), kFloat);
            expectSameStep((*model)->model(), 1e-4,
                           std::to_string(kvHeads) + " key/value heads, " + (bias ? "biases" : "no biases") +
                               (portable ? ", portable" : ", vector"));
        }
}

TEST(OnePositionStep, MatchesTheTensorPathOverPackedWeights)
{
    quillo::testing::TempFolder dir;
    tools::PackageOptions options;
    options.config = tools::tinyConfig(300);
    options.config.textConfig.hiddenSize = 128;
    options.config.textConfig.intermediateSize = 384;
    options.config.textConfig.headDim = 32;
    options.config.audioConfig.outputDim = 128;
    options.quantization = QuantSpec{QuantizationMode::Affine, 64, 4};
    ASSERT_TRUE(tools::writeModelPackage(dir / "m", options));
    auto model = Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
    ASSERT_TRUE(model) << model.error().description();
    ASSERT_TRUE((*model)->model().layers.front().mlp.downProj.isQuantized());
    // Quantised weights keep their keys and values in half precision; both
    // paths read the same stored halves.
    EXPECT_EQ((*model)->model().makeCache().front().element(), kHalf);
    for (bool portable : {false, true}) {
        PortableKernels kernelsChoice(portable);
        manual_seed(4);
        // Both paths quantise each product's input the same way.
        expectSameStep((*model)->model(), 1e-4, portable ? "packed 4-bit, portable" : "packed 4-bit, vector");
    }
}

TEST(OnePositionStep, DeclinesWhatItDoesNotTakeAndChangesNothing)
{
    manual_seed(5);
    auto model = Qwen3ASRModel::create(tools::tinyConfig(300));
    ASSERT_TRUE(model);
    const Qwen3TextModel &m = (*model)->model();
    const std::int64_t hidden = m.config.hiddenSize;
    std::vector<KVCache> cache;
    m.forward(std::nullopt, randn({2, 4, hidden}), cache); // a batch of two
    EXPECT_FALSE(decodeOnePosition(m, randn({1, 1, hidden}), cache).has_value());
    EXPECT_EQ(cache.front().offset(), 4);
    std::vector<KVCache> fresh = m.makeCache();
    EXPECT_FALSE(decodeOnePosition(m, randn({1, 2, hidden}), fresh).has_value()); // two positions
    EXPECT_FALSE(decodeOnePosition(m, randn({1, 1, hidden}).to(kDouble), fresh).has_value());
    std::vector<KVCache> none;
    EXPECT_FALSE(decodeOnePosition(m, randn({1, 1, hidden}), none).has_value()); // no caches
    // An empty cache per layer is taken: the first position of a new sequence.
    EXPECT_TRUE(decodeOnePosition(m, randn({1, 1, hidden}), fresh).has_value());
    EXPECT_EQ(fresh.front().offset(), 1);
}

TEST(VectorKernels, AgreeWithTheTensorOperations)
{
    manual_seed(6);
    for (bool portable : {false, true}) {
        PortableKernels kernelsChoice(portable);
        const std::string which = portable ? "portable" : "vector";
        for (std::int64_t n : {1, 7, 8, 33, 128, 3072}) {
            const Tensor x = randn({n}) * 3, w = randn({n}), up = randn({n});
            Tensor out = empty({n});
            kernels::rmsNorm(x.data_ptr<float>(), w.data_ptr<float>(), n, 1e-6f, out.data_ptr<float>());
            const Tensor norm = x * rsqrt(x.pow(2).mean() + 1e-6) * w;
            EXPECT_LT(maxDifference(out, norm), 1e-5 * norm.abs().max().item<double>()) << which << " rms " << n;

            Tensor gate = x.clone();
            kernels::siluProduct(gate.data_ptr<float>(), up.data_ptr<float>(), n);
            const Tensor gated = silu(x) * up;
            EXPECT_LT(maxDifference(gate, gated), 1e-5 * gated.abs().max().item<double>() + 1e-7) << which << " silu " << n;

            Tensor sum = x.clone();
            kernels::addInto(sum.data_ptr<float>(), w.data_ptr<float>(), n);
            EXPECT_TRUE(equal(sum, x + w)) << which << " add " << n;

            Tensor scores = x.clone();
            kernels::softmaxInPlace(scores.data_ptr<float>(), n);
            EXPECT_LT(maxDifference(scores, softmax(x, 0)), 1e-6) << which << " softmax " << n;

            for (std::int64_t columns : {1, 32, 40, 128}) {
                const Tensor rows = randn({n, columns}), weights = rand({n});
                Tensor weighted = empty({columns});
                kernels::weightedRowSum(rows.data_ptr<float>(), columns, weights.data_ptr<float>(), n, weighted.data_ptr<float>());
                EXPECT_LT(maxDifference(weighted, matmul(weights, rows)), 1e-4 * std::sqrt(static_cast<double>(n)))
                    << which << " weighted " << n << "x" << columns;
            }
        }
        // Extremes of the gated activation: no NaN from the exponential's ends.
        std::vector<float> g = {-200.0f, -88.0f, -10.0f, 0.0f, 10.0f, 88.0f, 200.0f, -0.0f};
        const std::vector<float> ones(g.size(), 1.0f);
        kernels::siluProduct(g.data(), ones.data(), static_cast<std::int64_t>(g.size()));
        const std::vector<float> expected = {-0.0f, -88.0f / (1.0f + std::exp(88.0f)), -10.0f / (1.0f + std::exp(10.0f)), 0.0f,
                                             10.0f / (1.0f + std::exp(-10.0f)), 88.0f, 200.0f, 0.0f};
        for (std::size_t i = 0; i < g.size(); ++i)
            EXPECT_NEAR(g[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i]))) << which << " at " << i;

        // The softmax's ends: scores far below the largest give 0; a NaN, or
        // an infinite score (inf - inf), gives NaN everywhere, on either path.
        std::vector<float> far = {0.0f, -1e30f, -100.0f, 3.0f, -std::numeric_limits<float>::infinity(), 3.0f, -87.0f, -90.0f, 1.0f};
        kernels::softmaxInPlace(far.data(), static_cast<std::int64_t>(far.size()));
        const float shared = 1.0f / (2.0f + std::exp(-3.0f) + std::exp(-2.0f));
        EXPECT_NEAR(far[3], shared, 1e-6f) << which;
        EXPECT_NEAR(far[5], shared, 1e-6f) << which;
        for (std::size_t i : {1u, 2u, 4u, 6u, 7u})
            EXPECT_LT(far[i], 1e-30f) << which << " at " << i;
        for (const float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
            for (std::int64_t n : {3, 12}) {
                std::vector<float> scores(static_cast<std::size_t>(n), 1.0f);
                scores[1] = odd;
                kernels::softmaxInPlace(scores.data(), n);
                for (std::size_t i = 0; i < scores.size(); ++i)
                    EXPECT_TRUE(std::isnan(scores[i])) << which << " " << odd << " " << n << " at " << i;
            }
    }
}

// Rounding to half precision, on either path: to the nearest, ties to even
// (subnormals too), magnitudes past the largest finite half kept at it
// instead of becoming infinite, NaN kept.
TEST(VectorKernels, HalvesRoundToNearestEvenAndStayFinite)
{
    struct Case {
        float value;
        std::uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0.0f, 0x0000},           {-0.0f, 0x8000},        {1.0f, 0x3c00},
                          {1.0f + 0x1p-11f, 0x3c00}, // a tie, to the even 1
                          {1.0f + 0x3p-11f, 0x3c02}, // a tie, up to the even
                          {1.0f + 0x1p-12f, 0x3c00}, {-2.5f, 0xc100},        {0x1p-24f, 0x0001},
                          {0x1p-25f, 0x0000},        {0x3p-25f, 0x0002},     {0x1p-14f, 0x0400},
                          {65504.0f, 0x7bff},        {65519.0f, 0x7bff},     {65520.0f, 0x7bff},
                          {1e9f, 0x7bff},            {-1e9f, 0xfbff},        {inf, 0x7bff},
                          {-inf, 0xfbff}};
    std::vector<float> values;
    for (const Case &c : cases)
        values.push_back(c.value);
    // Enough values for whole vectors and a tail.
    for (int copy = 0; copy < 2; ++copy)
        values.insert(values.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::size(cases)));
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    for (bool portable : {false, true}) {
        PortableKernels kernelsChoice(portable);
        std::vector<std::uint16_t> halves(values.size());
        kernels::toHalves(values.data(), static_cast<std::int64_t>(values.size()), halves.data());
        for (std::size_t i = 0; i + 1 < values.size(); ++i)
            EXPECT_EQ(halves[i], cases[i % std::size(cases)].half) << (portable ? "portable " : "vector ") << values[i];
        std::vector<float> back(values.size());
        kernels::fromHalves(halves.data(), static_cast<std::int64_t>(halves.size()), back.data());
        EXPECT_TRUE(std::isnan(back.back())) << portable;
        for (std::size_t i = 0; i + 1 < values.size(); ++i)
            EXPECT_EQ(back[i], halfToFloat(halves[i])) << portable;
    }
}

// The attention's products over half rows are those over the rows' float32
// values, to the rounding of the sums.
TEST(VectorKernels, HalfRowProductsAreThoseOfTheirFloatValues)
{
    manual_seed(9);
    for (bool portable : {false, true}) {
        PortableKernels kernelsChoice(portable);
        for (std::int64_t columns : {1, 13, 32, 128})
            for (std::int64_t count : {1, 6, 41}) {
                const Tensor rows = randn({count, columns}) * 4;
                std::vector<std::uint16_t> halves(static_cast<std::size_t>(count * columns));
                kernels::toHalves(rows.data_ptr<float>(), count * columns, halves.data());
                Tensor exact = empty({count, columns});
                kernels::fromHalves(halves.data(), count * columns, exact.data_ptr<float>());
                const Tensor x = randn({columns}), weights = rand({count});
                Tensor dots = empty({count}), expectedDots = empty({count});
                kernels::halfMatvec(halves.data(), columns, x.data_ptr<float>(), 0, count, dots.data_ptr<float>());
                kernels::floatMatvec(exact.data_ptr<float>(), columns, x.data_ptr<float>(), 0, count,
                                     expectedDots.data_ptr<float>());
                const std::string what = std::string(portable ? "portable " : "vector ") + std::to_string(count) + "x" +
                                         std::to_string(columns);
                EXPECT_LT(maxDifference(dots, expectedDots), 1e-4 * std::sqrt(static_cast<double>(columns))) << what;
                // A range of rows writes from y[0].
                if (count > 2) {
                    Tensor some = empty({count - 2});
                    kernels::halfMatvec(halves.data(), columns, x.data_ptr<float>(), 1, count - 1, some.data_ptr<float>());
                    EXPECT_LT(maxDifference(some, expectedDots.narrow(0, 1, count - 2)), 1e-4 * std::sqrt(double(columns)))
                        << what;
                }
                Tensor sum = empty({columns});
                kernels::weightedHalfRowSum(halves.data(), columns, weights.data_ptr<float>(), count, sum.data_ptr<float>());
                EXPECT_LT(maxDifference(sum, matmul(weights, exact)), 1e-4 * std::sqrt(static_cast<double>(count))) << what;
            }
    }
}
