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

void AheadPrefill::extend(const Qwen3ASRModel &model, PromptPrefix &prefix, std::span<const std::int32_t> opening,
                          const std::vector<Tensor> &windows)
{
    const std::int64_t audioToken = model.config().audioTokenId;
    if (opening.empty() || std::find(opening.begin(), opening.end(), audioToken) != opening.end() ||
        (m_stepper && !std::equal(opening.begin(), opening.end(), m_opening.begin(), m_opening.end())))
        return;
    std::size_t count = 0;
    while (count < windows.size() && windows[count].defined())
        ++count;
    if (count <= m_windows.size() || (!m_stepper && !perPositionProducts(model)))
        return;
    const Tensor rows = count == 1 ? windows.front() : cat(std::vector<Tensor>(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(count)), 0);
    const auto start = static_cast<std::int64_t>(opening.size());
    const std::int64_t end = (start + rows.size(0)) / PromptPrefix::kAttentionBlock * PromptPrefix::kAttentionBlock;
    if (!m_stepper) {
        const std::int64_t before = PromptPrefix::length(opening, audioToken);
        m_stepper.emplace(prefix.stepperAfter(model, opening.first(static_cast<std::size_t>(before))));
        m_opening.assign(opening.begin(), opening.end());
        m_positions = before;
        m_audioTokenId = audioToken;
    }
    // One position alone would take the one-position kernels, whose sums are not the prefill's.
    if (end - m_positions < 2)
        return;
    Tensor ids = full({1, start + rows.size(0)}, audioToken, kInt);
    std::memcpy(ids.data_ptr<std::int32_t>(), opening.data(), opening.size() * sizeof(std::int32_t));
    m_stepper->prefill(model.buildInputsEmbeds(ids, rows).narrow(1, m_positions, end - m_positions).contiguous());
    m_positions = end;
    // Room for what a release could still add (the rest of these rows, the
    // next window's and the one after it begun, the prompt's close), so that
    // the caches grow, copying what they hold, now rather than then.
    m_stepper->reserve(start + rows.size(0) + 2 * windows[count - 1].size(0) + 64);
    m_windows.assign(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<PrefillResult> AheadPrefill::finish(std::span<const std::int32_t> prompt, const Tensor &embeddings,
                                                  const std::vector<Tensor> &kept)
{
    if (!m_stepper || m_windows.empty())
        return std::nullopt;
    std::optional<ModelStepper> stepper = std::move(m_stepper);
    m_stepper.reset();
    const auto length = static_cast<std::int64_t>(prompt.size());
    const std::size_t start = m_opening.size();
    if (prompt.size() <= start || !std::equal(m_opening.begin(), m_opening.end(), prompt.begin()) ||
        prompt[start] != m_audioTokenId || length - m_positions < 2 || embeddings.size(1) != length)
        return std::nullopt;
    for (std::size_t j = 0; j < m_windows.size(); ++j)
        if (j >= kept.size() || !kept[j].defined() || kept[j].data_ptr() != m_windows[j].data_ptr())
            return std::nullopt;
    Tensor logits = stepper->prefill(embeddings.narrow(1, m_positions, length - m_positions).contiguous());
    return PrefillResult{std::move(logits), std::move(*stepper), m_positions};
}

} // namespace quillo::asr
