#include "quillo/asr/Attention.h"

#include <algorithm>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

#include "VectorTarget.h"

namespace quillo::asr {

namespace {

// [B, H, L, dims] float32 whose rows (each position's dims of one head) are
// contiguous, however far apart (a head's rows may sit among the other
// heads', as the projections leave them).
bool rowsOfHeads(const Tensor &t, std::int64_t dims)
{
    return t.defined() && t.dim() == 4 && t.scalar_type() == kFloat && t.size(3) == dims && t.stride(3) == 1 &&
           (t.size(2) <= 1 || t.stride(2) >= dims);
}

// From one row of a head to the next.
std::int64_t rowStride(const Tensor &t, std::int64_t dims)
{
    return t.size(2) <= 1 ? dims : t.stride(2);
}

bool windowFits(const AttentionWindow &w, std::int64_t length, std::int64_t keys)
{
    if (w.causal)
        return w.boundaries.empty() && keys >= length;
    if (keys != length || w.boundaries.size() < 2 || w.boundaries.front() != 0 || w.boundaries.back() != length)
        return false;
    for (std::size_t i = 1; i < w.boundaries.size(); ++i)
        if (w.boundaries[i] <= w.boundaries[i - 1])
            return false;
    return true;
}

// The keys [first, end) query position i sees.
struct KeyRange {
    std::int64_t first = 0, end = 0;
};

// Whether causal rows take the 512-bit loops below (heads of a whole number
// of 16 floats) rather than the BLAS products.
bool wideCausal(std::int64_t dims)
{
#if QUILLO_X86
    return kernels::wideBlockKernels() && dims % 16 == 0;
#else
    (void)dims;
    return false;
#endif
}

#if QUILLO_X86
// This compiler's AVX-512 headers fill the lanes an operation leaves alone
// from an undefined value, which its flow analysis then reports as used
// uninitialised; nothing here reads such lanes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Sixteen vectors of partial sums into one vector of their sums, lane i
// the sum of acc[i]: each acc's lanes are added in the same tree (e with
// e + 8, then e + 4, e + 2 and e + 1), whatever its place among the sixteen.
QUILLO_AVX512 inline __m512 sumSixteen(__m512 (&acc)[16])
{
    __m512 s[8], u[4], w[2];
#pragma GCC unroll 16
    for (int a = 0; a < 8; ++a) // lanes: acc 2a's two halves of partials, then acc 2a + 1's
        s[a] = _mm512_add_ps(_mm512_shuffle_f32x4(acc[2 * a], acc[2 * a + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm512_shuffle_f32x4(acc[2 * a], acc[2 * a + 1], _MM_SHUFFLE(3, 2, 3, 2)));
#pragma GCC unroll 16
    for (int b = 0; b < 4; ++b) // lane c: acc 4b + c's four partials
        u[b] = _mm512_add_ps(_mm512_shuffle_f32x4(s[2 * b], s[2 * b + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f32x4(s[2 * b], s[2 * b + 1], _MM_SHUFFLE(3, 1, 3, 1)));
#pragma GCC unroll 16
    for (int c = 0; c < 2; ++c) // lane l: acc 8c + l's two partials, then acc 8c + 4 + l's
        w[c] = _mm512_add_ps(_mm512_shuffle_ps(u[2 * c], u[2 * c + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                             _mm512_shuffle_ps(u[2 * c], u[2 * c + 1], _MM_SHUFFLE(3, 2, 3, 2)));
    // Lane l, element e: the sum of acc 4e + l.
    const __m512 sums = _mm512_add_ps(_mm512_shuffle_ps(w[0], w[1], _MM_SHUFFLE(2, 0, 2, 0)),
                                      _mm512_shuffle_ps(w[0], w[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm512_permutexvar_ps(order, sums);
}

// scores[j] = dot(query, key j) for keys [0, n) (ldk apart), 16 keys at a
// time, each dot over dims (a multiple of 16) in order, 16 products a step:
// a score is the same whatever keys share its step.
QUILLO_AVX512 void causalScores(const float *query, const float *keys, std::int64_t ldk, std::int64_t n,
                                std::int64_t dims, float *scores)
{
    for (std::int64_t j0 = 0; j0 < n; j0 += 16) {
        const int m = static_cast<int>(std::min<std::int64_t>(16, n - j0));
        __m512 acc[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            acc[i] = _mm512_setzero_ps();
        const float *k = keys + j0 * ldk;
        for (std::int64_t d = 0; d < dims; d += 16) {
            const __m512 q = _mm512_loadu_ps(query + d);
            if (m == 16) {
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i)
                    acc[i] = _mm512_fmadd_ps(q, _mm512_loadu_ps(k + i * ldk + d), acc[i]);
            } else {
                for (int i = 0; i < m; ++i)
                    acc[i] = _mm512_fmadd_ps(q, _mm512_loadu_ps(k + i * ldk + d), acc[i]);
            }
        }
        _mm512_mask_storeu_ps(scores + j0, static_cast<__mmask16>((1u << m) - 1u), sumSixteen(acc));
    }
}

// out = sum over keys [0, n) of weights[j] times value j (ldv apart), dims
// a multiple of 16 and at most 256, the keys in order.
QUILLO_AVX512 void causalValues(const float *weights, const float *values, std::int64_t ldv, std::int64_t n,
                                std::int64_t dims, float *out)
{
    for (std::int64_t d0 = 0; d0 < dims; d0 += 128) {
        const int vectors = static_cast<int>(std::min<std::int64_t>(8, (dims - d0) / 16));
        __m512 acc[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm512_setzero_ps();
        for (std::int64_t j = 0; j < n; ++j) {
            const __m512 p = _mm512_set1_ps(weights[j]);
            const float *v = values + j * ldv + d0;
            if (vectors == 8) {
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i)
                    acc[i] = _mm512_fmadd_ps(p, _mm512_loadu_ps(v + 16 * i), acc[i]);
            } else {
                for (int i = 0; i < vectors; ++i)
                    acc[i] = _mm512_fmadd_ps(p, _mm512_loadu_ps(v + 16 * i), acc[i]);
            }
        }
        for (int i = 0; i < vectors; ++i)
            _mm512_storeu_ps(out + d0 + 16 * i, acc[i]);
    }
}
#pragma GCC diagnostic pop
#endif

} // namespace

std::optional<Tensor> pooledAttention(const Tensor &q, const Tensor &k, const Tensor &v, float scale,
                                          const AttentionWindow &window)
{
    if (!kernels::blasAvailable() || q.dim() != 4)
        return std::nullopt;
    const std::int64_t batch = q.size(0), heads = q.size(1), length = q.size(2), dims = q.size(3);
    if (!rowsOfHeads(k, dims) || !rowsOfHeads(v, dims) || k.size(0) != batch || v.size(0) != batch ||
        k.size(1) != v.size(1) || k.size(2) != v.size(2) || k.size(1) <= 0 || heads % k.size(1) != 0 ||
        q.scalar_type() != kFloat || length <= 0)
        return std::nullopt;
    const std::int64_t kvHeads = k.size(1), keys = k.size(2), group = heads / kvHeads;
    if (!windowFits(window, length, keys))
        return std::nullopt;

    const Tensor queries = rowsOfHeads(q, dims) ? q : q.contiguous();
    const std::int64_t ldq = rowStride(queries, dims), ldk = rowStride(k, dims), ldv = rowStride(v, dims);
    Tensor out = empty({batch, length, heads * dims}, kFloat);
    // Segment of each position (segments only).
    std::vector<KeyRange> ranges(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i)
        ranges[static_cast<std::size_t>(i)] = {0, keys - length + i + 1};
    if (!window.causal)
        for (std::size_t s = 0; s + 1 < window.boundaries.size(); ++s)
            for (std::int64_t i = window.boundaries[s]; i < window.boundaries[s + 1]; ++i)
                ranges[static_cast<std::size_t>(i)] = {window.boundaries[s], window.boundaries[s + 1]};

    // Query rows per task. Causal blocks start at whole multiples of their
    // rows in the positions the keys count (query i is position
    // keys - length + i), so that each product has the same shape, and each
    // position the same sums, whether the positions before it run in this
    // call or were stored by an earlier one.
    const std::int64_t rowsPerBlock = window.causal ? 8 : 16;
    const std::int64_t shift = window.causal ? (keys - length) % rowsPerBlock : 0;
    const std::int64_t blocks = (length + shift + rowsPerBlock - 1) / rowsPerBlock;
    const float *qs = queries.data_ptr<float>(), *ks = k.data_ptr<float>(), *vs = v.data_ptr<float>();
    float *os = out.data_ptr<float>();
    const bool wide = window.causal && wideCausal(dims);
    WorkerPool::shared().run(batch * heads * blocks, [&](std::int64_t task) {
        const std::int64_t b = task / (heads * blocks), h = task / blocks % heads, block = task % blocks;
        const std::int64_t begin = std::max<std::int64_t>(0, block * rowsPerBlock - shift);
        const std::int64_t rows = std::min(length, (block + 1) * rowsPerBlock - shift) - begin;
        const std::int64_t kv = h / group;
        const float *query = qs + b * queries.stride(0) + h * queries.stride(1) + begin * ldq;
        const float *key = ks + b * k.stride(0) + kv * k.stride(1), *value = vs + b * v.stride(0) + kv * v.stride(1);
        // Both kinds of window only move forward with the position, so the
        // block's rows see keys within [first of its first, end of its last).
        const std::int64_t lo = ranges[static_cast<std::size_t>(begin)].first;
        const std::int64_t hi = ranges[static_cast<std::size_t>(begin + rows - 1)].end, span = hi - lo;
        thread_local std::vector<float> scores;
        scores.resize(static_cast<std::size_t>(rows * span));
#if QUILLO_X86
        if (wide) {
            // Row by row, each over exactly the keys it sees.
            float *o = os + (b * length + begin) * heads * dims + h * dims;
            for (std::int64_t r = 0; r < rows; ++r) {
                float *row = scores.data() + r * span;
                const std::int64_t end = ranges[static_cast<std::size_t>(begin + r)].end;
                causalScores(query + r * ldq, key, ldk, end, dims, row);
                for (std::int64_t j = 0; j < end; ++j)
                    row[j] *= scale;
                kernels::softmaxInPlace(row, end);
                causalValues(row, value, ldv, end, dims, o + r * heads * dims);
            }
            return;
        }
#endif
        kernels::gemmNT(rows, span, dims, query, ldq, key + lo * ldk, ldk, scores.data(), span);
        for (std::int64_t r = 0; r < rows; ++r) {
            float *row = scores.data() + r * span;
            const KeyRange range = ranges[static_cast<std::size_t>(begin + r)];
            const std::int64_t first = range.first - lo, end = range.end - lo;
            std::fill(row, row + first, 0.0f);
            std::fill(row + end, row + span, 0.0f);
            for (std::int64_t j = first; j < end; ++j)
                row[j] *= scale;
            kernels::softmaxInPlace(row + first, end - first);
        }
        kernels::gemmNN(rows, dims, span, scores.data(), span, value + lo * ldv, ldv,
                        os + (b * length + begin) * heads * dims + h * dims, heads * dims);
    });
    return out;
}

} // namespace quillo::asr
