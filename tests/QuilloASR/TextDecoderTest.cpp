#include <gtest/gtest.h>

#include <cmath>

#include "ModelPackageMaker.h"
#include "quillo/asr/Decoding.h"
#include "quillo/asr/Qwen3ASRModel.h"

using namespace quillo::asr;

namespace {

std::unique_ptr<Qwen3ASRModel> tinyModel(bool tied = true, bool bias = false)
{
    Qwen3ASRConfig config = tools::tinyConfig(300);
    config.textConfig.tieWordEmbeddings = tied;
    config.textConfig.attentionBias = bias;
    manual_seed(11);
    auto model = Qwen3ASRModel::create(config);
    EXPECT_TRUE(model) << model.error().description();
    return std::move(*model);
}

void expectClose(const Tensor &a, const Tensor &b, double tolerance, const std::string &what)
{
    ASSERT_EQ(a.sizes(), b.sizes()) << what;
    const double diff = (a - b).abs().max().item<double>();
    EXPECT_LT(diff, tolerance) << what;
}

} // namespace

TEST(TextDecoder, PrefillThenOnePositionAtATimeEqualsOneFullPass)
{
    for (bool tied : {true, false}) {
        const auto model = tinyModel(tied, /*bias=*/!tied);
        const Tensor ids = randint(0, 300, {1, 14}, kLong);
        std::vector<KVCache> none;
        const Tensor full = model->forward(ids, std::nullopt, std::nullopt, std::nullopt, none); // [1, 14, 300]
        for (std::int64_t prefix : {1, 10}) {
            std::vector<KVCache> cache;
            const Tensor first = model->forward(ids.narrow(1, 0, prefix), std::nullopt, std::nullopt, std::nullopt, cache);
            expectClose(first, full.narrow(1, 0, prefix), 1e-4, "prefill of " + std::to_string(prefix));
            for (std::int64_t p = prefix; p < 14; ++p) {
                const Tensor step = model->forward(ids.narrow(1, p, 1), std::nullopt, std::nullopt, std::nullopt, cache);
                expectClose(step, full.narrow(1, p, 1), 1e-4, "position " + std::to_string(p));
            }
            EXPECT_EQ(cache.size(), 2u);
            EXPECT_EQ(cache.front().offset(), 14);
        }
        // Several positions at once after a prefill: the causal mask lines up with the cache.
        std::vector<KVCache> cache;
        model->forward(ids.narrow(1, 0, 6), std::nullopt, std::nullopt, std::nullopt, cache);
        const Tensor rest = model->forward(ids.narrow(1, 6, 8), std::nullopt, std::nullopt, std::nullopt, cache);
        expectClose(rest, full.narrow(1, 6, 8), 1e-4, "second block of eight");
    }
}

TEST(TextDecoder, StepperKeepsOnlyTheLastPrefillPositionAndMatchesTheFullPass)
{
    const auto model = tinyModel();
    const Tensor ids = randint(0, 300, {1, 9}, kLong);
    std::vector<KVCache> none;
    const Tensor full = model->forward(ids, std::nullopt, std::nullopt, std::nullopt, none);
    ModelStepper stepper(*model);
    const Tensor first = stepper.prefill(model->getInputEmbeddings().forward(ids.narrow(1, 0, 7)));
    expectClose(first, full.narrow(1, 6, 1), 1e-4, "prefill logits");
    expectClose(stepper.step(static_cast<std::int32_t>(ids[0][7].item<std::int64_t>())), full.narrow(1, 7, 1), 1e-4,
                "first step");
    expectClose(stepper.step(static_cast<std::int32_t>(ids[0][8].item<std::int64_t>())), full.narrow(1, 8, 1), 1e-4,
                "second step");
    EXPECT_EQ(stepper.positions(), 9);
}

// The attention of one layer against a plain computation: each query head
// h uses key/value head h / (heads / kvHeads); rotary pairs are (i, i + d/2).
TEST(TextDecoder, GroupedQueryAttentionMatchesAPlainComputation)
{
    TextDecoderConfig c = tools::tinyConfig(300).textConfig; // hidden 32, 4 heads, 2 kv heads, head 16
    Qwen3TextAttention attention(c);
    ParameterSlots slots;
    attention.collect("a", slots);
    manual_seed(3);
    for (auto &[name, slot] : slots)
        slot.tensor->normal_(0, 0.3);
    const std::int64_t length = 6, d = c.headDim, half = d / 2;
    const Tensor x = randn({1, length, c.hiddenSize});
    KVCache cache;
    const RotaryEmbedding rope(d, c.ropeTheta);
    const Tensor out = attention.forward(x, true, &cache, rope.tables(0, length));

    auto rms = [&](const Tensor &v, const Tensor &w) {
        return v / sqrt(v.pow(2).mean(-1, true) + c.rmsNormEps) * w;
    };
    auto rotate = [&](const Tensor &v) { // v [L, d]
        Tensor r = v.clone();
        for (std::int64_t p = 0; p < length; ++p)
            for (std::int64_t i = 0; i < half; ++i) {
                const double angle = static_cast<double>(p) * std::pow(static_cast<double>(c.ropeTheta), -2.0 * i / d);
                const double a = v[p][i].item<double>(), b = v[p][i + half].item<double>();
                r[p][i].fill_(a * std::cos(angle) - b * std::sin(angle));
                r[p][i + half].fill_(b * std::cos(angle) + a * std::sin(angle));
            }
        return r;
    };
    const Tensor q = matmul(x[0], attention.qProj.weight.t()).view({length, 4, d});
    const Tensor k = matmul(x[0], attention.kProj.weight.t()).view({length, 2, d});
    const Tensor v = matmul(x[0], attention.vProj.weight.t()).view({length, 2, d});
    std::vector<Tensor> heads;
    for (std::int64_t h = 0; h < 4; ++h) {
        const std::int64_t kv = h / 2;
        const Tensor qh = rotate(rms(q.select(1, h), attention.qNorm.weight));
        const Tensor kh = rotate(rms(k.select(1, kv), attention.kNorm.weight));
        Tensor scores = matmul(qh, kh.t()) / std::sqrt(static_cast<double>(d));
        scores = scores.masked_fill(ones({length, length}, kBool).triu(1), -INFINITY);
        heads.push_back(matmul(softmax(scores, -1), v.select(1, kv)));
    }
    const Tensor expected = matmul(cat(heads, -1), attention.oProj.weight.t());
    expectClose(out[0], expected, 1e-4, "attention");
    EXPECT_EQ(cache.offset(), length);
}

TEST(TextDecoder, RotaryTablesStartAtTheOffset)
{
    const RotaryEmbedding rope(16, 1000000.0);
    const auto whole = rope.tables(0, 11);
    const auto last = rope.tables(10, 1);
    expectClose(last.cos, whole.cos.narrow(0, 10, 1), 1e-6, "cos");
    expectClose(last.sin, whole.sin.narrow(0, 10, 1), 1e-6, "sin");
    // Position 0 leaves vectors unchanged.
    const Tensor x = randn({1, 2, 1, 16});
    expectClose(RotaryEmbedding::apply(x, rope.tables(0, 1)), x, 1e-7, "position zero");
}

TEST(TextDecoder, CacheGrowsPastItsStorageStepAndKeepsEveryPosition)
{
    KVCache cache;
    std::vector<Tensor> keys, values;
    Tensor k, v;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(randn({1, 2, 1, 4}));
        values.push_back(randn({1, 2, 1, 4}));
        std::tie(k, v) = cache.update(keys.back(), values.back());
    }
    EXPECT_EQ(cache.offset(), 300);
    EXPECT_TRUE(equal(k, cat(keys, 2)));
    EXPECT_TRUE(equal(v, cat(values, 2)));
}

// Several positions a call, as a prefill appends them: keys and values read
// in the projections' layout (each head's rows heads * d floats apart), two
// items of a batch, a copy of the cache taken between calls, and a call that
// crosses the storage step. Every position must be kept as given.
TEST(TextDecoder, CacheKeepsEveryPositionOfSeveralAtATime)
{
    const std::int64_t heads = 3, d = 8;
    KVCache cache;
    std::vector<Tensor> keys, values;
    Tensor k, v;
    for (const std::int64_t length : {std::int64_t{5}, std::int64_t{1}, std::int64_t{40}, std::int64_t{230}}) {
        auto projected = [&] { return randn({2, length, heads * d}).view({2, length, heads, d}).transpose(1, 2); };
        keys.push_back(projected());
        values.push_back(projected());
        if (length == 40)
            cache = cache.copied();
        std::tie(k, v) = cache.update(keys.back(), values.back());
    }
    EXPECT_EQ(cache.offset(), 276);
    EXPECT_TRUE(equal(k, cat(keys, 2)));
    EXPECT_TRUE(equal(v, cat(values, 2)));
}

TEST(TextDecoder, ProjectionShapesFollowHeadDimAndBias)
{
    TextDecoderConfig c = tools::tinyConfig(300).textConfig;
    c.hiddenSize = 2048;
    c.numAttentionHeads = 16;
    c.numKeyValueHeads = 8;
    c.headDim = 128;
    for (bool bias : {false, true}) {
        c.attentionBias = bias;
        Qwen3TextAttention attention(c);
        ParameterSlots slots;
        attention.collect("a", slots);
        EXPECT_EQ(slots.at("a.q_proj.weight").shape, (std::vector<std::int64_t>{2048, 2048}));
        EXPECT_EQ(slots.at("a.k_proj.weight").shape, (std::vector<std::int64_t>{1024, 2048}));
        EXPECT_EQ(slots.at("a.v_proj.weight").shape, (std::vector<std::int64_t>{1024, 2048}));
        EXPECT_EQ(slots.at("a.o_proj.weight").shape, (std::vector<std::int64_t>{2048, 2048}));
        EXPECT_EQ(slots.at("a.q_norm.weight").shape, (std::vector<std::int64_t>{128}));
        for (const char *p : {"a.q_proj.bias", "a.k_proj.bias", "a.v_proj.bias", "a.o_proj.bias"})
            EXPECT_EQ(slots.count(p), bias ? 1u : 0u) << p;
    }
}

TEST(TextDecoder, MissingInputIsAnError)
{
    const auto model = tinyModel();
    std::vector<KVCache> cache;
    EXPECT_THROW(model->model().forward(std::nullopt, std::nullopt, cache), TensorError);
}

// Room reserved ahead keeps the positions stored, and appending up to it
// writes where the reserved storage is, with nothing moved; an empty cache
// reserves nothing (its shape comes with the first positions).
TEST(KVCache, RoomReservedAheadKeepsWhatItHoldsAndAppendsInPlace)
{
    KVCache cache;
    cache.reserve(1000);
    EXPECT_EQ(cache.offset(), 0);
    EXPECT_TRUE(cache.canAppendPosition(2, 4));

    manual_seed(3);
    const Tensor k = randn({1, 2, 3, 4}), v = randn({1, 2, 3, 4});
    const auto [keys, values] = cache.update(k, v);
    EXPECT_TRUE(equal(keys, k) && equal(values, v));
    cache.reserve(600); // past the first step of room
    const KVCache::Storage reserved = cache.reservePositions(2, 4, 0);
    const auto [kept, keptValues] = cache.commitPositions(0);
    EXPECT_TRUE(equal(kept, k) && equal(keptValues, v));
    const KVCache::Storage appended = cache.reservePositions(2, 4, 597);
    EXPECT_EQ(appended.keys, reserved.keys);
    EXPECT_EQ(appended.values, reserved.values);
    EXPECT_GE(appended.headStride, 600 * 4);
    cache.reserve(10); // never less room
    EXPECT_EQ(cache.reservePositions(2, 4, 0).keys, reserved.keys);
}

// A half-precision cache keeps each value rounded to the nearest half (the
// largest finite half past its range) through both ways in: the tensor path's
// update, which reads them back as float32, and the raw storage the fast
// paths write; a copy keeps the element type and the values.
TEST(KVCache, HalfPrecisionKeepsRoundedValuesOnEveryPath)
{
    manual_seed(7);
    const std::int64_t heads = 2, d = 8;
    auto rounded = [](const Tensor &t) { return t.clamp(-65504.0, 65504.0).to(kHalf).to(kFloat); };
    KVCache cache(kHalf);
    EXPECT_EQ(cache.element(), kHalf);
    // In the projections' layout, with values past the half range.
    Tensor k = (randn({1, 3, heads * d}) * 3).view({1, 3, heads, d}).transpose(1, 2);
    const Tensor v = randn({1, heads, 3, d}) * 1e5;
    auto [keys, values] = cache.update(k, v);
    ASSERT_EQ(keys.scalar_type(), kFloat);
    EXPECT_TRUE(equal(keys, rounded(k)));
    EXPECT_TRUE(equal(values, rounded(v)));
    EXPECT_EQ(values.abs().max().item<double>(), 65504.0);

    ASSERT_TRUE(cache.canAppendPosition(heads, d));
    const KVCache::Storage storage = cache.appendPosition(heads, d);
    EXPECT_TRUE(storage.half);
    const Tensor key = randn({heads, d}), value = randn({heads, d});
    for (std::int64_t h = 0; h < heads; ++h) {
        storage.writeKey(h, 3, d, key.data_ptr<float>() + h * d);
        storage.writeValue(h, 3, d, value.data_ptr<float>() + h * d);
    }
    const KVCache copy = cache.copied();
    EXPECT_EQ(copy.element(), kHalf);
    const auto [stored, storedValues] = cache.commitPositions(0);
    ASSERT_EQ(stored.scalar_type(), kHalf);
    EXPECT_TRUE(equal(stored.to(kFloat), cat({rounded(k), rounded(key).view({1, heads, 1, d})}, 2)));
    EXPECT_TRUE(equal(storedValues.to(kFloat), cat({rounded(v), rounded(value).view({1, heads, 1, d})}, 2)));
    KVCache again = copy;
    const auto [copied, copiedValues] = again.commitPositions(0);
    EXPECT_TRUE(equal(copied, stored) && equal(copiedValues, storedValues));
    // A float32 cache keeps what it is given.
    KVCache exact;
    EXPECT_EQ(exact.element(), kFloat);
    EXPECT_TRUE(equal(exact.update(k, v).second, v));
}
