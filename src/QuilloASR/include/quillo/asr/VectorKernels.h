#pragma once
// Small float32 vector operations of one decoding position over raw memory:
// the RMS norm, the weighted sum of attention values, the gated activation,
// in-place sums. AVX2 with FMA where the processor has it (the same switch as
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

} // namespace quillo::asr::kernels
