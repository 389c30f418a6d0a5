// The steps between a prefill's products done by the products' workers on
// the blocks they wrote: every block handed over once, whole, at the rows
// asked; and a layer's attention and feed-forward block giving bit for bit
// what the products followed by passes of their own give.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "KernelSetScope.h"
#include "ModelPackageMaker.h"
#include "PackableConfig.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/asr/Layers.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/VectorKernels.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;

namespace {

struct Block {
    std::size_t matrix;
    std::int64_t begin, end, first, last;
    bool operator<(const Block &o) const
    {
        return std::tie(matrix, begin, end, first, last) < std::tie(o.matrix, o.begin, o.end, o.first, o.last);
    }
};

TEST(BlockProductSteps, EveryBlockIsHandedOverOnceWholeAtTheRowsAsked)
{
    struct Case {
        std::vector<std::int64_t> rows;
        std::int64_t positions, rowMultiple;
        bool sameRows;
    };
    // One or two blocks of positions (up to 96 a block), heads of 32, 64 and
    // 128 rows, a last block shorter than the rest.
    const Case cases[] = {{{128, 64, 64}, 13, 32, false},   {{384, 384}, 13, 1, true},   {{384, 384}, 150, 1, true},
                          {{256, 128, 128}, 150, 128, false}, {{320}, 37, 64, false},    {{192, 192}, 5, 64, true}};
    manual_seed(3);
    for (KernelSet set : kEveryKernelSet) {
        const KernelSetScope scope(set);
        for (const Case &c : cases) {
            const std::string where = "kernels " + std::to_string(static_cast<int>(set)) + ", " +
                                      std::to_string(c.rows.front()) + " rows, " + std::to_string(c.positions) +
                                      " positions, rows of " + std::to_string(c.rowMultiple);
            std::vector<QuantizedMatrix> packed;
            for (std::int64_t n : c.rows)
                packed.push_back(quantize(randn({n, 128}), {QuantizationMode::Affine, 64, 4}));
            std::vector<ProductMatrix> matrices;
            for (const QuantizedMatrix &q : packed)
                matrices.push_back({&q, nullptr});
            const Tensor x = randn({1, c.positions, 128});

            std::mutex lock;
            std::vector<Block> seen;
            std::vector<std::vector<float>> atCall; // the block's values when it was handed over
            BlockProductSteps steps;
            steps.sameRows = c.sameRows;
            steps.rowMultiple = c.rowMultiple;
            steps.blockDone = [&](const std::vector<float *> &outputs, std::size_t matrix, std::int64_t begin,
                                  std::int64_t end, std::int64_t first, std::int64_t last) {
                std::vector<float> values;
                for (std::size_t m = 0; m < outputs.size(); ++m)
                    if (m == matrix || matrix == outputs.size())
                        for (std::int64_t p = first; p < last; ++p)
                            values.insert(values.end(), outputs[m] + p * c.rows[m] + begin,
                                          outputs[m] + p * c.rows[m] + end);
                const std::lock_guard guard(lock);
                seen.push_back({matrix, begin, end, first, last});
                atCall.push_back(std::move(values));
            };
            const std::optional<std::vector<Tensor>> out = blockProducts(x, matrices, steps);
            if (!out) {
                // The portable kernels' sums depend on a task's rows, which
                // stay as planned without the steps.
                EXPECT_EQ(set, KernelSet::Portable) << where;
                EXPECT_TRUE(seen.empty()) << where;
                continue;
            }
            const std::vector<Tensor> plain = sharedInputProducts(x, matrices);

            // The blocks tile every matrix's rows times the positions exactly once.
            std::vector<std::vector<int>> covered;
            for (std::int64_t n : c.rows)
                covered.emplace_back(static_cast<std::size_t>(n * c.positions), 0);
            for (std::size_t b = 0; b < seen.size(); ++b) {
                const Block &s = seen[b];
                EXPECT_EQ(s.begin % c.rowMultiple, 0) << where;
                EXPECT_EQ(s.begin % 16, 0) << where;
                const std::size_t firstMatrix = c.sameRows ? 0 : s.matrix;
                const std::size_t lastMatrix = c.sameRows ? c.rows.size() : s.matrix + 1;
                if (c.sameRows) {
                    EXPECT_EQ(s.matrix, c.rows.size()) << where;
                }
                std::size_t at = 0;
                for (std::size_t m = firstMatrix; m < lastMatrix; ++m) {
                    EXPECT_TRUE(s.end % c.rowMultiple == 0 || s.end == c.rows[m]) << where;
                    const float *final = (*out)[m].data_ptr<float>();
                    for (std::int64_t p = s.first; p < s.last; ++p)
                        for (std::int64_t r = s.begin; r < s.end; ++r, ++at) {
                            ++covered[m][static_cast<std::size_t>(p * c.rows[m] + r)];
                            // Written in full before it was handed over.
                            ASSERT_EQ(atCall[b][at], final[p * c.rows[m] + r]) << where << ", matrix " << m;
                        }
                }
            }
            for (std::size_t m = 0; m < c.rows.size(); ++m) {
                EXPECT_TRUE(std::all_of(covered[m].begin(), covered[m].end(), [](int n) { return n == 1; }))
                    << where << ", matrix " << m;
                EXPECT_TRUE(equal((*out)[m], plain[m])) << where << ", matrix " << m;
            }
        }
    }
}

TEST(BlockProductSteps, NothingRunsForProductsOfAnotherKind)
{
    const QuantizedMatrix a = quantize(randn({128, 128}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix b = quantize(randn({64, 128}), {QuantizationMode::Affine, 64, 4});
    const QuantizedMatrix eight = quantize(randn({128, 128}), {QuantizationMode::Affine, 64, 8});
    const Tensor dense = randn({128, 128});
    int calls = 0;
    BlockProductSteps steps;
    steps.blockDone = [&](const std::vector<float *> &, std::size_t, std::int64_t, std::int64_t, std::int64_t,
                          std::int64_t) { ++calls; };
    BlockProductSteps same = steps;
    same.sameRows = true;
    const Tensor several = randn({1, 9, 128}), one = randn({1, 1, 128});
    EXPECT_FALSE(blockProducts(several, {{&a, nullptr}, {&b, nullptr}}, same));      // rows differ
    EXPECT_FALSE(blockProducts(several, {{&a, nullptr}, {&eight, nullptr}}, steps)); // layouts differ
    EXPECT_FALSE(blockProducts(several, {{nullptr, &dense}}, steps));                 // float32 weights
    EXPECT_FALSE(blockProducts(one, {{&a, nullptr}}, steps));                         // one position
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(blockProducts(several, {{&a, nullptr}, {&b, nullptr}}, steps));
    EXPECT_GT(calls, 0);
}

class PrefillStepsTest : public ::testing::TestWithParam<int> {};

// The layer's attention with its cache (the input's norm, the head norms,
// rotation and cache writes in the query/key/value tasks, the residual in
// the output's) against
// the same attention over all positions without a cache (the products, then
// passes over their outputs), and the feed-forward block against its
// products and the activation and addition done after them.
TEST_P(PrefillStepsTest, LayerStepsInTheProductsGiveThePassesAfterThemBitForBit)
{
    const int bits = GetParam();
    quillo::testing::TempFolder dir;
    ASSERT_TRUE(writePackableNetwork(dir / "m", bits));
    auto loaded = Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
    ASSERT_TRUE(loaded);
    const Qwen3TextModel &text = (**loaded).model();
    const Qwen3TextDecoderLayer &layer = text.layers.front();
    const std::int64_t hidden = text.config.hiddenSize;
    manual_seed(17);
    // The second call starts at a whole block of the causal attention's
    // queries, as the prefill after a kept opening does: the BLAS library's
    // sums may depend on how many rows and keys a block's products have.
    const std::int64_t first = 16, second = 6, all = first + second;
    const Tensor x = randn({1, all, hidden}), residual = randn({1, all, hidden});
    auto part = [](const Tensor &t, std::int64_t from, std::int64_t length) { return t.narrow(1, from, length).contiguous(); };

    for (KernelSet set : kEveryKernelSet) {
        const KernelSetScope scope(set);
        const std::string where = std::to_string(bits) + " bits, kernels " + std::to_string(static_cast<int>(set));

        for (const RMSNorm *norm : {static_cast<const RMSNorm *>(nullptr), &layer.inputLayerNorm}) {
            const std::string with = where + (norm ? ", normalised" : "");
            const Tensor normed = norm ? norm->forward(x) : x;
            KVCache cache;
            const Tensor a = part(residual, 0, first), b = part(residual, first, second);
            const Tensor opening =
                layer.selfAttn.forward(part(x, 0, first), true, &cache, text.rope.tables(0, first), &a, norm);
            const Tensor rest =
                layer.selfAttn.forward(part(x, first, second), true, &cache, text.rope.tables(first, second), &b, norm);
            EXPECT_EQ(cache.offset(), all) << with;
            const Tensor plainOpening =
                layer.selfAttn.forward(part(normed, 0, first), true, nullptr, text.rope.tables(0, first));
            EXPECT_TRUE(equal(opening, a + plainOpening)) << with;
            // The second call reads the first's keys and values from the
            // cache. (The portable kernels hand the positions to the BLAS
            // library, whose sums depend on how many positions a call has.)
            if (set != KernelSet::Portable) {
                const Tensor plain = layer.selfAttn.forward(normed, true, nullptr, text.rope.tables(0, all));
                EXPECT_TRUE(equal(rest, part(residual + plain, first, second))) << with;
            }

            const Qwen3TextMLP &mlp = layer.mlp;
            std::vector<Tensor> gateUp = forwardShared(normed, {&mlp.gateProj, &mlp.upProj});
            kernels::siluProduct(gateUp[0].data_ptr<float>(), gateUp[1].data_ptr<float>(), gateUp[0].numel());
            const Tensor expected = residual + mlp.downProj.forward(gateUp[0]);
            EXPECT_TRUE(equal(mlp.forward(x, &residual, norm), expected)) << with;
            EXPECT_TRUE(equal(residual + mlp.forward(x, nullptr, norm), expected)) << with;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, PrefillStepsTest, ::testing::Values(4, 8),
                         [](const auto &i) { return std::to_string(i.param) + "bit"; });

} // namespace
