#pragma once
// The exact (erf) GELU over float32 arrays, for the tensor work that runs on
// the worker pool (the tensors' element-wise ops run on one thread). The
// erf is a rational approximation within 5e-7 of the true value. Pure
// functions; any thread.
#include <cstdint>

namespace quillo::asr {

// x[i] = x[i] * 0.5 * (1 + erf(x[i] / sqrt(2))) for i in [0, n).
void geluInPlace(float *x, std::int64_t n);

// x[i] = gelu(x[i] + bias[i % channels]) for i in [0, n); n a multiple of channels.
void biasGeluInPlace(float *x, std::int64_t n, const float *bias, std::int64_t channels);

} // namespace quillo::asr
