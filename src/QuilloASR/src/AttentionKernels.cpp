/*
 * Computes the two matrix products of attention with 512-bit vectors: query rows by keys, then
 * weights by values. Keys are first transposed into tiles, so that one vector holds the same dim
 * of neighbouring keys; values are read in the rows they are stored in, as float32 or half
 * precision. Both products run through one inner loop, instantiated for each row count up to
 * kAttentionRows and picked from a table at run time. The caller lays the keys out before asking
 * for scores, and scales and normalizes the scores itself before passing them on as weights.
 */
#include "quillo/asr/AttentionKernels.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/VectorKernels.h"

#include "VectorTarget.h"

namespace quillo::asr::kernels {

namespace {

#if QUILLO_X86
// out[i * ldo + l] = sum over t < count of a[i * lda + t] times b[t * ldb + l],
// for i < Rows and l < 16, the terms taken in t's order: both of the
// attention's products, 16 keys or 16 dims at a time.
QUILLO_AVX512 [[gnu::always_inline]] inline __m512 lineOf(const float *b)
{
    return _mm512_loadu_ps(b);
}

// Sixteen half-precision values as float32 (exact).
QUILLO_AVX512 [[gnu::always_inline]] inline __m512 lineOf(const std::uint16_t *b)
{
    // (the masked form keeps the compiler from warning about the unmasked form's undefined lanes)
    return _mm512_maskz_cvtph_ps(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b)));
}

// Rows is a template argument so that the loops over it unroll fully. Each row has its own
// accumulator, so its sums do not depend on how many rows run beside it.
template <int Rows, class B>
QUILLO_AVX512 [[gnu::always_inline]] inline void rowsTimesLines(const float *a, std::int64_t lda, const B *b,
                                                                std::int64_t ldb, std::int64_t count, float *out,
                                                                std::int64_t ldo)
{
    __m512 acc[Rows];
#pragma GCC unroll 16
    for (int i = 0; i < Rows; ++i)
        acc[i] = _mm512_setzero_ps();
    for (std::int64_t t = 0; t < count; ++t) {
        // Loaded (and, for halves, converted) once per term, then shared by all the rows.
        const __m512 line = lineOf(b + t * ldb);
#pragma GCC unroll 16
        for (int i = 0; i < Rows; ++i)
            acc[i] = _mm512_fmadd_ps(_mm512_set1_ps(a[i * lda + t]), line, acc[i]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < Rows; ++i)
        _mm512_storeu_ps(out + i * ldo, acc[i]);
}

// Rows query rows times one tile of laid-out keys at a time.
template <int Rows>
QUILLO_AVX512 void scoresOf(const float *q, std::int64_t ldq, const float *laidOut, std::int64_t span,
                            std::int64_t dims, float *scores, std::int64_t lds)
{
    // Whole tiles are written even when span ends inside one: with tiles of 16 keys, a span of 130
    // fills scores 0 to 143 of a row, so lds must be at least 144. Scores from span on mean
    // nothing to the caller.
    for (std::int64_t j = 0; j < span; j += kAttentionKeys)
        rowsTimesLines<Rows>(q, ldq, laidOut + j * dims, kAttentionKeys, dims, scores + j, lds);
}

// Rows rows of weights times the values (float32 or half precision), 16 dims
// at a time, the keys in order.
template <int Rows, class V>
QUILLO_AVX512 void valuesOf(const float *weights, std::int64_t lds, const V *values, std::int64_t ldv,
                            std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
    // Reads and writes 16 floats per step, so dims must be a multiple of 16; otherwise the last
    // step would run past the row, into the next head's output where heads lie side by side.
    for (std::int64_t d = 0; d < dims; d += 16)
        rowsTimesLines<Rows>(weights, lds, values + d, ldv, span, out + d, ldo);
}

using ScoresKernel = void (*)(const float *, std::int64_t, const float *, std::int64_t, std::int64_t, float *,
                              std::int64_t);
template <class V>
using ValuesKernel = void (*)(const float *, std::int64_t, const V *, std::int64_t, std::int64_t, std::int64_t,
                              float *, std::int64_t);

template <std::size_t... R>
constexpr std::array<ScoresKernel, sizeof...(R)> scoresKernels(std::index_sequence<R...>)
{
    // Entry R serves R + 1 rows, hence the rows - 1 at the lookups.
    return {&scoresOf<static_cast<int>(R) + 1>...};
}

template <class V, std::size_t... R>
constexpr std::array<ValuesKernel<V>, sizeof...(R)> valuesKernels(std::index_sequence<R...>)
{
    return {&valuesOf<static_cast<int>(R) + 1, V>...};
}

constexpr auto kScores = scoresKernels(std::make_index_sequence<kAttentionRows>());
constexpr auto kValues = valuesKernels<float>(std::make_index_sequence<kAttentionRows>());
constexpr auto kHalfValues = valuesKernels<std::uint16_t>(std::make_index_sequence<kAttentionRows>());
#endif

} // namespace

bool wideAttentionKernels()
{
    // False off x86, where the products below have empty bodies; callers ask this before relying
    // on them.
    return QUILLO_X86 && wideBlockKernels();
}

// Floats needed for one head's laid-out keys, with count rounded up to whole tiles: 130 keys of 64
// dims in tiles of 16 take 144 * 64 = 9216.
std::int64_t laidOutKeys(std::int64_t count, std::int64_t dims)
{
    return (count + kAttentionKeys - 1) / kAttentionKeys * kAttentionKeys * dims;
}

namespace {

// Keys of float32 or half precision into tiles, dim after dim.
template <class T>
void layOut(const T *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into)
{
    const std::int64_t tiles = (count + kAttentionKeys - 1) / kAttentionKeys;
    // One key's row as float32, kept per thread because several pool workers may lay out heads at
    // once. It stays unused for float32 keys.
    thread_local std::vector<float> converted;
    if constexpr (!std::is_same_v<T, float>)
        converted.resize(static_cast<std::size_t>(dims));
    for (std::int64_t t = 0; t < tiles; ++t) {
        float *tile = into + t * dims * kAttentionKeys;
        const std::int64_t here = std::min(kAttentionKeys, count - t * kAttentionKeys);
        // Only a last, partly filled tile gets here. Its spare lanes are multiplied like the
        // others, so they are zeroed instead of keeping what a reused buffer held before.
        if (here < kAttentionKeys)
            std::fill(tile, tile + dims * kAttentionKeys, 0.0f);
        for (std::int64_t j = 0; j < here; ++j) {
            const float *key = nullptr;
            if constexpr (std::is_same_v<T, float>) {
                key = keys + (t * kAttentionKeys + j) * ldk;
            } else {
                fromHalves(keys + (t * kAttentionKeys + j) * ldk, dims, converted.data());
                key = converted.data();
            }
            // Transposes the key into lane j of its tile. With tiles of 16, key 18 is lane 2 of
            // tile 1, and its dim 3 lands at tile[3 * 16 + 2] = tile[50].
            for (std::int64_t d = 0; d < dims; ++d)
                tile[d * kAttentionKeys + j] = key[d];
        }
    }
}

} // namespace

void layOutKeys(const float *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into)
{
    layOut(keys, ldk, count, dims, into);
}

void layOutHalfKeys(const std::uint16_t *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into)
{
    layOut(keys, ldk, count, dims, into);
}

void attentionScores(const float *q, std::int64_t ldq, std::int64_t rows, const float *laidOut, std::int64_t span,
                     std::int64_t dims, float *scores, std::int64_t lds)
{
#if QUILLO_X86
    // A row count outside 1 to kAttentionRows leaves scores untouched, so the caller must keep its
    // blocks within that limit.
    if (rows >= 1 && rows <= kAttentionRows)
        kScores[static_cast<std::size_t>(rows - 1)](q, ldq, laidOut, span, dims, scores, lds);
#else
    (void)q, (void)ldq, (void)rows, (void)laidOut, (void)span, (void)dims, (void)scores, (void)lds;
#endif
}

namespace {

template <class V>
void valuesWith(const float *weights, std::int64_t lds, std::int64_t rows, const V *values, std::int64_t ldv,
                std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
#if QUILLO_X86
    // The branch is settled at compile time, since the two tables have different types; the
    // reference keeps the returned array alive until the end of the function.
    const auto &table = [] {
        if constexpr (std::is_same_v<V, float>)
            return kValues;
        else
            return kHalfValues;
    }();
    if (rows >= 1 && rows <= kAttentionRows)
        table[static_cast<std::size_t>(rows - 1)](weights, lds, values, ldv, span, dims, out, ldo);
#else
    (void)weights, (void)lds, (void)rows, (void)values, (void)ldv, (void)span, (void)dims, (void)out, (void)ldo;
#endif
}

} // namespace

void attentionValues(const float *weights, std::int64_t lds, std::int64_t rows, const float *values, std::int64_t ldv,
                     std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
    valuesWith(weights, lds, rows, values, ldv, span, dims, out, ldo);
}

// Takes the stored half rows directly, widening 16 values at a time inside the product, so no
// float32 copy of the values is needed.
void attentionHalfValues(const float *weights, std::int64_t lds, std::int64_t rows, const std::uint16_t *values,
                         std::int64_t ldv, std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
    valuesWith(weights, lds, rows, values, ldv, span, dims, out, ldo);
}

} // namespace quillo::asr::kernels
