#pragma once
// The decoder over one new position (batch 1, float32): the layers of
// Qwen3TextModel::forward computed over raw memory with the matrix-vector
// kernels, a handful of pool jobs per layer and no tensor operation between
// them, since at one position the operations' own overhead would cost more
// than the arithmetic. Tensor code for use inside the module.
#include <optional>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/TextDecoder.h"

namespace quillo::asr {

// The hidden state [1, 1, hidden] after the final norm for the embedding
// [1, 1, hidden] of the position after those the caches hold (one cache per
// layer); the caches then hold it too. Empty, with nothing changed, when the
// embedding, a layer or a cache is in a form this path does not take.
std::optional<Tensor> decodeOnePosition(const Qwen3TextModel &model, const Tensor &embedding,
                                            std::vector<KVCache> &cache);

} // namespace quillo::asr
