#include "quillo/asr/AttentionKernels.h"

#include <algorithm>
#include <array>
#include <utility>

#include "quillo/asr/Kernels.h"

#include "VectorTarget.h"

namespace quillo::asr::kernels {

namespace {

#if QUILLO_X86
// Rows query rows times one tile of laid-out keys at a time.
template <int Rows>
QUILLO_AVX512 void scoresOf(const float *q, std::int64_t ldq, const float *laidOut, std::int64_t span,
                            std::int64_t dims, float *scores, std::int64_t lds)
{
    for (std::int64_t j = 0; j < span; j += kAttentionKeys) {
        __m512 acc[Rows];
#pragma GCC unroll 16
        for (int i = 0; i < Rows; ++i)
            acc[i] = _mm512_setzero_ps();
        const float *tile = laidOut + j * dims;
        for (std::int64_t d = 0; d < dims; ++d) {
            const __m512 k = _mm512_loadu_ps(tile + d * kAttentionKeys);
#pragma GCC unroll 16
            for (int i = 0; i < Rows; ++i)
                acc[i] = _mm512_fmadd_ps(_mm512_set1_ps(q[i * ldq + d]), k, acc[i]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < Rows; ++i)
            _mm512_storeu_ps(scores + i * lds + j, acc[i]);
    }
}

// Rows rows of weights times the values, 16 dims at a time, the keys in order.
template <int Rows>
QUILLO_AVX512 void valuesOf(const float *weights, std::int64_t lds, const float *values, std::int64_t ldv,
                            std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
    for (std::int64_t d = 0; d < dims; d += 16) {
        __m512 acc[Rows];
#pragma GCC unroll 16
        for (int i = 0; i < Rows; ++i)
            acc[i] = _mm512_setzero_ps();
        const float *v = values + d;
        for (std::int64_t j = 0; j < span; ++j) {
            const __m512 row = _mm512_loadu_ps(v + j * ldv);
#pragma GCC unroll 16
            for (int i = 0; i < Rows; ++i)
                acc[i] = _mm512_fmadd_ps(_mm512_set1_ps(weights[i * lds + j]), row, acc[i]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < Rows; ++i)
            _mm512_storeu_ps(out + i * ldo + d, acc[i]);
    }
}

using ScoresKernel = void (*)(const float *, std::int64_t, const float *, std::int64_t, std::int64_t, float *,
                              std::int64_t);
using ValuesKernel = void (*)(const float *, std::int64_t, const float *, std::int64_t, std::int64_t, std::int64_t,
                              float *, std::int64_t);

template <std::size_t... R>
constexpr std::array<ScoresKernel, sizeof...(R)> scoresKernels(std::index_sequence<R...>)
{
    return {&scoresOf<static_cast<int>(R) + 1>...};
}

template <std::size_t... R>
constexpr std::array<ValuesKernel, sizeof...(R)> valuesKernels(std::index_sequence<R...>)
{
    return {&valuesOf<static_cast<int>(R) + 1>...};
}

constexpr auto kScores = scoresKernels(std::make_index_sequence<kAttentionRows>());
constexpr auto kValues = valuesKernels(std::make_index_sequence<kAttentionRows>());
#endif

} // namespace

bool wideAttentionKernels()
{
    return QUILLO_X86 && wideBlockKernels();
}

std::int64_t laidOutKeys(std::int64_t count, std::int64_t dims)
{
    return (count + kAttentionKeys - 1) / kAttentionKeys * kAttentionKeys * dims;
}

void layOutKeys(const float *keys, std::int64_t ldk, std::int64_t count, std::int64_t dims, float *into)
{
    const std::int64_t tiles = (count + kAttentionKeys - 1) / kAttentionKeys;
    for (std::int64_t t = 0; t < tiles; ++t) {
        float *tile = into + t * dims * kAttentionKeys;
        const std::int64_t here = std::min(kAttentionKeys, count - t * kAttentionKeys);
        if (here < kAttentionKeys)
            std::fill(tile, tile + dims * kAttentionKeys, 0.0f);
        for (std::int64_t j = 0; j < here; ++j) {
            const float *key = keys + (t * kAttentionKeys + j) * ldk;
            for (std::int64_t d = 0; d < dims; ++d)
                tile[d * kAttentionKeys + j] = key[d];
        }
    }
}

void attentionScores(const float *q, std::int64_t ldq, std::int64_t rows, const float *laidOut, std::int64_t span,
                     std::int64_t dims, float *scores, std::int64_t lds)
{
#if QUILLO_X86
    if (rows >= 1 && rows <= kAttentionRows)
        kScores[static_cast<std::size_t>(rows - 1)](q, ldq, laidOut, span, dims, scores, lds);
#else
    (void)q, (void)ldq, (void)rows, (void)laidOut, (void)span, (void)dims, (void)scores, (void)lds;
#endif
}

void attentionValues(const float *weights, std::int64_t lds, std::int64_t rows, const float *values, std::int64_t ldv,
                     std::int64_t span, std::int64_t dims, float *out, std::int64_t ldo)
{
#if QUILLO_X86
    if (rows >= 1 && rows <= kAttentionRows)
        kValues[static_cast<std::size_t>(rows - 1)](weights, lds, values, ldv, span, dims, out, ldo);
#else
    (void)weights, (void)lds, (void)rows, (void)values, (void)ldv, (void)span, (void)dims, (void)out, (void)ldo;
#endif
}

} // namespace quillo::asr::kernels
