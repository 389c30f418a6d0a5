#pragma once
// Attention of several query positions over the worker pool: each task takes
// one head's block of query rows, scores them against the keys they may see
// with one BLAS product, takes the softmax row by row and sums the values
// with a second product, writing its rows straight into the heads-side-by-side
// layout the output projection reads. Tensor code for use inside the module.
#include <cstdint>
#include <optional>
#include <vector>

#include "quillo/asr/Tensor.h"

namespace quillo::asr {

// Which keys each query position sees: causal (query i of L sees keys
// [0, S - L + i], the queries being the last L of the S keys), or segments
// (keys == queries; position i sees the keys of its segment, `boundaries`
// running from 0 to the length, strictly rising).
struct AttentionWindow {
    bool causal = false;
    std::vector<std::int64_t> boundaries;
};

// softmax(q k^T * scale) v, the window's keys only, for q [B, H, L, d] and k,
// v [B, Hkv, S, d] (float32; H a multiple of Hkv, each key/value head serving
// H / Hkv query heads; the last axis contiguous and each head's rows at least
// d floats apart, as a key-value cache's view or the heads of one projection
// [B, S, H * d] have them): [B, L, H * d]. Empty when the
// tensors are not in that form or no BLAS library is present, for the caller
// to take the tensor path.
std::optional<Tensor> pooledAttention(const Tensor &q, const Tensor &k, const Tensor &v, float scale,
                                          const AttentionWindow &window);

} // namespace quillo::asr
