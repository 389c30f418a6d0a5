/*
 * Applies the erf form of GELU, 0.5 v (1 + erf(v / sqrt 2)), to a float array in place, optionally
 * adding a per-channel bias first. Both entry points ask kernels::vectorKernels() on each call and
 * take either AVX2 loops of eight values or a scalar loop. The two paths evaluate the same
 * rational approximation, so its coefficients and degrees must change in both together.
 */
#include "quillo/asr/Gelu.h"

#include <algorithm>

#include "VectorTarget.h"
#include "quillo/asr/Kernels.h"

namespace quillo::asr {

namespace {

// erf(x) = x P(x^2) / Q(x^2) on [-4, 4], +-1 beyond (float32 cannot tell).
constexpr float kP[] = {-2.72614225801306e-10f, 2.77068142495902e-08f, -2.10102402082508e-06f, -5.69250639462346e-05f,
                        -7.34990630326855e-04f, -2.95459980854025e-03f, -1.60960333262415e-02f};
constexpr float kQ[] = {-1.45660718464996e-05f, -2.13374055278905e-04f, -1.68282697438203e-03f, -7.37332916720468e-03f,
                        -1.42647390514189e-02f};
constexpr float kSqrtHalf = 0.70710678118654752f;

float geluOne(float v)
{
    // Beyond |v| of about 5.66 the argument is held at 4, because P/Q fits erf only inside that
    // range and would drift off outside it.
    const float x = std::clamp(v * kSqrtHalf, -4.0f, 4.0f);
    const float x2 = x * x;
    float p = kP[0];
    for (int i = 1; i < 7; ++i)
        p = p * x2 + kP[i];
    float q = kQ[0];
    for (int i = 1; i < 5; ++i)
        q = q * x2 + kQ[i];
    // For v = 1, x is 0.7071, erf about 0.6827 and the result about 0.8413.
    return 0.5f * v * (1.0f + x * p / q);
}

#if QUILLO_X86
QUILLO_AVX2 __m256 gelu8(__m256 v)
{
    // A NaN becomes -4 here, yet still reaches the result through half, which is taken from v
    // itself.
    const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, _mm256_set1_ps(kSqrtHalf)), _mm256_set1_ps(-4.0f)),
                                   _mm256_set1_ps(4.0f));
    const __m256 x2 = _mm256_mul_ps(x, x);
    __m256 p = _mm256_set1_ps(kP[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm256_fmadd_ps(p, x2, _mm256_set1_ps(kP[i]));
    __m256 q = _mm256_set1_ps(kQ[0]);
    for (int i = 1; i < 5; ++i)
        q = _mm256_fmadd_ps(q, x2, _mm256_set1_ps(kQ[i]));
    const __m256 erf = _mm256_div_ps(_mm256_mul_ps(x, p), q);
    const __m256 half = _mm256_mul_ps(v, _mm256_set1_ps(0.5f));
    return _mm256_fmadd_ps(half, erf, half);
}

QUILLO_AVX2 void geluAvx2(float *x, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    for (; i < n; ++i)
        x[i] = geluOne(x[i]);
}

QUILLO_AVX2 void biasGeluAvx2(float *x, std::int64_t n, const float *bias, std::int64_t channels)
{
    // Whole rows are processed, so n must be a multiple of a positive channels; otherwise the last
    // row would run past n.
    for (std::int64_t row = 0; row < n; row += channels) {
        float *y = x + row;
        std::int64_t c = 0;
        for (; c + 8 <= channels; c += 8)
            _mm256_storeu_ps(y + c, gelu8(_mm256_add_ps(_mm256_loadu_ps(y + c), _mm256_loadu_ps(bias + c))));
        for (; c < channels; ++c)
            y[c] = geluOne(y[c] + bias[c]);
    }
}
#endif

} // namespace

void geluInPlace(float *x, std::int64_t n)
{
#if QUILLO_X86
    if (kernels::vectorKernels())
        return geluAvx2(x, n);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        x[i] = geluOne(x[i]);
}

void biasGeluInPlace(float *x, std::int64_t n, const float *bias, std::int64_t channels)
{
#if QUILLO_X86
    if (kernels::vectorKernels())
        return biasGeluAvx2(x, n, bias, channels);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        x[i] = geluOne(x[i] + bias[i % channels]);
}

} // namespace quillo::asr
