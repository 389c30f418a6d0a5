#pragma once
// Small float32 vector operations of one decoding position over raw memory:
// the RMS norm, the weighted sum of attention values, the gated activation,
// in-place sums, and the products over half-precision cache rows. AVX2 with FMA where the processor has it (the same switch as
// the products' kernels), portable loops otherwise. No Qt here.
#include <cstdint>

namespace quillo::asr::kernels {

// out = x * (1 / sqrt(mean(x^2) + eps)) * weight, over n values (out may be x).
void rmsNorm(const float *x, const float *weight, std::int64_t n, float eps, float *out);
// out[d] = sum over r < count of weights[r] * rows[r * columns + d], for d < columns.
void weightedRowSum(const float *rows, std::int64_t columns, const float *weights, std::int64_t count, float *out);
// gate[i] = silu(gate[i]) * up[i] = gate[i] / (1 + exp(-gate[i])) * up[i].
void siluProduct(float *gate, const float *up, std::int64_t n);
// into[i] += add[i].
void addInto(float *into, const float *add, std::int64_t n);
// In place over n values: exp(x - max) / sum.
void softmaxInPlace(float *x, std::int64_t n);
// The index of the largest of n > 0 values, the first of equal ones; the
// first NaN when there is one (as Tensor::argmax of float32 values).
std::int64_t argmax(const float *x, std::int64_t n);

// IEEE half-precision rows (a key/value cache's), as 16-bit patterns.
// out[i] = x[i] rounded to the nearest half (ties to even), magnitudes past
// the largest finite half (65504) kept at it, NaN kept NaN.
void toHalves(const float *x, std::int64_t n, std::uint16_t *out);
// out[i] = the float32 value of x[i] (exact).
void fromHalves(const std::uint16_t *x, std::int64_t n, float *out);
// y[r - begin] = dot(row r, x) over half rows of `columns`, for rows [begin, end).
void halfMatvec(const std::uint16_t *rows, std::int64_t columns, const float *x, std::int64_t begin, std::int64_t end,
                float *y);
// weightedRowSum over half rows.
void weightedHalfRowSum(const std::uint16_t *rows, std::int64_t columns, const float *weights, std::int64_t count,
                        float *out);

} // namespace quillo::asr::kernels
