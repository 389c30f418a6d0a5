/*
 * Runs a transformer decoder over token ids or ready embeddings, keeping the keys and values of
 * earlier positions in one cache per layer so that a later call continues where the last one
 * stopped. The model takes one rotary table at the cache's offset, sends the hidden state through
 * the layers in order and normalises the result. Attention and MLP receive their norm and residual
 * as arguments, so the workers of a matrix product can do the small steps around it on the block
 * they hold. Checks guard these fused paths, and input they do not take goes through separate
 * steps. Fused attention reserves cache space, lets the workers fill it, and then commits it.
 */
#include "quillo/asr/TextDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quillo/asr/Attention.h"
#include "quillo/asr/OnePositionStep.h"
#include "quillo/asr/PrefillProfile.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

// The guard in front of code that walks data_ptr<float>() with a flat index, which needs both the
// type and the contiguity.
bool floats(const Tensor &t)
{
    return t.defined() && t.scalar_type() == kFloat && t.is_contiguous();
}

// Declared ahead because rotationTakes calls it; the fused attention path also uses it directly,
// before there is a tensor to check.
bool rotationFits(std::int64_t length, std::int64_t heads, const RMSNorm &norm, const RotaryEmbedding::Tables &t);

// Whether normAndRotateInPlace takes x [B, L, heads * d] with this norm and these tables.
bool rotationTakes(const Tensor &x, std::int64_t heads, const RMSNorm &norm, const RotaryEmbedding::Tables &t)
{
    return floats(x) && x.dim() == 3 && x.size(2) == heads * norm.dims() && rotationFits(x.size(1), heads, norm, t);
}

// Whether the per-head norm and rotation take positions of heads * d
// values with this norm and tables of `length` positions.
bool rotationFits(std::int64_t length, std::int64_t heads, const RMSNorm &norm, const RotaryEmbedding::Tables &t)
{
    const std::int64_t d = norm.dims();
    // d must be even because the rotation pairs value i with value i + d / 2. The tables need one
    // row per position of this call, not per cached position.
    return heads > 0 && d > 0 && d % 2 == 0 && floats(norm.weight) && norm.weight.numel() == d && floats(t.cos) &&
           floats(t.sin) && t.cos.dim() == 2 && t.cos.size(0) == length && t.cos.size(1) == d &&
           t.sin.sizes() == t.cos.sizes();
}

// One head (d values) normalised and rotated in place by the angles c and s.
void normAndRotateHead(float *head, const float *weight, std::int64_t d, float eps, const float *c, const float *s)
{
    const std::int64_t half = d / 2;
    // The norm comes before the rotation, and it reads and writes the same head.
    kernels::rmsNorm(head, weight, d, eps, head);
    for (std::int64_t i = 0; i < half; ++i) {
        // Both values of the pair are read before either is overwritten. With d = 4 the pairs are
        // (0, 2) and (1, 3), turned as (a cos - b sin, b cos + a sin), which is what
        // RotaryEmbedding::apply computes on whole tensors.
        const float a = head[i], b = head[i + half];
        head[i] = a * c[i] - b * s[i];
        head[i + half] = b * c[i + half] + a * s[i + half];
    }
}

// The per-head norm and the rotation of every head of x [B, L, heads * d] in
// place, position by position over the pool (what rotationTakes accepts).
void normAndRotateInPlace(Tensor &x, std::int64_t heads, const RMSNorm &norm, const RotaryEmbedding::Tables &t)
{
    const std::int64_t d = norm.dims();
    const std::int64_t length = x.size(1);
    float *values = x.data_ptr<float>();
    const float *weight = norm.weight.data_ptr<float>(), *cos = t.cos.data_ptr<float>(), *sin = t.sin.data_ptr<float>();
    // One task per position of each batch entry, so no two tasks touch the same values.
    WorkerPool::shared().run(x.size(0) * length, [&](std::int64_t row) {
        // Batch entries share the tables: with length 10, row 23 is position 3 of entry 2 and
        // takes table row 3.
        const float *c = cos + row % length * d, *s = sin + row % length * d;
        for (std::int64_t h = 0; h < heads; ++h)
            normAndRotateHead(values + (row * heads + h) * d, weight, d, norm.eps(), c, s);
    });
    recordPrefillJob(PrefillJob::Between);
}

// The elements gatedActivation's kernel takes a vector at a time; its
// chunks start at multiples of it.
constexpr std::int64_t kActivationStep = 8;

// silu(gate) * up into gate, over the pool when both are contiguous float32.
Tensor gatedActivation(Tensor gate, const Tensor &up)
{
    // Other types, layouts or broadcasting shapes take the plain tensor operations, which leave
    // gate as it was.
    if (!floats(gate) || !floats(up) || gate.sizes() != up.sizes())
        return silu(gate) * up;
    // A multiple of kActivationStep (2048 times 8), so each chunk starts on a whole vector.
    constexpr std::int64_t kChunk = 16384;
    const std::int64_t n = gate.numel();
    float *g = gate.data_ptr<float>();
    const float *u = up.data_ptr<float>();
    // Rounding up gives the remainder its own task: 40000 elements make 3 tasks, the last with
    // 7232.
    WorkerPool::shared().run((n + kChunk - 1) / kChunk, [&](std::int64_t task) {
        const std::int64_t begin = task * kChunk;
        kernels::siluProduct(g + begin, u + begin, std::min(kChunk, n - begin));
    });
    recordPrefillJob(PrefillJob::Between);
    return gate;
}

// a + b into b, over the pool when both are contiguous float32 of one shape
// (b a layer block's fresh result, which nothing else holds).
Tensor residualSum(const Tensor &a, Tensor b)
{
    // The fallback makes a new tensor; the path below overwrites b, so the caller must not need
    // b's old values.
    if (!floats(a) || !floats(b) || a.sizes() != b.sizes())
        return a + b;
    constexpr std::int64_t kChunk = 16384;
    const std::int64_t n = b.numel();
    const float *x = a.data_ptr<float>();
    float *y = b.data_ptr<float>();
    WorkerPool::shared().run((n + kChunk - 1) / kChunk, [&](std::int64_t task) {
        // The elements are independent, so the chunks may run in any order and end anywhere.
        const std::int64_t begin = task * kChunk, end = std::min(n, begin + kChunk);
        for (std::int64_t i = begin; i < end; ++i)
            y[i] = x[i] + y[i];
    });
    recordPrefillJob(PrefillJob::Between);
    return b;
}

// Element `at` on of float32 (or, half, half-precision) storage from `dims` floats.
void writeRow(void *base, bool half, std::int64_t at, std::int64_t dims, const float *row)
{
    // The offset counts elements, not bytes, so base is cast to the element type before it is
    // added.
    if (half)
        kernels::toHalves(row, dims, static_cast<std::uint16_t *>(base) + at);
    else
        std::memcpy(static_cast<float *>(base) + at, row, static_cast<std::size_t>(dims) * sizeof(float));
}

// Positions [offset, offset + source's) of a cache [B, H, capacity, d] from
// source [B, H, L, d], head by head over the pool when the source is float32
// with contiguous rows and the cache contiguous float32 or half precision.
void storePositions(Tensor &cache, std::int64_t offset, const Tensor &source)
{
    const std::int64_t length = source.size(2);
    const bool half = cache.defined() && cache.scalar_type() == kHalf && cache.is_contiguous();
    // The source may be a transposed view: only its rows must be contiguous, as its other strides
    // are applied below. What does not fit goes through copy_.
    if ((!floats(cache) && !half) || source.scalar_type() != kFloat || source.dim() != 4 || source.stride(3) != 1 ||
        source.size(0) != cache.size(0) || source.size(1) != cache.size(1) || source.size(3) != cache.size(3)) {
        // The cache must already have room for offset + length positions; update grows it first.
        cache.narrow(2, offset, length).copy_(source);
        return;
    }
    const std::int64_t heads = cache.size(1), capacity = cache.size(2), d = cache.size(3);
    const float *from = source.data_ptr<float>();
    void *to = cache.data_ptr();
    WorkerPool::shared().run(cache.size(0) * heads, [&](std::int64_t task) {
        // Tasks number the heads across the batch: with 8 heads, task 19 is head 3 of entry 2.
        const std::int64_t b = task / heads, h = task % heads;
        const float *row = from + b * source.stride(0) + h * source.stride(1);
        // A head's run in the cache spans the whole capacity, not just the filled positions, so
        // the capacity is the factor here.
        const std::int64_t at = ((b * heads + h) * capacity + offset) * d;
        for (std::int64_t i = 0; i < length; ++i)
            writeRow(to, half, at + i * d, d, row + i * source.stride(2));
    });
    recordPrefillJob(PrefillJob::Between);
}

// Whether a product's output [..., rows] of x's positions can take the
// residual's additions in its blocks: contiguous float32 of that shape.
bool residualFits(const Tensor *residual, const Tensor &x, std::int64_t rows)
{
    // The last size is compared with the product's rows, not with x, because the layer may change
    // the width. The other sizes must equal x's.
    if (!residual || !floats(*residual) || residual->dim() != x.dim() || residual->size(-1) != rows)
        return false;
    for (std::int64_t d = 0; d + 1 < x.dim(); ++d)
        if (residual->size(d) != x.size(d))
            return false;
    return true;
}

// The step that adds the residual into each block of a product's output
// (rows floats per position), as residualSum adds it.
BlockProductSteps residualSteps(const Tensor &residual, std::int64_t rows)
{
    BlockProductSteps steps;
    // The step keeps a raw pointer, so the residual must outlive the product that runs it.
    const float *add = residual.data_ptr<float>();
    // A block is the values [begin, end) of positions [first, last). The offsets are the same in
    // output and residual, as both hold rows floats per position.
    steps.blockDone = [add, rows](const std::vector<float *> &outputs, std::size_t, std::int64_t begin, std::int64_t end,
                                  std::int64_t first, std::int64_t last) {
        // (y + x is x + y to the bit.)
        for (std::int64_t p = first; p < last; ++p)
            kernels::addInto(outputs.front() + p * rows + begin, add + p * rows + begin, end - begin);
    };
    return steps;
}

// Whether the products' workers can normalise x's positions as
// RMSNorm::forward does (its vector path).
bool normFits(const RMSNorm *norm, const Tensor &x)
{
    // The step reads raw floats and has no fallback of its own, so the type, the layout and the
    // weight's size are settled here, before a product starts.
    return norm && floats(x) && x.size(-1) == norm->dims() && norm->dims() > 0 && floats(norm->weight) &&
           norm->weight.numel() == norm->dims();
}

// x normalised by the norm when given.
Tensor normalised(const RMSNorm *norm, const Tensor &x)
{
    if (!norm)
        return x;
    const PrefillStageTimer timer(PrefillStage::Norms);
    return norm->forward(x);
}

// The step that normalises the input's positions as RMSNorm::forward does.
void addNormStep(BlockProductSteps &steps, const RMSNorm &norm)
{
    // Only the weight's pointer is kept, so the norm must outlive the steps.
    const float *w = norm.weight.data_ptr<float>();
    const std::int64_t d = norm.dims();
    const float eps = norm.eps();
    steps.input = [w, d, eps](const float *x, float *into, std::int64_t first, std::int64_t last) {
        // Position r of x goes to position r of into, so x itself stays unnormalised and can still
        // serve as the residual or for a fallback.
        for (std::int64_t r = first; r < last; ++r)
            kernels::rmsNorm(x + r * d, w, d, eps, into + r * d);
    };
}

// The product of x with one layer plus the residual when given, the residual
// added by the product's workers where they can.
Tensor productPlusResidual(const Linear &layer, const Tensor &x, const Tensor *residual)
{
    // When forwardBlocks gives a result, the residual is already in it, so it is returned at once
    // and not added again below.
    if (residualFits(residual, x, layer.outputs()))
        if (std::optional<std::vector<Tensor>> out = forwardBlocks(x, {&layer}, residualSteps(*residual, layer.outputs())))
            return std::move(out->front());
    Tensor y = layer.forward(x);
    if (!residual)
        return y;
    const PrefillStageTimer timer(PrefillStage::Residual);
    // y is a fresh result that is moved in, which lets residualSum write into it.
    return residualSum(*residual, std::move(y));
}

} // namespace

// KVCache ----------------------------------------------------------------------

std::pair<Tensor, Tensor> KVCache::update(const Tensor &k, const Tensor &v)
{
    // Appends the positions of k and v, both [B, H, L, d], and returns everything cached so far,
    // including them.
    const std::int64_t length = k.size(2);
    const std::int64_t needed = m_offset + length;
    // The tensors start with room for 0 positions, so the heads and sizes are fixed here and grow
    // does the allocating. Without half precision the type follows the input.
    if (!m_keys.defined()) {
        const bool half = m_element == kHalf;
        m_keys = empty({k.size(0), k.size(1), 0, k.size(3)}, half ? kHalf : k.scalar_type());
        m_values = empty({v.size(0), v.size(1), 0, v.size(3)}, half ? kHalf : v.scalar_type());
    }
    // Must come before the stores, which write in place from m_offset on.
    grow(needed);
    storePositions(m_keys, m_offset, k);
    storePositions(m_values, m_offset, v);
    m_offset = needed;
    Tensor keys = m_keys.narrow(2, 0, m_offset), values = m_values.narrow(2, 0, m_offset);
    // A half-precision cache is converted in full on each call, so its result is a copy; a float32
    // cache returns views of its own storage.
    if (keys.scalar_type() == kHalf)
        return {keys.to(kFloat), values.to(kFloat)};
    return {keys, values};
}

// Makes a cache that can be continued without touching this one. Only the filled positions are
// copied, and the capacity is cut to the steps they need, with at least one step.
KVCache KVCache::copied() const
{
    KVCache out(m_element);
    if (!m_keys.defined())
        return out;
    const std::int64_t capacity = std::max<std::int64_t>(kStep, (m_offset + kStep - 1) / kStep * kStep);
    out.m_keys = empty({m_keys.size(0), m_keys.size(1), capacity, m_keys.size(3)}, m_keys.scalar_type());
    out.m_values = empty({m_values.size(0), m_values.size(1), capacity, m_values.size(3)}, m_values.scalar_type());
    if (m_offset > 0) {
        out.m_keys.narrow(2, 0, m_offset).copy_(m_keys.narrow(2, 0, m_offset));
        out.m_values.narrow(2, 0, m_offset).copy_(m_values.narrow(2, 0, m_offset));
    }
    out.m_offset = m_offset;
    return out;
}

void KVCache::Storage::writeKey(std::int64_t h, std::int64_t p, std::int64_t dims, const float *row) const
{
    // Addresses by head and position without a batch index, which is why canAppendPosition insists
    // on a batch of one. Different heads or positions do not overlap, so workers can write at the
    // same time.
    writeRow(keys, half, h * headStride + p * dims, dims, row);
}

void KVCache::Storage::writeValue(std::int64_t h, std::int64_t p, std::int64_t dims, const float *row) const
{
    writeRow(values, half, h * headStride + p * dims, dims, row);
}

bool KVCache::canAppendPosition(std::int64_t kvHeads, std::int64_t dims) const
{
    // An unused cache takes any shape, since reservePositions creates its tensors to fit.
    if (!m_keys.defined())
        return true;
    const ScalarType type = m_keys.scalar_type();
    // Storage addresses the tensors by plain arithmetic with one stride and one type for both, so
    // keys and values must agree in all of this.
    return (type == kFloat || type == kHalf) && m_values.scalar_type() == type && m_keys.is_contiguous() &&
           m_values.is_contiguous() && m_keys.size(0) == 1 && m_keys.size(1) == kvHeads && m_keys.size(3) == dims &&
           m_values.sizes() == m_keys.sizes();
}

KVCache::Storage KVCache::appendPosition(std::int64_t kvHeads, std::int64_t dims)
{
    const Storage storage = reservePositions(kvHeads, dims, 1);
    // The offset moves before the row is written: the caller has to fill position offset() - 1
    // through the returned Storage before the cache is read.
    m_offset += 1;
    return storage;
}

// Makes room for length more positions and hands out raw pointers, leaving the offset alone: the
// new positions count once commitPositions is called. The pointers refer to the current tensors,
// so a later growth leaves them behind.
KVCache::Storage KVCache::reservePositions(std::int64_t kvHeads, std::int64_t dims, std::int64_t length)
{
    const std::int64_t needed = m_offset + length;
    if (!m_keys.defined()) {
        m_keys = empty({1, kvHeads, 0, dims}, m_element);
        m_values = empty({1, kvHeads, 0, dims}, m_element);
    }
    grow(needed);
    const bool half = m_keys.scalar_type() == kHalf;
    // The distance between heads is the capacity times dims, so it has to be taken after grow.
    return {m_keys.data_ptr(), m_values.data_ptr(), m_keys.size(2) * dims, half};
}

void KVCache::reserve(std::int64_t positions)
{
    // Before the first store the heads and dims are unknown, so there is nothing to allocate and
    // the call has no effect.
    if (m_keys.defined())
        grow(positions);
}

// Replaces both tensors by larger ones when needed positions do not fit; it does not shrink them
// or move the offset.
void KVCache::grow(std::int64_t needed)
{
    if (needed <= m_keys.size(2))
        return;
    // Rounds up to whole steps, so that appending one position at a time does not reallocate each
    // time. If kStep were 4, 5 positions would get room for 8.
    const std::int64_t capacity = (needed + kStep - 1) / kStep * kStep;
    Tensor keys = empty({m_keys.size(0), m_keys.size(1), capacity, m_keys.size(3)}, m_keys.scalar_type());
    Tensor values = empty({m_values.size(0), m_values.size(1), capacity, m_values.size(3)}, m_values.scalar_type());
    // Only filled positions are carried over; the rest is uninitialised until it is written.
    // Positions that were reserved but not committed are lost here.
    if (m_offset > 0) {
        keys.narrow(2, 0, m_offset).copy_(m_keys.narrow(2, 0, m_offset));
        values.narrow(2, 0, m_offset).copy_(m_values.narrow(2, 0, m_offset));
    }
    m_keys = std::move(keys);
    m_values = std::move(values);
}

// Counts positions already written through reservePositions's Storage. Unlike update it returns
// views in the cache's own type, so they may be half precision.
std::pair<Tensor, Tensor> KVCache::commitPositions(std::int64_t length)
{
    m_offset += length;
    return {m_keys.narrow(2, 0, m_offset), m_values.narrow(2, 0, m_offset)};
}

// RotaryEmbedding --------------------------------------------------------------

RotaryEmbedding::RotaryEmbedding(std::int64_t dims, double base) : m_dims(dims)
{
    m_invFrequencies = empty({dims / 2}, kFloat);
    float *f = m_invFrequencies.data_ptr<float>();
    // Frequency i is base^(-2i / dims), worked out in double: dims 4 and base 10000 give 1 and
    // 0.01.
    for (std::int64_t i = 0; i < dims / 2; ++i)
        f[i] = static_cast<float>(std::pow(base, -2.0 * static_cast<double>(i) / static_cast<double>(dims)));
}

// The rows are absolute positions starting at offset, so a continued sequence gets the angles it
// would have had in a single pass.
RotaryEmbedding::Tables RotaryEmbedding::tables(std::int64_t offset, std::int64_t length) const
{
    const Tensor positions = arange(offset, offset + length, kFloat);
    const Tensor angles = outer(positions, m_invFrequencies); // [L, dims / 2]
    // The angles are repeated so that both values of a pair, i and i + dims / 2, find theirs at
    // their own index.
    const Tensor full = cat({angles, angles}, -1);            // [L, dims]
    return {full.cos(), full.sin()};
}

// The same angles for a single position, without building tensors. It writes dims / 2 values to
// each array, not the doubled row that tables gives.
void RotaryEmbedding::angles(std::int64_t position, float *cos, float *sin) const
{
    const float *f = m_invFrequencies.data_ptr<float>();
    const auto p = static_cast<float>(position);
    for (std::int64_t i = 0; i < m_dims / 2; ++i) {
        const float angle = p * f[i];
        cos[i] = std::cos(angle);
        sin[i] = std::sin(angle);
    }
}

Tensor RotaryEmbedding::apply(const Tensor &x, const Tables &t)
{
    const std::int64_t half = x.size(-1) / 2;
    // Builds the partner of each value: (a, b, c, d) becomes (-c, -d, a, b), so the first result
    // is a cos - c sin and the third c cos + a sin. The [L, d] tables broadcast over batch and
    // heads.
    const Tensor rotated = cat({-x.narrow(-1, half, half), x.narrow(-1, 0, half)}, -1);
    return x * t.cos + rotated * t.sin;
}

// Keys and values may have fewer heads than the queries, hence their narrower projections. The
// norms work on one head's values, not on the hidden size. The scale is 1 / sqrt(headDim), so
// 0.125 for 64.
Qwen3TextAttention::Qwen3TextAttention(const TextDecoderConfig &c)
    : nHeads(c.numAttentionHeads), nKVHeads(c.numKeyValueHeads), headDim(c.headDim),
      scale(static_cast<float>(std::pow(static_cast<double>(c.headDim), -0.5))),
      qProj(c.hiddenSize, c.numAttentionHeads * c.headDim, c.attentionBias),
      kProj(c.hiddenSize, c.numKeyValueHeads * c.headDim, c.attentionBias),
      vProj(c.hiddenSize, c.numKeyValueHeads * c.headDim, c.attentionBias),
      oProj(c.numAttentionHeads * c.headDim, c.hiddenSize, c.attentionBias), qNorm(c.headDim, c.rmsNormEps),
      kNorm(c.headDim, c.rmsNormEps)
{
}

// Normalises the input when a norm is given, attends, projects, and adds the residual when given,
// so the caller must not add it again.
Tensor Qwen3TextAttention::forward(const Tensor &input, bool causal, KVCache *cache,
                                       const RotaryEmbedding::Tables &rope, const Tensor *residual,
                                       const RMSNorm *norm) const
{
    checkTensor(input.dim() == 3, "the attention expects [batch, positions, hidden]");
    const std::int64_t batch = input.size(0), length = input.size(1);
    // An empty result leaves the cache's offset where it was, so the steps below can start over
    // from the input.
    if (std::optional<Tensor> out = forwardStepsInProducts(input, causal, cache, rope, residual, norm))
        return *out;
    const Tensor x = normalised(norm, input);
    std::vector<Tensor> qkv;
    {
        const PrefillStageTimer timer(PrefillStage::QueryKeyValue);
        qkv = forwardShared(x, {&qProj, &kProj, &vProj});
    }
    // Queries and keys are handled alike: unless both fit, neither is touched here, and both are
    // rotated as tensors further down.
    const bool rotated = rotationTakes(qkv[0], nHeads, qNorm, rope) && rotationTakes(qkv[1], nKVHeads, kNorm, rope);
    if (rotated) {
        const PrefillStageTimer timer(PrefillStage::NormRotate);
        normAndRotateInPlace(qkv[0], nHeads, qNorm, rope);
        normAndRotateInPlace(qkv[1], nKVHeads, kNorm, rope);
    }
    // Splits the last dimension into heads and brings them forward: [B, L, H * d] becomes [B, H,
    // L, d].
    Tensor q = qkv[0].view({batch, length, nHeads, headDim}).transpose(1, 2);
    Tensor k = qkv[1].view({batch, length, nKVHeads, headDim}).transpose(1, 2);
    Tensor v = qkv[2].view({batch, length, nKVHeads, headDim}).transpose(1, 2);
    if (!rotated) {
        q = RotaryEmbedding::apply(qNorm.forward(q), rope);
        k = RotaryEmbedding::apply(kNorm.forward(k), rope);
    }
    // Keys go into the cache after their rotation. Cached keys therefore already carry their own
    // positions and are not rotated again in later calls.
    if (cache) {
        const PrefillStageTimer timer(PrefillStage::CacheAppend);
        std::tie(k, v) = cache->update(k, v);
    }
    std::optional<Tensor> merged;
    {
        const PrefillStageTimer timer(PrefillStage::Attention);
        // An empty result means that the pool did not take these operands; the general attention
        // below does the work then.
        merged = pooledAttention(q, k, v, scale, AttentionWindow{causal, {}});
    }
    if (merged) {
        const PrefillStageTimer timer(PrefillStage::Output);
        return productPlusResidual(oProj, *merged, residual);
    }
    const Tensor out = scaledDotProductAttention(q.contiguous(), k, v, scale, std::nullopt, causal);
    // Brings the heads back behind the positions and joins them, the layout oProj takes.
    return productPlusResidual(oProj, out.transpose(1, 2).reshape({batch, length, nHeads * headDim}), residual);
}

// Attention with the norm, rotation and cache writes done inside the query, key and value
// products. Returns nothing, with the offset unmoved, when the input does not fit.
std::optional<Tensor> Qwen3TextAttention::forwardStepsInProducts(const Tensor &x, bool causal, KVCache *cache,
                                                                const RotaryEmbedding::Tables &rope,
                                                                const Tensor *residual, const RMSNorm *norm) const
{
    const std::int64_t length = x.size(1), d = headDim;
    // Everything the workers rely on is checked before anything is reserved: one batch entry, a
    // cache that takes raw writes, tables for exactly these positions, and outputs of whole heads.
    if (x.size(0) != 1 || (norm && !normFits(norm, x)) || !cache || !cache->canAppendPosition(nKVHeads, d) || qNorm.dims() != d || kNorm.dims() != d ||
        !rotationFits(length, nHeads, qNorm, rope) || !rotationFits(length, nKVHeads, kNorm, rope) ||
        qProj.outputs() != nHeads * d || kProj.outputs() != nKVHeads * d || vProj.outputs() != nKVHeads * d)
        return std::nullopt;
    std::optional<std::vector<Tensor>> qkv;
    {
        const PrefillStageTimer timer(PrefillStage::QueryKeyValue);
        // Each block of rows is whole heads: the workers that wrote a block
        // normalise and rotate its query and key heads and write its keys
        // and values into the cache.
        const std::int64_t offset = cache->offset();
        // Must come before the product, as its workers write through these pointers. The cache's
        // offset stays put, so the rows are addressed from the offset read above.
        const KVCache::Storage store = cache->reservePositions(nKVHeads, d, length);
        const float *cos = rope.cos.data_ptr<float>(), *sin = rope.sin.data_ptr<float>();
        const float *qWeight = qNorm.weight.data_ptr<float>(), *kWeight = kNorm.weight.data_ptr<float>();
        const float qEps = qNorm.eps(), kEps = kNorm.eps();
        const std::int64_t qRows = nHeads * d, kvRows = nKVHeads * d;
        BlockProductSteps steps;
        if (norm)
            addNormStep(steps, *norm);
        // Keeps a head from being cut between two blocks, since its norm needs all d values at
        // once.
        steps.rowMultiple = d;
        // The lambda holds references to locals of this block, so the steps must not be used after
        // it.
        steps.blockDone = [&](const std::vector<float *> &outputs, std::size_t matrix, std::int64_t begin,
                              std::int64_t end, std::int64_t first, std::int64_t last) {
            // The matrix number follows the order of the list given to forwardBlocks: 0 query, 1
            // key, 2 value.
            const std::int64_t rows = matrix == 0 ? qRows : kvRows;
            for (std::int64_t p = first; p < last; ++p) {
                float *row = outputs[matrix] + p * rows;
                // With d = 64, the block [128, 256) covers heads 2 and 3.
                for (std::int64_t h = begin / d; h < end / d; ++h) {
                    float *head = row + h * d;
                    // Queries are needed for this call only and are not cached.
                    if (matrix == 0) {
                        normAndRotateHead(head, qWeight, d, qEps, cos + p * d, sin + p * d);
                        continue;
                    }
                    if (matrix == 1) {
                        // Normalised and rotated first, then stored, so the cache holds finished
                        // keys. Values are stored as the product gives them.
                        normAndRotateHead(head, kWeight, d, kEps, cos + p * d, sin + p * d);
                        store.writeKey(h, offset + p, d, head);
                    } else {
                        store.writeValue(h, offset + p, d, head);
                    }
                }
            }
        };
        qkv = forwardBlocks(x, {&qProj, &kProj, &vProj}, steps);
    }
    // The reserved space was not committed, so forward's own path writes the same positions again.
    if (!qkv)
        return std::nullopt;
    // Only now do the new positions count; the attention needs them together with the earlier
    // ones.
    const auto [k, v] = cache->commitPositions(length);
    const Tensor q = (*qkv)[0].view({1, length, nHeads, d}).transpose(1, 2);
    std::optional<Tensor> merged;
    {
        const PrefillStageTimer timer(PrefillStage::Attention);
        merged = pooledAttention(q, k, v, scale, AttentionWindow{causal, {}});
    }
    const PrefillStageTimer timer(PrefillStage::Output);
    if (merged)
        return productPlusResidual(oProj, *merged, residual);
    // The cache's views may be half precision. pooledAttention gets them as they are, whereas here
    // they are converted to float32 first.
    const Tensor out = scaledDotProductAttention(q.contiguous(), k.to(kFloat), v.to(kFloat), scale, std::nullopt, causal);
    return productPlusResidual(oProj, out.transpose(1, 2).reshape({1, length, nHeads * d}), residual);
}

// Joins fixed names under path and passes them down, so renaming one changes the name that the
// layer's parameters are collected under.
void Qwen3TextAttention::collect(const std::string &path, ParameterSlots &slots)
{
    qProj.collect(joinPath(path, "q_proj"), slots);
    kProj.collect(joinPath(path, "k_proj"), slots);
    vProj.collect(joinPath(path, "v_proj"), slots);
    oProj.collect(joinPath(path, "o_proj"), slots);
    qNorm.collect(joinPath(path, "q_norm"), slots);
    kNorm.collect(joinPath(path, "k_norm"), slots);
}

Qwen3TextMLP::Qwen3TextMLP(const TextDecoderConfig &c)
    : gateProj(c.hiddenSize, c.intermediateSize, false), upProj(c.hiddenSize, c.intermediateSize, false),
      downProj(c.intermediateSize, c.hiddenSize, false)
{
}

// Computes down(silu(gate(x)) * up(x)), with x normalised first when a norm is given and the
// residual added when given.
Tensor Qwen3TextMLP::forward(const Tensor &x, const Tensor *residual, const RMSNorm *norm) const
{
    Tensor activated;
    {
        const PrefillStageTimer timer(PrefillStage::GateUp);
        // The gate/up workers apply the activation to each block of rows
        // once both products of it are written, where the rows are cut in
        // runs of whole vectors, as gatedActivation takes them.
        BlockProductSteps steps;
        // The activation combines the two outputs over the same range, so both products have to be
        // cut at the same rows.
        steps.sameRows = true;
        const std::int64_t rows = gateProj.outputs();
        steps.blockDone = [rows](const std::vector<float *> &outputs, std::size_t, std::int64_t begin, std::int64_t end,
                                 std::int64_t first, std::int64_t last) {
            for (std::int64_t p = first; p < last; ++p)
                kernels::siluProduct(outputs[0] + p * rows + begin, outputs[1] + p * rows + begin, end - begin);
        };
        if (norm)
            addNormStep(steps, *norm);
        std::optional<std::vector<Tensor>> fused;
        // With a width that is no multiple of the step, a block could end inside a vector. A norm
        // that does not fit also rules this path out, because its step is already among the steps.
        if (rows % kActivationStep == 0 && (!norm || normFits(norm, x)))
            fused = forwardBlocks(x, {&gateProj, &upProj}, steps);
        if (fused)
            activated = std::move(fused->front());
    }
    // Still undefined means that the fused product did not run. The norm is then applied as a step
    // of its own, starting from the untouched x.
    if (!activated.defined()) {
        const Tensor input = normalised(norm, x);
        std::vector<Tensor> gateUp;
        {
            const PrefillStageTimer timer(PrefillStage::GateUp);
            gateUp = forwardShared(input, {&gateProj, &upProj});
        }
        const PrefillStageTimer timer(PrefillStage::Activation);
        activated = gatedActivation(gateUp[0], gateUp[1]);
    }
    const PrefillStageTimer timer(PrefillStage::Down);
    return productPlusResidual(downProj, activated, residual);
}

void Qwen3TextMLP::collect(const std::string &path, ParameterSlots &slots)
{
    gateProj.collect(joinPath(path, "gate_proj"), slots);
    upProj.collect(joinPath(path, "up_proj"), slots);
    downProj.collect(joinPath(path, "down_proj"), slots);
}

Qwen3TextDecoderLayer::Qwen3TextDecoderLayer(const TextDecoderConfig &c)
    : selfAttn(c), mlp(c), inputLayerNorm(c.hiddenSize, c.rmsNormEps), postAttentionLayerNorm(c.hiddenSize, c.rmsNormEps)
{
}

// Each half normalises its input but adds the unnormalised one: h = x + attention(norm(x)), then h
// + mlp(norm(h)). That is why the same tensor is passed as input and as residual.
Tensor Qwen3TextDecoderLayer::forward(const Tensor &x, bool causal, KVCache *cache,
                                          const RotaryEmbedding::Tables &rope) const
{
    const Tensor h = selfAttn.forward(x, causal, cache, rope, &x, &inputLayerNorm);
    return mlp.forward(h, &h, &postAttentionLayerNorm);
}

void Qwen3TextDecoderLayer::collect(const std::string &path, ParameterSlots &slots)
{
    selfAttn.collect(joinPath(path, "self_attn"), slots);
    mlp.collect(joinPath(path, "mlp"), slots);
    inputLayerNorm.collect(joinPath(path, "input_layernorm"), slots);
    postAttentionLayerNorm.collect(joinPath(path, "post_attention_layernorm"), slots);
}

Qwen3TextModel::Qwen3TextModel(const TextDecoderConfig &c)
    : config(c), embedTokens(c.vocabSize, c.hiddenSize), norm(c.hiddenSize, c.rmsNormEps),
      rope(c.headDim, static_cast<double>(c.ropeTheta))
{
    layers.reserve(static_cast<std::size_t>(c.numHiddenLayers));
    for (std::int64_t i = 0; i < c.numHiddenLayers; ++i)
        layers.emplace_back(c);
}

// Returns the normalised hidden states, not token scores, and advances the caches by the positions
// given. Embeddings win when both inputs are present.
Tensor Qwen3TextModel::forward(const std::optional<Tensor> &inputIds,
                                   const std::optional<Tensor> &inputEmbeddings, std::vector<KVCache> &cache) const
{
    checkTensor(inputIds || inputEmbeddings, "Either inputIds or inputEmbeddings must be provided");
    Tensor h = inputEmbeddings ? *inputEmbeddings : embedTokens.forward(*inputIds);
    checkTensor(h.dim() == 3, "the decoder expects [batch, positions, hidden]");
    // An empty vector starts a new sequence. The caches are created in the caller's vector, which
    // has to be passed again to continue.
    if (cache.empty())
        cache = makeCache();
    checkTensor(cache.size() == layers.size(), "one key-value cache per decoder layer is needed");
    const std::int64_t length = h.size(1);
    // A single position is first offered to decodeOnePosition; without a result from it, the
    // general path below takes over.
    if (length == 1)
        if (std::optional<Tensor> out = decodeOnePosition(*this, h, cache))
            return *out;
    // A single position is the last one, so it has no later positions to be kept from seeing and
    // needs no mask.
    const bool causal = length > 1;
    const PrefillStageTimer whole(PrefillStage::Whole);
    // Every layer's cache holds the same positions, so one table serves all.
    RotaryEmbedding::Tables tables;
    {
        const PrefillStageTimer timer(PrefillStage::Tables);
        // The offset is read before the layers run, because each of them advances its own cache.
        tables = rope.tables(cache.front().offset(), length);
    }
    for (std::size_t i = 0; i < layers.size(); ++i)
        h = layers[i].forward(h, causal, &cache[i], tables);
    const PrefillStageTimer timer(PrefillStage::Norms);
    return norm.forward(h);
}

// Chooses the caches' precision and makes one per layer, in the order of the layers.
std::vector<KVCache> Qwen3TextModel::makeCache() const
{
    // With quantised weights the keys and values are kept in half precision:
    // a rounding far finer than the weights' own, for half the cache's
    // memory and half of what each decoding step reads of it.
    bool quantised = !layers.empty();
    // One unquantised projection in any layer is enough to keep float32 everywhere, as is a model
    // without layers.
    for (const Qwen3TextDecoderLayer &l : layers)
        for (const Linear *m : {&l.selfAttn.qProj, &l.selfAttn.kProj, &l.selfAttn.vProj, &l.selfAttn.oProj,
                                &l.mlp.gateProj, &l.mlp.upProj, &l.mlp.downProj})
            quantised = quantised && m->quantized();
    // These are copies of a cache without tensors, so the layers share no storage; each allocates
    // its own at its first positions.
    return std::vector<KVCache>(layers.size(), KVCache(quantised ? kHalf : kFloat));
}

void Qwen3TextModel::collect(const std::string &path, ParameterSlots &slots)
{
    embedTokens.collect(joinPath(path, "embed_tokens"), slots);
    // The layer's index is part of its name: layers.0, layers.1 and so on, under path.
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].collect(joinPath(path, "layers." + std::to_string(i)), slots);
    norm.collect(joinPath(path, "norm"), slots);
}

// Lists the projections under the names collect gives them, but without the model's own path. The
// pointers lead into layers, so they hold only as long as that vector is not resized or moved
// from. Embeddings and norms are not listed.
std::vector<std::pair<std::string, Linear *>> Qwen3TextModel::linears()
{
    std::vector<std::pair<std::string, Linear *>> out;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        auto &l = layers[i];
        out.insert(out.end(), {{p + "self_attn.q_proj", &l.selfAttn.qProj},
                               {p + "self_attn.k_proj", &l.selfAttn.kProj},
                               {p + "self_attn.v_proj", &l.selfAttn.vProj},
                               {p + "self_attn.o_proj", &l.selfAttn.oProj},
                               {p + "mlp.gate_proj", &l.mlp.gateProj},
                               {p + "mlp.up_proj", &l.mlp.upProj},
                               {p + "mlp.down_proj", &l.mlp.downProj}});
    }
    return out;
}

} // namespace quillo::asr
