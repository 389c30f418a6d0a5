#pragma once
// The transcript's decoding loop, apart from the network that feeds it: the
// token budget, greedy or sampled choice of each token, the stop rules (an
// end-of-sequence id, the 11th copy of one token in a row, the budget) and a
// cancellation check before every step. Tensor code for use inside the module
// and by its tests; one loop runs on one thread.
#include <cstdint>
#include <set>
#include <stop_token>
#include <vector>

#include "quillo/asr/Tensor.h"

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/asr/TextDecoder.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

class Qwen3ASRModel;

// The model side of decoding: logits for the position after `token`.
class TokenStepper {
public:
    virtual ~TokenStepper() = default;
    virtual Tensor step(std::int32_t token) = 0; // logits [..., vocab]; the last position counts
};

// The decoder over a model: a prefill over the prompt's embeddings, then one
// position per step, all with the same key-value caches.
class ModelStepper final : public TokenStepper {
public:
    explicit ModelStepper(const Qwen3ASRModel &model);
    // Starts after the positions these caches (one per decoder layer) hold.
    ModelStepper(const Qwen3ASRModel &model, std::vector<KVCache> cache);
    // Runs the decoder over embeddings [1, L, hidden] and returns the logits
    // of the last position only, [1, 1, vocab].
    Tensor prefill(const Tensor &embeddings);
    Tensor step(std::int32_t token) override;
    std::int64_t positions() const;
    const std::vector<KVCache> &cache() const { return m_cache; }
    // Room in every layer's cache for `positions` in all (KVCache::reserve).
    void reserve(std::int64_t positions);

private:
    const Qwen3ASRModel &m_model;
    std::vector<KVCache> m_cache;
};

// About 20 tokens per second of audio plus 64, at most maxTokens, at least 1.
std::int64_t tokenBudget(std::int64_t sampleCount, std::int64_t maxTokens);

// The index of the largest logit of the last position when temperature <= 0;
// otherwise a Gumbel-max draw from softmax(logits / temperature), using the
// tensor library's default generator.
std::int32_t sampleToken(const Tensor &logits, float temperature);

struct DecodeOptions {
    std::int64_t budget = 1;
    float temperature = 0;
    std::set<std::int64_t> eosTokenIds;
    std::stop_token stop;
};

// Runs the loop from the prefill's logits. Returns the kept tokens, or
// Cancelled when `stop` was requested before a step (the tokens so far are dropped).
Result<std::vector<std::int32_t>, Qwen3ASRError> decodeTokens(Tensor logits, TokenStepper &stepper,
                                                             const DecodeOptions &options);

} // namespace quillo::asr
