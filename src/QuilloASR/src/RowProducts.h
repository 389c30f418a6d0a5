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

// Every accumulator of N vectors' four at zero.
template <int N>
QUILLO_AVX2 inline void zeroAll(__m256 (&a)[N][4])
{
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n)
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            a[n][i] = _mm256_setzero_ps();
}

// y[n * yStride + r - begin] = dot(row r of w, x + n * xStride) over rows of
// `columns`, for rows [begin, end) and each of N vectors: the rows are read
// once for all of them, and each vector's sums are those it has alone.
template <int N, class T>
QUILLO_AVX2 void dotsVector(const T *w, std::int64_t columns, const float *x, std::int64_t xStride, std::int64_t begin,
                            std::int64_t end, float *y, std::int64_t yStride)
{
    const std::int64_t rowBytes = columns * static_cast<std::int64_t>(sizeof(T));
    std::int64_t r = begin;
    for (; r + 4 <= end; r += 4) {
        const T *rows[4] = {w + r * columns, w + (r + 1) * columns, w + (r + 2) * columns, w + (r + 3) * columns};
        // Short rows (the attention's keys): the next four rows while these are summed.
        if (rowBytes <= 1024) {
            const char *next = reinterpret_cast<const char *>(rows[0]) + 4 * rowBytes;
            for (std::int64_t at = 0; at < 4 * rowBytes; at += 64)
                _mm_prefetch(next + at, _MM_HINT_T0);
        }
        __m256 a[N][4];
        zeroAll(a);
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8) {
            __m256 e[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                e[i] = eight(rows[i] + k);
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n) {
                const __m256 v = _mm256_loadu_ps(x + n * xStride + k);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i)
                    a[n][i] = _mm256_fmadd_ps(e[i], v, a[n][i]);
            }
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const float *xn = x + n * xStride;
            float sums[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                sums[i] = sumOfLanes(a[n][i]);
            for (std::int64_t c = k; c < columns; ++c)
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i)
                    sums[i] += one(rows[i][c]) * xn[c];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                y[n * yStride + r - begin + i] = sums[i];
        }
    }
    for (; r < end; ++r) {
        const T *wr = w + r * columns;
        __m256 a[N];
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n)
            a[n] = _mm256_setzero_ps();
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8) {
            const __m256 e = eight(wr + k);
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n)
                a[n] = _mm256_fmadd_ps(e, _mm256_loadu_ps(x + n * xStride + k), a[n]);
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            float sum = sumOfLanes(a[n]);
            for (std::int64_t c = k; c < columns; ++c)
                sum += one(wr[c]) * x[n * xStride + c];
            y[n * yStride + r - begin] = sum;
        }
    }
}

// out[n * outStride + d] = sum over r < count of weights[n * weightStride + r] *
// rows[r * columns + d], for d < columns and each of N weight vectors: the
// rows are read once for all of them, each sum as it is alone.
template <int N, class T>
QUILLO_AVX2 void weightedSumVector(const T *rows, std::int64_t columns, const float *weights, std::int64_t weightStride,
                                   std::int64_t count, float *out, std::int64_t outStride)
{
    std::int64_t d = 0;
    for (; d + 32 <= columns; d += 32) {
        __m256 a[N][4];
        zeroAll(a);
        for (std::int64_t r = 0; r < count; ++r) {
            const T *row = rows + r * columns + d;
            __m256 e[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                e[j] = eight(row + 8 * j);
#pragma GCC unroll 8
            for (int n = 0; n < N; ++n) {
                const __m256 weight = _mm256_set1_ps(weights[n * weightStride + r]);
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                    a[n][j] = _mm256_fmadd_ps(weight, e[j], a[n][j]);
            }
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n)
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                _mm256_storeu_ps(out + n * outStride + d + 8 * j, a[n][j]);
    }
    for (; d < columns; ++d)
        for (int n = 0; n < N; ++n) {
            float sum = 0;
            for (std::int64_t r = 0; r < count; ++r)
                sum += weights[n * weightStride + r] * one(rows[r * columns + d]);
            out[n * outStride + d] = sum;
        }
}

#endif // QUILLO_X86

// The products above on the processor's vector kernels, or portable loops.
template <class T>
void dots(const T *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end, float *y)
{
#if QUILLO_X86
    if (vectorKernels())
        return dotsVector<1>(w, columns, x, 0, begin, end, y, 0);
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
        return weightedSumVector<1>(rows, columns, weights, 0, count, out, 0);
#endif
    std::fill(out, out + columns, 0.0f);
    for (std::int64_t r = 0; r < count; ++r)
        for (std::int64_t d = 0; d < columns; ++d)
            out[d] += weights[r] * one(rows[r * columns + d]);
}

// As dots and weightedSum for two vectors at once (x and x + columns; the
// second's outputs and weights `stride` after the first's), each result
// exactly what the one-vector form gives.
template <class T>
void dotsOfTwo(const T *w, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end, float *y,
               std::int64_t stride)
{
#if QUILLO_X86
    if (vectorKernels())
        return dotsVector<2>(w, columns, x, columns, begin, end, y, stride);
#endif
    for (int n = 0; n < 2; ++n)
        dots(w, columns, x + n * columns, begin, end, y + n * stride);
}

template <class T>
void weightedSumOfTwo(const T *rows, std::int64_t columns, const float *weights, std::int64_t stride,
                      std::int64_t count, float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return weightedSumVector<2>(rows, columns, weights, stride, count, out, columns);
#endif
    for (int n = 0; n < 2; ++n)
        weightedSum(rows, columns, weights + n * stride, count, out + n * columns);
}

} // namespace quillo::asr::kernels::rowwise
