#pragma once
// The attention's products over rows of float32 or half-precision values
// (IEEE bit patterns, as a key/value cache holds them), written once for
// both: each row's dot product with a vector, and a weighted sum of the rows.
// The half rows' values are converted exactly, so a half row gives what its
// float32 values give, to the bit. Internal to the module's kernels.
#include <algorithm>
#include <cstdint>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Tensor.h"

#include "VectorTarget.h"

namespace quillo::asr::kernels::rowwise {

inline float one(float v)
{
    return v;
}

inline float one(std::uint16_t v)
{
    return halfToFloat(v);
}

#if QUILLO_X86

QUILLO_AVX2 inline __m256 eight(const float *p)
{
    return _mm256_loadu_ps(p);
}

QUILLO_AVX2 inline __m256 eight(const std::uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

QUILLO_AVX2 inline float sumOfLanes(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// y[r - begin] = dot(row r of w, x) over rows of `columns`, for rows [begin, end).
template <class T>
QUILLO_AVX2 void dotsVector(const T *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end,
                            float *y)
{
    const std::int64_t rowBytes = columns * static_cast<std::int64_t>(sizeof(T));
    std::int64_t r = begin;
    for (; r + 4 <= end; r += 4) {
        const T *w0 = w + r * columns, *w1 = w0 + columns, *w2 = w1 + columns, *w3 = w2 + columns;
        // Short rows (the attention's keys): the next four rows while these are summed.
        if (rowBytes <= 1024) {
            const char *next = reinterpret_cast<const char *>(w0) + 4 * rowBytes;
            for (std::int64_t at = 0; at < 4 * rowBytes; at += 64)
                _mm_prefetch(next + at, _MM_HINT_T0);
        }
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8) {
            const __m256 v = _mm256_loadu_ps(x + k);
            a0 = _mm256_fmadd_ps(eight(w0 + k), v, a0);
            a1 = _mm256_fmadd_ps(eight(w1 + k), v, a1);
            a2 = _mm256_fmadd_ps(eight(w2 + k), v, a2);
            a3 = _mm256_fmadd_ps(eight(w3 + k), v, a3);
        }
        float s0 = sumOfLanes(a0), s1 = sumOfLanes(a1), s2 = sumOfLanes(a2), s3 = sumOfLanes(a3);
        for (; k < columns; ++k) {
            s0 += one(w0[k]) * x[k];
            s1 += one(w1[k]) * x[k];
            s2 += one(w2[k]) * x[k];
            s3 += one(w3[k]) * x[k];
        }
        y[r - begin] = s0;
        y[r - begin + 1] = s1;
        y[r - begin + 2] = s2;
        y[r - begin + 3] = s3;
    }
    for (; r < end; ++r) {
        const T *wr = w + r * columns;
        __m256 a = _mm256_setzero_ps();
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8)
            a = _mm256_fmadd_ps(eight(wr + k), _mm256_loadu_ps(x + k), a);
        float s = sumOfLanes(a);
        for (; k < columns; ++k)
            s += one(wr[k]) * x[k];
        y[r - begin] = s;
    }
}

// out[d] = sum over r < count of weights[r] * rows[r * columns + d], for d < columns.
template <class T>
QUILLO_AVX2 void weightedSumVector(const T *rows, std::int64_t columns, const float *weights, std::int64_t count,
                                   float *out)
{
    std::int64_t d = 0;
    for (; d + 32 <= columns; d += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::int64_t r = 0; r < count; ++r) {
            const T *row = rows + r * columns + d;
            const __m256 w = _mm256_set1_ps(weights[r]);
            a0 = _mm256_fmadd_ps(w, eight(row), a0);
            a1 = _mm256_fmadd_ps(w, eight(row + 8), a1);
            a2 = _mm256_fmadd_ps(w, eight(row + 16), a2);
            a3 = _mm256_fmadd_ps(w, eight(row + 24), a3);
        }
        _mm256_storeu_ps(out + d, a0);
        _mm256_storeu_ps(out + d + 8, a1);
        _mm256_storeu_ps(out + d + 16, a2);
        _mm256_storeu_ps(out + d + 24, a3);
    }
    for (; d < columns; ++d) {
        float s = 0;
        for (std::int64_t r = 0; r < count; ++r)
            s += weights[r] * one(rows[r * columns + d]);
        out[d] = s;
    }
}

#endif // QUILLO_X86

// The products above on the processor's vector kernels, or portable loops.
template <class T>
void dots(const T *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end, float *y)
{
#if QUILLO_X86
    if (vectorKernels())
        return dotsVector(w, columns, x, begin, end, y);
#endif
    for (std::int64_t r = begin; r < end; ++r) {
        const T *wr = w + r * columns;
        float s = 0;
        for (std::int64_t k = 0; k < columns; ++k)
            s += one(wr[k]) * x[k];
        y[r - begin] = s;
    }
}

template <class T>
void weightedSum(const T *rows, std::int64_t columns, const float *weights, std::int64_t count, float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return weightedSumVector(rows, columns, weights, count, out);
#endif
    std::fill(out, out + columns, 0.0f);
    for (std::int64_t r = 0; r < count; ++r)
        for (std::int64_t d = 0; d < columns; ++d)
            out[d] += weights[r] * one(rows[r * columns + d]);
}

} // namespace quillo::asr::kernels::rowwise
