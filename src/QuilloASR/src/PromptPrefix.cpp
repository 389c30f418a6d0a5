#include "quillo/asr/PromptPrefix.h"

#include <algorithm>
#include <cstring>

#include "quillo/asr/Kernels.h"
#include "quillo/asr/Products.h"
#include "quillo/asr/Qwen3ASRModel.h"

namespace quillo::asr {

namespace {

// Whether the decoder's products of several positions give each position
// the values it has among any others: every decoder weight packed and taken
// by the integer block kernels (float32 weights and the portable kernels hand
// the positions to the BLAS library, whose sums may depend on their count).
bool perPositionProducts(const Qwen3ASRModel &model)
{
    if (!kernels::vectorKernels())
        return false;
    for (const Qwen3TextDecoderLayer &layer : model.model().layers) {
        const Qwen3TextAttention &a = layer.selfAttn;
        const Qwen3TextMLP &m = layer.mlp;
        for (const Linear *l : {&a.qProj, &a.kProj, &a.vProj, &a.oProj, &m.gateProj, &m.upProj, &m.downProj})
            if (!l->isQuantized() || !packedProductSupported(*l->quantized()))
                return false;
    }
    return true;
}

std::vector<KVCache> copies(const std::vector<KVCache> &cache)
{
    std::vector<KVCache> out;
    out.reserve(cache.size());
    for (const KVCache &c : cache)
        out.push_back(c.copied());
    return out;
}

} // namespace

std::int64_t PromptPrefix::length(std::span<const std::int32_t> prompt, std::int64_t audioTokenId)
{
    const auto audio = std::find(prompt.begin(), prompt.end(), audioTokenId);
    return static_cast<std::int64_t>(audio - prompt.begin()) / kAttentionBlock * kAttentionBlock;
}

ModelStepper PromptPrefix::stepperAfter(const Qwen3ASRModel &model, std::span<const std::int32_t> prefix)
{
    if (prefix.empty())
        return ModelStepper(model);
    if (!std::equal(prefix.begin(), prefix.end(), m_ids.begin(), m_ids.end())) {
        m_ids.clear();
        m_cache.clear();
        Tensor ids = empty({1, static_cast<std::int64_t>(prefix.size())}, kInt);
        std::memcpy(ids.data_ptr<std::int32_t>(), prefix.data(), prefix.size() * sizeof(std::int32_t));
        ModelStepper stepper(model);
        stepper.prefill(model.getInputEmbeddings().forward(ids));
        m_cache = copies(stepper.cache());
        m_ids.assign(prefix.begin(), prefix.end());
    }
    return ModelStepper(model, copies(m_cache));
}

PrefillResult prefillWithPrefix(const Qwen3ASRModel &model, PromptPrefix &prefix, std::span<const std::int32_t> prompt,
                                const Tensor &embeddings)
{
    const std::int64_t length = static_cast<std::int64_t>(prompt.size());
    const std::int64_t before = PromptPrefix::length(prompt, model.config().audioTokenId);
    // One position after the prefix would take the one-position kernels,
    // whose sums are not the prefill's.
    if (before < 1 || length - before < 2 || !perPositionProducts(model)) {
        ModelStepper stepper(model);
        Tensor logits = stepper.prefill(embeddings);
        return {std::move(logits), std::move(stepper), 0};
    }
    ModelStepper stepper = prefix.stepperAfter(model, prompt.first(static_cast<std::size_t>(before)));
    Tensor logits = stepper.prefill(embeddings.narrow(1, before, length - before).contiguous());
    return {std::move(logits), std::move(stepper), before};
}

} // namespace quillo::asr
