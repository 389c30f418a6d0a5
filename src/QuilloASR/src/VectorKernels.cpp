/*
 * Float array kernels for neural network inference: RMS normalisation, argmax, a SiLU gate
 * product, addition in place and softmax. On x86-64 these functions ask vectorKernels() on each
 * call and hand over to an AVX2 version when it says yes; otherwise the plain loop below that
 * check runs. The weighted row sum goes straight to rowwise::weightedSum instead. The vector
 * versions take eight or sixteen floats at a time with unaligned loads and finish the remainder
 * separately. No state is kept here between calls.
 */
#include "quillo/asr/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quillo/asr/Kernels.h"

#include "RowProducts.h"
#include "VectorTarget.h"

namespace quillo::asr::kernels {

namespace {

#if QUILLO_X86


// Adds the eight lanes by halving: the upper four onto the lower four, then two onto two, then one
// onto one.
QUILLO_AVX2 inline float sumOf(__m256 v)
{
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// The largest of n > 0 values, or NaN when one of them is.
QUILLO_AVX2 float maxOrNan(const float *x, std::int64_t n)
{
    __m256 best = _mm256_set1_ps(-__builtin_inff()), unordered = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // When either operand is NaN, this instruction returns the second one, so a later number
        // can replace a NaN in best. That is why NaNs are gathered separately in unordered, where
        // a bit once set stays set.
        best = _mm256_max_ps(best, v);
        unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    float top = lanes[0];
    for (float l : lanes)
        top = std::max(top, l);
    bool nan = _mm256_movemask_ps(unordered) != 0;
    for (; i < n; ++i) {
        nan = nan || std::isnan(x[i]);
        top = std::max(top, x[i]);
    }
    return nan ? std::numeric_limits<float>::quiet_NaN() : top;
}

// Two passes: the largest value (or a NaN), then the first index holding it.
QUILLO_AVX2 std::int64_t argmaxVector(const float *x, std::int64_t n)
{
    const float top = maxOrNan(x, n);
    // The first NaN wins, as in the loop of argmax. It needs its own search because NaN equals
    // nothing, so the equality scan below would never find it.
    if (std::isnan(top)) {
        for (std::int64_t j = 0; j < n; ++j)
            if (std::isnan(x[j]))
                return j;
    }
    const __m256 wanted = _mm256_set1_ps(top);
    std::int64_t i = 0;
    // The lowest set bit of the mask is the earliest match: hits of 0b00100100 gives i + 2.
    for (; i + 8 <= n; i += 8)
        if (const int hits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), wanted, _CMP_EQ_OQ)))
            return i + __builtin_ctz(static_cast<unsigned>(hits));
    for (; i < n; ++i)
        if (x[i] == top)
            return i;
    return 0;
}

// Divides x by its root mean square and multiplies by weight. The sum is complete before the first
// write and each block is loaded before it is stored, so out may be x itself. n must be above
// zero, since the mean divides by it.
QUILLO_AVX2 void rmsNormVector(const float *x, const float *weight, std::int64_t n, float eps, float *out)
{
    __m256 a = _mm256_setzero_ps(), b = a;
    std::int64_t i = 0;
    // Two accumulators take sixteen values a round; for n = 20 the last four go through the scalar
    // loop.
    for (; i + 16 <= n; i += 16) {
        const __m256 u = _mm256_loadu_ps(x + i), v = _mm256_loadu_ps(x + i + 8);
        a = _mm256_fmadd_ps(u, u, a);
        b = _mm256_fmadd_ps(v, v, b);
    }
    float squares = sumOf(_mm256_add_ps(a, b));
    for (; i < n; ++i)
        squares += x[i] * x[i];
    // With x = {3, 4} and eps = 0 the mean square is 12.5 and r about 0.283. A positive eps keeps
    // the root above zero when x is all zeros.
    const float r = 1.0f / std::sqrt(squares / static_cast<float>(n) + eps);
    const __m256 scale = _mm256_set1_ps(r);
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(x + i), scale), _mm256_loadu_ps(weight + i)));
    for (; i < n; ++i)
        out[i] = x[i] * r * weight[i];
}

// exp(x) for eight floats: 2^n * e^r with |r| <= ln 2 / 2, e^r by a degree-6
// polynomial (relative error about 2e-7, close to the library's); inputs below
// -87 give 0, above 88 give infinity.
QUILLO_AVX2 inline __m256 expVector(__m256 x)
{
    const __m256 high = _mm256_set1_ps(88.3762626647949f), low = _mm256_set1_ps(-87.3365478515625f);
    // Both masks must be taken before the clamp, which hides which lanes were out of range. A NaN
    // sets neither mask and is clamped to low, so it comes out as a tiny number.
    const __m256 overflow = _mm256_cmp_ps(x, high, _CMP_GT_OQ), underflow = _mm256_cmp_ps(x, low, _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, low), high);
    // For x = 1, n is 1 and r about 0.307; e^r is about 1.359, and doubling it gives 2.718.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // r = x - n ln 2, with ln 2 in two parts for precision.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    // The first part, 355/512, is slightly more than ln 2 and short enough that n times it is
    // exact; this negative second part corrects the excess.
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // n is in [-126, 127] here, so 2^n is a normal float.
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    // The shifted integer is read as the bits of a float: n = 1 gives 128 << 23, which is 2.0.
    __m256 y = _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
    y = _mm256_blendv_ps(y, _mm256_set1_ps(__builtin_inff()), overflow);
    return _mm256_andnot_ps(underflow, y);
}

// Overwrites gate with gate * sigmoid(gate) * up; a gate of 2 becomes about 1.76 times up.
QUILLO_AVX2 void siluProductVector(float *gate, const float *up, std::int64_t n)
{
    const __m256 one = _mm256_set1_ps(1.0f), signBit = _mm256_set1_ps(-0.0f);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 g = _mm256_loadu_ps(gate + i);
        // Flipping the sign bit gives exp(-g). A NaN lost in the exponential still reaches the
        // result through the numerator g.
        const __m256 e = expVector(_mm256_xor_ps(g, signBit));
        _mm256_storeu_ps(gate + i, _mm256_mul_ps(_mm256_div_ps(g, _mm256_add_ps(one, e)), _mm256_loadu_ps(up + i)));
    }
    for (; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

QUILLO_AVX2 void addIntoVector(float *into, const float *add, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(into + i, _mm256_add_ps(_mm256_loadu_ps(into + i), _mm256_loadu_ps(add + i)));
    for (; i < n; ++i)
        into[i] += add[i];
}

// The softmax of n values whose largest is finite and none NaN: the sum of
// the exponentials taken in eight lanes, the last partial vector padded with
// values that give zero.
QUILLO_AVX2 void softmaxVector(float *x, std::int64_t n, float top)
{
    // Subtracting the largest value makes every exponent zero or less, so nothing overflows and
    // the sum is at least about 1.
    const __m256 shift = _mm256_set1_ps(top);
    __m256 sum = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = expVector(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        _mm256_storeu_ps(x + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    if (i < n) {
        alignas(32) float tail[8];
        // Minus infinity less a finite top stays minus infinity, whose exponential is 0. For n =
        // 10 the six padded lanes add nothing to the sum, and only the two real ones are copied
        // back.
        std::fill(tail, tail + 8, -__builtin_inff());
        std::copy(x + i, x + n, tail);
        const __m256 e = expVector(_mm256_sub_ps(_mm256_load_ps(tail), shift));
        _mm256_store_ps(tail, e);
        std::copy(tail, tail + (n - i), x + i);
        sum = _mm256_add_ps(sum, e);
    }
    const __m256 inverse = _mm256_set1_ps(1.0f / sumOf(sum));
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inverse));
    const float last = _mm256_cvtss_f32(inverse);
    for (; i < n; ++i)
        x[i] *= last;
}

#endif // QUILLO_X86

} // namespace

void rmsNorm(const float *x, const float *weight, std::int64_t n, float eps, float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return rmsNormVector(x, weight, n, eps, out);
#endif
    float squares = 0;
    for (std::int64_t i = 0; i < n; ++i)
        squares += x[i] * x[i];
    const float r = 1.0f / std::sqrt(squares / static_cast<float>(n) + eps);
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = x[i] * r * weight[i];
}

void weightedRowSum(const float *rows, std::int64_t columns, const float *weights, std::int64_t count, float *out)
{
    rowwise::weightedSum(rows, columns, weights, count, out);
}

std::int64_t argmax(const float *x, std::int64_t n)
{
#if QUILLO_X86
    if (vectorKernels())
        return argmaxVector(x, n);
#endif
    std::int64_t index = 0;
    // The strict comparison keeps the earliest of equal values, and once index is at a NaN nothing
    // replaces it. For n of 1 or less the result is 0.
    for (std::int64_t i = 1; i < n; ++i)
        if (x[i] > x[index] || (std::isnan(x[i]) && !std::isnan(x[index])))
            index = i;
    return index;
}

void siluProduct(float *gate, const float *up, std::int64_t n)
{
#if QUILLO_X86
    if (vectorKernels())
        return siluProductVector(gate, up, n);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void addInto(float *into, const float *add, std::int64_t n)
{
#if QUILLO_X86
    if (vectorKernels())
        return addIntoVector(into, add, n);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        into[i] += add[i];
}

void softmaxInPlace(float *x, std::int64_t n)
{
    // An empty range has no largest element to dereference below.
    if (n <= 0)
        return;
#if QUILLO_X86
    // A NaN or an infinite largest value takes the loop below, whose NaNs
    // the vector exponential would not keep.
    if (vectorKernels())
        if (const float top = maxOrNan(x, n); std::isfinite(top))
            return softmaxVector(x, n, top);
#endif
    // For {1, 2} the exponentials are 0.368 and 1, giving 0.269 and 0.731. A NaN input, or an
    // infinite largest value, makes the sum NaN and with it every output.
    const float top = *std::max_element(x, x + n);
    float sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        x[i] = std::exp(x[i] - top);
        sum += x[i];
    }
    const float inverse = 1.0f / sum;
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= inverse;
}

} // namespace quillo::asr::kernels
