// Attention over the worker pool against the tensor computation it stands
// for: causal windows with and without earlier positions in a cache, grouped
// query heads, segments that a block of query rows straddles, and the forms
// it leaves to the tensor path.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quillo/asr/Attention.h"
#include "quillo/asr/Layers.h"

#include "KernelSetScope.h"

using namespace quillo::asr;

namespace {

Tensor merged(const Tensor &heads)
{
    return heads.transpose(1, 2).reshape({heads.size(0), heads.size(2), heads.size(1) * heads.size(3)});
}

// Additive mask [L, L]: 0 within a segment, -inf elsewhere.
Tensor segmentMask(const std::vector<std::int64_t> &boundaries, std::int64_t length)
{
    Tensor mask = full({length, length}, -std::numeric_limits<float>::infinity());
    for (std::size_t s = 0; s + 1 < boundaries.size(); ++s) {
        const std::int64_t from = boundaries[s], count = boundaries[s + 1] - from;
        mask.narrow(0, from, count).narrow(1, from, count).zero_();
    }
    return mask;
}

struct CausalCase {
    std::int64_t batch, heads, kvHeads, length, earlier; // earlier: positions already in the cache
};

// With every kernel set: the 512-bit attention kernels (where the processor
// has them) and the library's products otherwise.
TEST(PooledAttention, CausalWindowsMatchTheTensorComputation)
{
    using quillo::asr::testing::KernelSet;
    manual_seed(5);
    const std::int64_t d = 16;
    // The last two see enough keys for the 512-bit kernels (blocks of 128 keys or more).
    const CausalCase cases[] = {CausalCase{1, 4, 2, 37, 0},   CausalCase{1, 4, 2, 37, 13}, CausalCase{2, 3, 1, 5, 2},
                                CausalCase{1, 2, 2, 16, 0},   CausalCase{1, 2, 2, 1, 7},   CausalCase{1, 4, 2, 150, 0},
                                CausalCase{2, 2, 2, 21, 131}};
    for (const KernelSet set : quillo::asr::testing::kEveryKernelSet) {
        const quillo::asr::testing::KernelSetScope scope(set);
        for (const CausalCase &c : cases) {
            const std::int64_t keys = c.earlier + c.length;
            const Tensor q = randn({c.batch, c.heads, c.length, d});
            // As a cache holds them: a view of the first `keys` rows of a larger store.
            const Tensor k = randn({c.batch, c.kvHeads, keys + 9, d}).narrow(2, 0, keys);
            const Tensor v = randn({c.batch, c.kvHeads, keys + 9, d}).narrow(2, 0, keys);
            const std::optional<Tensor> pooled = pooledAttention(q, k, v, 0.25f, AttentionWindow{true, {}});
            const std::string where = std::to_string(c.length) + " queries after " + std::to_string(c.earlier) +
                                      ", kernel set " + std::to_string(static_cast<int>(set));
            ASSERT_TRUE(pooled) << where;
            const Tensor expected = merged(scaledDotProductAttention(q, k, v, 0.25, std::nullopt, true));
            EXPECT_TRUE(allclose(*pooled, expected, 1e-5, 1e-5)) << where;
        }
    }
}

// A prefill after kept positions computes its rows with those positions in
// the cache: each row must be bitwise what it is when every position runs in
// one call, for splits at whole blocks of eight rows (as the kept prompt
// openings are), with grouped query heads.
TEST(PooledAttention, CausalRowsAfterCachedPositionsAreBitwiseThoseOfOneCall)
{
    manual_seed(13);
    const std::int64_t heads = 4, kvHeads = 2, d = 32;
    // The longer one's later blocks see 128 keys or more, which the 512-bit kernels take.
    for (const std::int64_t length : {std::int64_t{45}, std::int64_t{170}}) {
        const Tensor q = randn({1, heads, length, d});
        const Tensor k = randn({1, kvHeads, length, d}), v = randn({1, kvHeads, length, d});
        const std::optional<Tensor> whole = pooledAttention(q, k, v, 0.125f, AttentionWindow{true, {}});
        ASSERT_TRUE(whole);
        for (const std::int64_t earlier : {std::int64_t{8}, std::int64_t{16}, std::int64_t{40}, std::int64_t{136}}) {
            if (earlier >= length)
                continue;
            const std::optional<Tensor> after =
                pooledAttention(q.narrow(2, earlier, length - earlier), k, v, 0.125f, AttentionWindow{true, {}});
            ASSERT_TRUE(after);
            EXPECT_TRUE(equal(*after, whole->narrow(1, earlier, length - earlier)))
                << earlier << " earlier of " << length;
        }
    }
}

TEST(PooledAttention, SegmentsSeeOnlyTheirOwnPositions)
{
    manual_seed(6);
    const std::int64_t d = 8;
    for (const std::vector<std::int64_t> &boundaries :
         {std::vector<std::int64_t>{0, 40}, {0, 13, 30, 40}, {0, 1, 2, 40}, {0, 20, 21}}) {
        const std::int64_t length = boundaries.back();
        const Tensor q = randn({2, 3, length, d}), k = randn({2, 3, length, d}), v = randn({2, 3, length, d});
        const std::optional<Tensor> pooled = pooledAttention(q, k, v, 1.0f, AttentionWindow{false, boundaries});
        ASSERT_TRUE(pooled) << boundaries.size();
        const Tensor expected = merged(scaledDotProductAttention(q, k, v, 1.0, segmentMask(boundaries, length)));
        EXPECT_TRUE(allclose(*pooled, expected, 1e-5, 1e-5)) << boundaries.size();
    }
}

TEST(PooledAttention, HeadsReadInTheProjectionsLayoutGiveBitwiseTheSame)
{
    // q, k and v as one projection leaves them ([B, L, H * d] viewed as
    // [B, H, L, d], each head's rows H * d floats apart) against copies laid
    // out head by head: the same products, so the same bits.
    manual_seed(8);
    const std::int64_t heads = 3, d = 16;
    for (const bool causal : {false, true}) {
        for (const std::int64_t length : {std::int64_t{1}, std::int64_t{21}, std::int64_t{40}}) {
            auto projected = [&] { return randn({2, length, heads * d}).view({2, length, heads, d}).transpose(1, 2); };
            const Tensor q = projected(), k = projected(), v = projected();
            ASSERT_FALSE(q.is_contiguous() && length > 1);
            const AttentionWindow window = causal ? AttentionWindow{true, {}}
                                                  : AttentionWindow{false, {0, (length + 1) / 2, length}};
            if (!causal && length == 1)
                continue;
            const std::optional<Tensor> strided = pooledAttention(q, k, v, 0.5f, window);
            const std::optional<Tensor> packed = pooledAttention(q.contiguous(), k.contiguous(), v.contiguous(), 0.5f, window);
            ASSERT_TRUE(strided && packed) << length;
            EXPECT_TRUE(equal(*strided, *packed)) << length << (causal ? " causal" : " segments");
        }
    }
}

// Keys and values of a half-precision cache are read as their float32
// values: the same products, so the same bits, for calls whose blocks all see
// few keys, calls whose blocks all see enough for the 512-bit kernels (with
// earlier positions in the cache), and calls with both kinds of block, on
// every kernel set.
TEST(PooledAttention, HalfKeysAndValuesGiveBitwiseTheirFloat32Values)
{
    using quillo::asr::testing::KernelSet;
    manual_seed(21);
    const std::int64_t d = 32;
    const CausalCase cases[] = {CausalCase{1, 4, 2, 37, 0}, CausalCase{1, 2, 1, 9, 20}, CausalCase{1, 4, 2, 30, 150},
                                CausalCase{1, 4, 2, 150, 0}, CausalCase{2, 2, 2, 21, 131}};
    for (const KernelSet set : quillo::asr::testing::kEveryKernelSet) {
        const quillo::asr::testing::KernelSetScope scope(set);
        for (const CausalCase &c : cases) {
            const std::int64_t keys = c.earlier + c.length;
            const Tensor q = randn({c.batch, c.heads, c.length, d});
            // As a cache holds them: a view of the first `keys` rows of a larger store.
            const Tensor k = randn({c.batch, c.kvHeads, keys + 7, d}).to(kHalf).narrow(2, 0, keys);
            const Tensor v = randn({c.batch, c.kvHeads, keys + 7, d}).to(kHalf).narrow(2, 0, keys);
            const std::optional<Tensor> half = pooledAttention(q, k, v, 0.25f, AttentionWindow{true, {}});
            const std::optional<Tensor> exact =
                pooledAttention(q, k.to(kFloat), v.to(kFloat), 0.25f, AttentionWindow{true, {}});
            const std::string where = std::to_string(c.length) + " queries after " + std::to_string(c.earlier) +
                                      ", kernel set " + std::to_string(static_cast<int>(set));
            ASSERT_TRUE(half && exact) << where;
            EXPECT_TRUE(equal(*half, *exact)) << where;
        }
    }
}

TEST(PooledAttention, LeavesOtherFormsToTheTensorPath)
{
    const Tensor q = randn({1, 2, 6, 8}), k = randn({1, 2, 6, 8}), v = randn({1, 2, 6, 8});
    const AttentionWindow causal{true, {}};
    EXPECT_FALSE(pooledAttention(q.to(kDouble), k, v, 1.0f, causal));
    EXPECT_FALSE(pooledAttention(q, k.narrow(2, 0, 5), v.narrow(2, 0, 5), 1.0f, causal)); // fewer keys than queries
    EXPECT_FALSE(pooledAttention(q, k.transpose(2, 3).contiguous().transpose(2, 3), v, 1.0f, causal)); // not rows of d floats
    EXPECT_FALSE(pooledAttention(randn({1, 3, 6, 8}), k, v, 1.0f, causal)); // 3 heads over 2
    EXPECT_FALSE(pooledAttention(q, k.to(kHalf), v, 1.0f, causal));           // keys and values of two types
    EXPECT_FALSE(pooledAttention(q.to(kHalf), k.to(kHalf), v.to(kHalf), 1.0f, causal)); // half queries
    EXPECT_FALSE(pooledAttention(q, k, v, 1.0f, AttentionWindow{false, {0, 4}}));    // segments short of the length
    EXPECT_FALSE(pooledAttention(q, k, v, 1.0f, AttentionWindow{false, {0, 3, 3, 6}})); // not rising
    EXPECT_TRUE(pooledAttention(q, k, v, 1.0f, AttentionWindow{false, {0, 3, 6}}));
}

} // namespace
