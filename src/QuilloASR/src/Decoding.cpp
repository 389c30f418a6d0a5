#include "quillo/asr/Decoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "quillo/asr/DecodeProfile.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/asr/VectorKernels.h"
#include "quillo/asr/WorkerPool.h"

namespace quillo::asr {

namespace {

// The greedy pick over a vocabulary's logits, which the output head's job
// leaves spread over its workers' caches: each worker of the pool takes one
// contiguous share, and the calling thread goes over the shares' picks in
// order. The first NaN wins, else the largest value, the first of equal ones
// (as kernels::argmax over the whole row).
std::int64_t pooledArgmax(const float *x, std::int64_t n)
{
    constexpr std::int64_t kLeastShare = 16384;
    WorkerPool &pool = WorkerPool::shared();
    const std::int64_t shares = std::min<std::int64_t>({pool.workersForNextJob(), n / kLeastShare, 64});
    if (shares <= 1)
        return kernels::argmax(x, n);
    std::array<std::int64_t, 64> picks{};
    pool.run(shares, [&](std::int64_t share) {
        const std::int64_t begin = n * share / shares, end = n * (share + 1) / shares;
        picks[static_cast<std::size_t>(share)] = begin + kernels::argmax(x + begin, end - begin);
    });
    std::int64_t best = picks[0];
    for (std::int64_t share = 1; share < shares && !std::isnan(x[best]); ++share) {
        const std::int64_t pick = picks[static_cast<std::size_t>(share)];
        if (std::isnan(x[pick]) || x[pick] > x[best])
            best = pick;
    }
    return best;
}

} // namespace

ModelStepper::ModelStepper(const Qwen3ASRModel &model) : m_model(model), m_cache(model.makeCache()) {}

ModelStepper::ModelStepper(const Qwen3ASRModel &model, std::vector<KVCache> cache)
    : m_model(model), m_cache(std::move(cache))
{
}

Tensor ModelStepper::prefill(const Tensor &embeddings)
{
    const Tensor hidden = m_model.model().forward(std::nullopt, embeddings, m_cache);
    // Only the last position's logits are needed: the vocabulary product over
    // the whole prompt would cost as much as several decoder layers.
    return m_model.outputHead(hidden.narrow(1, hidden.size(1) - 1, 1));
}

Tensor ModelStepper::step(std::int32_t token)
{
    const DecodeStageTimer stepTimer(DecodeStage::Step, false);
    const Tensor ids = full({1, 1}, static_cast<std::int64_t>(token), kLong);
    const Tensor embedding = m_model.getInputEmbeddings().forward(ids);
    const Tensor hidden = m_model.model().forward(std::nullopt, embedding, m_cache);
    const DecodeStageTimer headTimer(DecodeStage::Head, true);
    return m_model.outputHead(hidden);
}

void ModelStepper::reserve(std::int64_t positions)
{
    for (KVCache &c : m_cache)
        c.reserve(positions);
}

std::int64_t ModelStepper::positions() const
{
    return m_cache.empty() ? 0 : m_cache.front().offset();
}

std::int64_t tokenBudget(std::int64_t sampleCount, std::int64_t maxTokens)
{
    const auto perAudio = static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleCount) / 16000.0 * 20.0)) + 64;
    return std::max<std::int64_t>(1, std::min(maxTokens, perAudio));
}

std::int32_t sampleToken(const Tensor &logits, float temperature)
{
    const DecodeStageTimer timer(DecodeStage::Argmax, false);
    if (temperature <= 0 && logits.defined() && logits.dim() > 0 && logits.scalar_type() == kFloat && logits.is_contiguous() &&
        logits.numel() > 0 && logits.size(-1) > 0) {
        const std::int64_t vocabulary = logits.size(-1);
        return static_cast<std::int32_t>(pooledArgmax(logits.data_ptr<float>() + logits.numel() - vocabulary, vocabulary));
    }
    const Tensor last = logits.reshape({-1, logits.size(-1)}).select(0, -1).to(kFloat);
    if (temperature <= 0)
        return static_cast<std::int32_t>(last.argmax().item<std::int64_t>());
    const Tensor p = softmax(last / static_cast<double>(temperature), -1);
    const Tensor u = rand({last.size(0)}, kFloat);
    const Tensor score = log(p + 1e-10) - log(-log(u + 1e-10) + 1e-10);
    return static_cast<std::int32_t>(score.argmax().item<std::int64_t>());
}

Result<std::vector<std::int32_t>, Qwen3ASRError> decodeTokens(Tensor logits, TokenStepper &stepper,
                                                             const DecodeOptions &options)
{
    std::vector<std::int32_t> tokens;
    tokens.reserve(256);
    std::int32_t lastToken = -1;
    int repeats = 0;
    std::int64_t remaining = options.budget;
    for (;;) {
        if (options.stop.stop_requested())
            return fail(Qwen3ASRError{Qwen3ASRErrorKind::Cancelled, "decoding stopped after " +
                                                                        std::to_string(tokens.size()) + " tokens"});
        const std::int32_t token = sampleToken(logits, options.temperature);
        if (options.eosTokenIds.count(token))
            break;
        if (token == lastToken) {
            if (repeats > 8)
                break; // the 11th copy in a row: the model is stuck
            ++repeats;
        } else {
            lastToken = token;
            repeats = 0;
        }
        tokens.push_back(token);
        if (--remaining <= 0)
            break;
        // The next position is computed only when decoding goes on: on this
        // eager backend nothing is gained by queueing it before the checks.
        logits = stepper.step(token);
    }
    return tokens;
}

} // namespace quillo::asr
