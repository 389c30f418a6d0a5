#include "quillo/asr/TextDecoder.h"

#include <cmath>

namespace quillo::asr {

Qwen3TextAttention::Qwen3TextAttention(const TextDecoderConfig &c)
    : nHeads(c.numAttentionHeads), nKVHeads(c.numKeyValueHeads), headDim(c.headDim),
      scale(static_cast<float>(std::pow(static_cast<double>(c.headDim), -0.5))),
      qProj(c.hiddenSize, c.numAttentionHeads * c.headDim, c.attentionBias),
      kProj(c.hiddenSize, c.numKeyValueHeads * c.headDim, c.attentionBias),
      vProj(c.hiddenSize, c.numKeyValueHeads * c.headDim, c.attentionBias),
      oProj(c.numAttentionHeads * c.headDim, c.hiddenSize, c.attentionBias), qNorm(c.headDim, c.rmsNormEps),
      kNorm(c.headDim, c.rmsNormEps)
{
}

void Qwen3TextAttention::collect(const std::string &path, ParameterSlots &slots)
{
    qProj.collect(joinPath(path, "q_proj"), slots);
    kProj.collect(joinPath(path, "k_proj"), slots);
    vProj.collect(joinPath(path, "v_proj"), slots);
    oProj.collect(joinPath(path, "o_proj"), slots);
    qNorm.collect(joinPath(path, "q_norm"), slots);
    kNorm.collect(joinPath(path, "k_norm"), slots);
}

Qwen3TextMLP::Qwen3TextMLP(const TextDecoderConfig &c)
    : gateProj(c.hiddenSize, c.intermediateSize, false), upProj(c.hiddenSize, c.intermediateSize, false),
      downProj(c.intermediateSize, c.hiddenSize, false)
{
}

at::Tensor Qwen3TextMLP::forward(const at::Tensor &x) const
{
    return downProj.forward(at::silu(gateProj.forward(x)) * upProj.forward(x));
}

void Qwen3TextMLP::collect(const std::string &path, ParameterSlots &slots)
{
    gateProj.collect(joinPath(path, "gate_proj"), slots);
    upProj.collect(joinPath(path, "up_proj"), slots);
    downProj.collect(joinPath(path, "down_proj"), slots);
}

Qwen3TextDecoderLayer::Qwen3TextDecoderLayer(const TextDecoderConfig &c)
    : selfAttn(c), mlp(c), inputLayerNorm(c.hiddenSize, c.rmsNormEps), postAttentionLayerNorm(c.hiddenSize, c.rmsNormEps)
{
}

void Qwen3TextDecoderLayer::collect(const std::string &path, ParameterSlots &slots)
{
    selfAttn.collect(joinPath(path, "self_attn"), slots);
    mlp.collect(joinPath(path, "mlp"), slots);
    inputLayerNorm.collect(joinPath(path, "input_layernorm"), slots);
    postAttentionLayerNorm.collect(joinPath(path, "post_attention_layernorm"), slots);
}

Qwen3TextModel::Qwen3TextModel(const TextDecoderConfig &c)
    : config(c), embedTokens(c.vocabSize, c.hiddenSize), norm(c.hiddenSize, c.rmsNormEps)
{
    layers.reserve(static_cast<std::size_t>(c.numHiddenLayers));
    for (std::int64_t i = 0; i < c.numHiddenLayers; ++i)
        layers.emplace_back(c);
}

void Qwen3TextModel::collect(const std::string &path, ParameterSlots &slots)
{
    embedTokens.collect(joinPath(path, "embed_tokens"), slots);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].collect(joinPath(path, "layers." + std::to_string(i)), slots);
    norm.collect(joinPath(path, "norm"), slots);
}

std::vector<std::pair<std::string, Linear *>> Qwen3TextModel::linears()
{
    std::vector<std::pair<std::string, Linear *>> out;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        auto &l = layers[i];
        out.insert(out.end(), {{p + "self_attn.q_proj", &l.selfAttn.qProj},
                               {p + "self_attn.k_proj", &l.selfAttn.kProj},
                               {p + "self_attn.v_proj", &l.selfAttn.vProj},
                               {p + "self_attn.o_proj", &l.selfAttn.oProj},
                               {p + "mlp.gate_proj", &l.mlp.gateProj},
                               {p + "mlp.up_proj", &l.mlp.upProj},
                               {p + "mlp.down_proj", &l.mlp.downProj}});
    }
    return out;
}

} // namespace quillo::asr
