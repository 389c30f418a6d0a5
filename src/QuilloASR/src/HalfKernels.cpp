// The half-precision rows of the key/value caches: stored from float32,
// read back into the attention's dot products and weighted sums.
#include <algorithm>
#include <cmath>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Tensor.h"
#include "quillo/asr/VectorKernels.h"

#include "VectorTarget.h"

namespace quillo::asr::kernels {

namespace {

constexpr float kLargestHalf = 65504.0f;

float clampedToHalfRange(float v)
{
    // NaN passes both comparisons unchanged.
    return v > kLargestHalf ? kLargestHalf : (v < -kLargestHalf ? -kLargestHalf : v);
}

#if QUILLO_X86

QUILLO_AVX2 inline __m256 eightHalves(const std::uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

QUILLO_AVX2 inline float sumOf(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

QUILLO_AVX2 void toHalvesVector(const float *x, std::int64_t n, std::uint16_t *out)
{
    // min and max return their second operand when either is NaN, so NaN stays.
    const __m256 high = _mm256_set1_ps(kLargestHalf), low = _mm256_set1_ps(-kLargestHalf);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_max_ps(low, _mm256_min_ps(high, _mm256_loadu_ps(x + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i)
        out[i] = floatToHalf(clampedToHalfRange(x[i]));
}

QUILLO_AVX2 void fromHalvesVector(const std::uint16_t *x, std::int64_t n, float *out)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, eightHalves(x + i));
    for (; i < n; ++i)
        out[i] = halfToFloat(x[i]);
}

QUILLO_AVX2 void halfMatvecVector(const std::uint16_t *rows, std::int64_t columns, const float *x, std::int64_t begin,
                                  std::int64_t end, float *y)
{
    std::int64_t r = begin;
    for (; r + 4 <= end; r += 4) {
        const std::uint16_t *w0 = rows + r * columns, *w1 = w0 + columns, *w2 = w1 + columns, *w3 = w2 + columns;
        // Short rows (the attention's keys): the next four rows while these are summed.
        if (columns <= 512) {
            const char *next = reinterpret_cast<const char *>(w0 + 4 * columns);
            for (std::int64_t at = 0; at < 4 * columns * 2; at += 64)
                _mm_prefetch(next + at, _MM_HINT_T0);
        }
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8) {
            const __m256 v = _mm256_loadu_ps(x + k);
            a0 = _mm256_fmadd_ps(eightHalves(w0 + k), v, a0);
            a1 = _mm256_fmadd_ps(eightHalves(w1 + k), v, a1);
            a2 = _mm256_fmadd_ps(eightHalves(w2 + k), v, a2);
            a3 = _mm256_fmadd_ps(eightHalves(w3 + k), v, a3);
        }
        float s0 = sumOf(a0), s1 = sumOf(a1), s2 = sumOf(a2), s3 = sumOf(a3);
        for (; k < columns; ++k) {
            s0 += halfToFloat(w0[k]) * x[k];
            s1 += halfToFloat(w1[k]) * x[k];
            s2 += halfToFloat(w2[k]) * x[k];
            s3 += halfToFloat(w3[k]) * x[k];
        }
        y[r - begin] = s0;
        y[r - begin + 1] = s1;
        y[r - begin + 2] = s2;
        y[r - begin + 3] = s3;
    }
    for (; r < end; ++r) {
        const std::uint16_t *w = rows + r * columns;
        __m256 a = _mm256_setzero_ps();
        std::int64_t k = 0;
        for (; k + 8 <= columns; k += 8)
            a = _mm256_fmadd_ps(eightHalves(w + k), _mm256_loadu_ps(x + k), a);
        float s = sumOf(a);
        for (; k < columns; ++k)
            s += halfToFloat(w[k]) * x[k];
        y[r - begin] = s;
    }
}

QUILLO_AVX2 void weightedHalfRowSumVector(const std::uint16_t *rows, std::int64_t columns, const float *weights,
                                          std::int64_t count, float *out)
{
    std::int64_t d = 0;
    for (; d + 32 <= columns; d += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (std::int64_t r = 0; r < count; ++r) {
            const std::uint16_t *row = rows + r * columns + d;
            const __m256 w = _mm256_set1_ps(weights[r]);
            a0 = _mm256_fmadd_ps(w, eightHalves(row), a0);
            a1 = _mm256_fmadd_ps(w, eightHalves(row + 8), a1);
            a2 = _mm256_fmadd_ps(w, eightHalves(row + 16), a2);
            a3 = _mm256_fmadd_ps(w, eightHalves(row + 24), a3);
        }
        _mm256_storeu_ps(out + d, a0);
        _mm256_storeu_ps(out + d + 8, a1);
        _mm256_storeu_ps(out + d + 16, a2);
        _mm256_storeu_ps(out + d + 24, a3);
    }
    for (; d < columns; ++d) {
        float s = 0;
        for (std::int64_t r = 0; r < count; ++r)
            s += weights[r] * halfToFloat(rows[r * columns + d]);
        out[d] = s;
    }
}

#endif // QUILLO_X86

} // namespace

void toHalves(const float *x, std::int64_t n, std::uint16_t *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return toHalvesVector(x, n, out);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = floatToHalf(clampedToHalfRange(x[i]));
}

void fromHalves(const std::uint16_t *x, std::int64_t n, float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return fromHalvesVector(x, n, out);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = halfToFloat(x[i]);
}

void halfMatvec(const std::uint16_t *rows, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end,
                float *y)
{
#if QUILLO_X86
    if (vectorKernels())
        return halfMatvecVector(rows, columns, x, begin, end, y);
#endif
    for (std::int64_t r = begin; r < end; ++r) {
        float s = 0;
        for (std::int64_t k = 0; k < columns; ++k)
            s += halfToFloat(rows[r * columns + k]) * x[k];
        y[r - begin] = s;
    }
}

void weightedHalfRowSum(const std::uint16_t *rows, std::int64_t columns, const float *weights, std::int64_t count,
                        float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return weightedHalfRowSumVector(rows, columns, weights, count, out);
#endif
    std::fill(out, out + columns, 0.0f);
    for (std::int64_t r = 0; r < count; ++r)
        for (std::int64_t d = 0; d < columns; ++d)
            out[d] += weights[r] * halfToFloat(rows[r * columns + d]);
}

} // namespace quillo::asr::kernels
