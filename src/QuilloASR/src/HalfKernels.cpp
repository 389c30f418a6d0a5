// The half-precision rows of the key/value caches: stored from float32,
// read back into the attention's dot products and weighted sums.
#include <algorithm>
#include <cmath>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Tensor.h"
#include "quillo/asr/VectorKernels.h"

#include "RowProducts.h"
#include "VectorTarget.h"

namespace quillo::asr::kernels {

namespace {

constexpr float kLargestHalf = 65504.0f;

// Saturates instead of overflowing: 70000 is stored as 65504, where plain rounding would give
// infinity and spoil later sums.
float clampedToHalfRange(float v)
{
    // NaN passes both comparisons unchanged.
    return v > kLargestHalf ? kLargestHalf : (v < -kLargestHalf ? -kLargestHalf : v);
}

#if QUILLO_X86

QUILLO_AVX2 void toHalvesVector(const float *x, std::int64_t n, std::uint16_t *out)
{
    // min and max return their second operand when either is NaN, so NaN stays.
    const __m256 high = _mm256_set1_ps(kLargestHalf), low = _mm256_set1_ps(-kLargestHalf);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The loaded value must stay the second operand of min, and min's result that of max;
        // swapped, a NaN would turn into a finite limit.
        const __m256 v = _mm256_max_ps(low, _mm256_min_ps(high, _mm256_loadu_ps(x + i)));
        // The rounding mode is fixed in the instruction, so the thread's current floating-point
        // rounding setting does not affect it.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    // With n = 19, two vector steps store 16 values and this loop the last three, under the same
    // clamp.
    for (; i < n; ++i)
        out[i] = floatToHalf(clampedToHalfRange(x[i]));
}

QUILLO_AVX2 void fromHalvesVector(const std::uint16_t *x, std::int64_t n, float *out)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, rowwise::eight(x + i));
    for (; i < n; ++i)
        out[i] = halfToFloat(x[i]);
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

// Needs no clamp, unlike toHalves: float32 represents every finite half exactly, so widening loses
// nothing.
void fromHalves(const std::uint16_t *x, std::int64_t n, float *out)
{
#if QUILLO_X86
    if (vectorKernels())
        return fromHalvesVector(x, n, out);
#endif
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = halfToFloat(x[i]);
}

// Uses the same rowwise::dots as floatMatvec does for float32 rows, so a change to that helper
// reaches both.
void halfMatvec(const std::uint16_t *rows, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end,
                float *y)
{
    rowwise::dots(rows, columns, x, begin, end, y);
}

void weightedHalfRowSum(const std::uint16_t *rows, std::int64_t columns, const float *weights, std::int64_t count,
                        float *out)
{
    rowwise::weightedSum(rows, columns, weights, count, out);
}

} // namespace quillo::asr::kernels
