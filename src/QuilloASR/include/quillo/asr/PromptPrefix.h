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

} // namespace quillo::asr
