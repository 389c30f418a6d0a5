#pragma once
// The Qwen3 text decoder's layers and their parameter names: token embedding,
// per layer the attention projections with per-head query/key RMS norms, the
// SiLU-gated feed-forward block and two RMS norms, then the final norm.
// Read-only after loading.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <ATen/ATen.h>

#include "quillo/asr/Layers.h"
#include "quillo/asr/Qwen3ASRConfig.h"

namespace quillo::asr {

struct Qwen3TextAttention {
    explicit Qwen3TextAttention(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);

    std::int64_t nHeads, nKVHeads, headDim;
    float scale;
    Linear qProj, kProj, vProj, oProj;
    RMSNorm qNorm, kNorm;
};

struct Qwen3TextMLP {
    explicit Qwen3TextMLP(const TextDecoderConfig &config);
    at::Tensor forward(const at::Tensor &x) const; // down(silu(gate(x)) * up(x))
    void collect(const std::string &path, ParameterSlots &slots);

    Linear gateProj, upProj, downProj;
};

struct Qwen3TextDecoderLayer {
    explicit Qwen3TextDecoderLayer(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);

    Qwen3TextAttention selfAttn;
    Qwen3TextMLP mlp;
    RMSNorm inputLayerNorm, postAttentionLayerNorm;
};

struct Qwen3TextModel {
    explicit Qwen3TextModel(const TextDecoderConfig &config);
    void collect(const std::string &path, ParameterSlots &slots);
    // Every linear layer below the model, with its path.
    std::vector<std::pair<std::string, Linear *>> linears();

    TextDecoderConfig config;
    Embedding embedTokens;
    std::vector<Qwen3TextDecoderLayer> layers;
    RMSNorm norm;
};

} // namespace quillo::asr
