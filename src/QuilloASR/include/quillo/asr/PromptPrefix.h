#pragma once
// The keys and values of a prompt's positions before its audio (the system
// turn and the opening of the user's), which do not depend on the utterance:
// computed once, then every prefill of a prompt that opens the same way
// starts after them. Each position's products, norms and attention over the
// positions before it are computed the same way whether or not later
// positions run with it (the block products per position, the attention in
// blocks of positions fixed by their place in the prompt), so the prefill's
// results stay those of one pass over the whole prompt. Tensor code for use inside the module; one instance is
// used by one thread at a time.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quillo/asr/Decoding.h"
#include "quillo/asr/TextDecoder.h"

namespace quillo::asr {

class Qwen3ASRModel;

class PromptPrefix {
public:
    // The causal attention's blocks of query positions (whole multiples of
    // this many positions): an opening of whole blocks gives every later
    // block the shape it has in one pass.
    static constexpr std::int64_t kAttentionBlock = 8;
    // How many of the prompt's first positions are kept: those before its
    // first audio position (all of them when it has none), down to a whole
    // number of attention blocks.
    static std::int64_t length(std::span<const std::int32_t> prompt, std::int64_t audioTokenId);

    // A stepper whose caches hold the keys and values of `prefix` (token ids,
    // the prompt's first positions): copies of those kept, computed now when
    // the prefix differs from the one kept (then kept instead). An empty
    // prefix gives a stepper with empty caches.
    ModelStepper stepperAfter(const Qwen3ASRModel &model, std::span<const std::int32_t> prefix);

    // The positions whose keys and values are kept (0 before the first use).
    std::int64_t kept() const { return static_cast<std::int64_t>(m_ids.size()); }

private:
    std::vector<std::int32_t> m_ids;
    std::vector<KVCache> m_cache;
};

// The logits of the prompt's last position (as ModelStepper::prefill gives
// them) and the stepper to decode on from it: the positions before the
// audio taken from `prefix` (when more than one position follows them and
// the decoder's weights are packed for the integer kernels, whose values for
// a position do not depend on the positions beside it), the rest run over
// `embeddings` ([1, prompt length, hidden], the prompt's embeddings with the
// audio in place); otherwise one pass over the whole prompt.
struct PrefillResult {
    Tensor logits;
    ModelStepper stepper;
    std::int64_t cachedPositions = 0;
};
PrefillResult prefillWithPrefix(const Qwen3ASRModel &model, PromptPrefix &prefix, std::span<const std::int32_t> prompt,
                                const Tensor &embeddings);

// The prefill of an utterance still being recorded: the prompt's opening
// (its tokens before the audio, as the last prompt opened) and the audio
// rows of the audio tower's windows already made, run as far as they reach
// in whole attention blocks, so that at release only the positions after
// them are left. As with the prefix above, only where the decoder's
// products give each position the values it has among any others, so the
// result stays that of one pass. One instance is used by one thread at a time.
class AheadPrefill {
public:
    // Runs the positions that `opening` and the rows of `windows` (the
    // windows' outputs in order, undefined where one was not made; those up
    // to the first missing are taken) settle, past the positions run so far.
    // Nothing when the products do not allow it or the opening is not the
    // one it started with.
    void extend(const Qwen3ASRModel &model, PromptPrefix &prefix, std::span<const std::int32_t> opening,
                const std::vector<Tensor> &windows);
    // At release: the prefill of the whole prompt (its embeddings with the
    // audio in place) from the positions run ahead, when the prompt opens as
    // they did and every window they read is kept (`kept`, the windows the
    // audio rows were made with) as it was; else nothing. Once.
    std::optional<PrefillResult> finish(std::span<const std::int32_t> prompt, const Tensor &embeddings,
                                        const std::vector<Tensor> &kept);
    std::int64_t positions() const { return m_positions; } // run so far, the opening's kept ones included

private:
    std::optional<ModelStepper> m_stepper;
    std::vector<std::int32_t> m_opening;
    std::vector<Tensor> m_windows; // the windows whose rows the positions run read
    std::int64_t m_positions = 0;
    std::int64_t m_audioTokenId = -1;
};

} // namespace quillo::asr
