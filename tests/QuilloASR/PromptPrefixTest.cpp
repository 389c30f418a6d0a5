// The prompt's opening before the audio computed once and reused: the
// prefill that starts after it gives the logits of one pass over the whole
// prompt bit for bit, and so do the decoding steps after it, for packed
// weights and every set of integer kernels (float32 weights and the portable
// kernels keep nothing and run one pass); later utterances start from the
// same opening unchanged, and another opening is computed anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KernelSetScope.h"
#include "PackableConfig.h"
#include "ModelPackageMaker.h"
#include "quillo/asr/Decoding.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/PromptPrefix.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;

namespace {


// A prompt as the tokenizer lays it out: an opening of `opening` ids, the
// audio's positions, then a closing of six ids.
std::vector<std::int32_t> promptWith(const std::vector<std::int32_t> &opening, std::int64_t audio,
                                     std::int32_t audioToken)
{
    std::vector<std::int32_t> ids = opening;
    ids.insert(ids.end(), static_cast<std::size_t>(audio), audioToken);
    for (std::int32_t closing : {7, 19, 3, 250, 11, 42})
        ids.push_back(closing);
    return ids;
}

Tensor idsTensor(const std::vector<std::int32_t> &ids)
{
    Tensor t = empty({1, static_cast<std::int64_t>(ids.size())}, kInt);
    for (std::size_t i = 0; i < ids.size(); ++i)
        t[0][static_cast<std::int64_t>(i)].fill_(ids[i]);
    return t;
}

struct Decoded {
    std::vector<Tensor> logits; // the prefill's, then each step's
    std::vector<std::int32_t> tokens;
};

Decoded decodeFrom(Tensor logits, ModelStepper &stepper, int steps)
{
    Decoded out;
    out.logits.push_back(logits);
    for (int i = 0; i < steps; ++i) {
        out.tokens.push_back(sampleToken(out.logits.back(), 0));
        out.logits.push_back(stepper.step(out.tokens.back()));
    }
    return out;
}

void expectSame(const Decoded &cached, const Decoded &whole, const std::string &where)
{
    EXPECT_EQ(cached.tokens, whole.tokens) << where;
    ASSERT_EQ(cached.logits.size(), whole.logits.size()) << where;
    for (std::size_t i = 0; i < whole.logits.size(); ++i)
        EXPECT_TRUE(equal(cached.logits[i], whole.logits[i])) << where << ", logits " << i;
}

struct ModelCase {
    const char *name;
    int bits; // 0: float32 weights
};

// The small packable network of the case's weights, loaded as the transcriber loads it.
class PromptPrefixTest : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writePackableNetwork(m_dir / "m", GetParam().bits));
        auto loaded =
            Qwen3ASRModel::load(m_dir / "m", GetParam().bits > 0 ? ModelLoadOptions::transcriber() : ModelLoadOptions{});
        ASSERT_TRUE(loaded);
        m_model = std::move(*loaded);
    }
    const Qwen3ASRModel &model() const { return *m_model; }
    std::int32_t audioToken() const { return static_cast<std::int32_t>(m_model->config().audioTokenId); }

    // An opening of nine positions: eight kept, one run with the audio.
    const std::vector<std::int32_t> m_opening = {151, 9, 2001, 87, 13, 151, 640, 13, 1500};

private:
    quillo::testing::TempFolder m_dir;
    std::unique_ptr<Qwen3ASRModel> m_model;
};

TEST_P(PromptPrefixTest, PrefillAfterTheKeptOpeningEqualsOnePassBitForBit)
{
    const ModelCase c = GetParam();
    const Qwen3ASRModel &model = this->model();
    const std::int32_t audioToken = this->audioToken();
    manual_seed(21);
    const Tensor utterances[2] = {model.getAudioFeatures(randn({1, 128, 300}) * 0.5),
                                  model.getAudioFeatures(randn({1, 128, 200}) * 0.5)};
    const std::vector<std::int32_t> &opening = m_opening;
    const std::vector<std::int32_t> otherOpening = {151, 9, 77, 78, 79, 13, 151, 640, 13, 1500, 3, 4, 5, 6, 7, 8, 9};

    for (KernelSet k : kEveryKernelSet) {
        const KernelSetScope scope(k);
        PromptPrefix prefix;
        int run = 0;
        for (const auto &[start, audio] : {std::pair{&opening, &utterances[0]}, std::pair{&opening, &utterances[1]},
                                           std::pair{&otherOpening, &utterances[0]}}) {
            const std::string where = std::string(c.name) + ", kernels " + std::to_string(static_cast<int>(k)) +
                                      ", utterance " + std::to_string(run++);
            const std::vector<std::int32_t> prompt = promptWith(*start, audio->size(0), audioToken);
            const Tensor embeddings = model.buildInputsEmbeds(idsTensor(prompt), *audio);

            ModelStepper whole(model);
            const Decoded expected = decodeFrom(whole.prefill(embeddings), whole, 12);
            PrefillResult cached = prefillWithPrefix(model, prefix, prompt, embeddings);
            // The opening down to whole blocks of the attention (8 of 9, 16
            // of 17); none where the products hand the positions to the BLAS
            // library (float32 weights, the portable kernels).
            const bool integer = c.bits > 0 && k != KernelSet::Portable;
            const auto kept = integer ? static_cast<std::int64_t>(start->size()) / 8 * 8 : 0;
            EXPECT_EQ(cached.cachedPositions, kept) << where;
            EXPECT_EQ(prefix.kept(), kept) << where;
            expectSame(decodeFrom(cached.logits, cached.stepper, 12), expected, where);
            EXPECT_EQ(cached.stepper.positions(), whole.positions()) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, PromptPrefixTest,
                         ::testing::Values(ModelCase{"packed_4bit", 4}, ModelCase{"packed_8bit", 8},
                                           ModelCase{"float32", 0}),
                         [](const auto &i) { return std::string(i.param.name); });

// The positions kept are those before the audio down to whole attention
// blocks; where none are, or a single position would follow them (which the
// one-position kernels would take), the prompt runs as one pass, and the
// results are those of one pass either way.
TEST(PromptPrefix, KeepsWholeBlocksBeforeTheAudioAndRunsTheRestAsOnePass)
{
    const std::vector<std::int32_t> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    EXPECT_EQ(PromptPrefix::length(twelve, 99), 8);
    EXPECT_EQ(PromptPrefix::length(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 99}, 99), 0);
    EXPECT_EQ(PromptPrefix::length(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 99, 99}, 99), 8);
    EXPECT_EQ(PromptPrefix::length(std::vector<std::int32_t>{99, 1, 2, 3, 4, 5, 6, 7, 8}, 99), 0);

    quillo::testing::TempFolder dir;
    ASSERT_TRUE(writePackableNetwork(dir / "m", 4));
    auto loaded = Qwen3ASRModel::load(dir / "m", ModelLoadOptions::transcriber());
    ASSERT_TRUE(loaded);
    const Qwen3ASRModel &model = **loaded;
    const auto audioToken = static_cast<std::int32_t>(model.config().audioTokenId);
    manual_seed(23);
    const Tensor audio = model.getAudioFeatures(randn({1, 128, 200}) * 0.5);
    const std::int64_t rows = audio.size(0);
    std::vector<std::int32_t> afterEight = {5, 6, 7, 8, 9, 10, 11, 12};
    afterEight.insert(afterEight.end(), static_cast<std::size_t>(rows), audioToken);
    struct Case {
        std::vector<std::int32_t> prompt;
        std::int64_t cached;
    };
    for (const Case &c : {Case{{5, 6, 7, 8}, 0}, Case{{5, 6, 7, 8, 9, 10, 11, 12, 13}, 0},
                          Case{promptWith({}, rows, audioToken), 0}, Case{afterEight, 8}}) {
        const bool hasAudio = std::count(c.prompt.begin(), c.prompt.end(), audioToken) > 0;
        const Tensor ids = idsTensor(c.prompt);
        const Tensor embeddings = hasAudio ? model.buildInputsEmbeds(ids, audio) : model.getInputEmbeddings().forward(ids);
        ModelStepper whole(model);
        const Tensor expected = whole.prefill(embeddings);
        PromptPrefix prefix;
        PrefillResult result = prefillWithPrefix(model, prefix, c.prompt, embeddings);
        const std::string where = std::to_string(c.prompt.size()) + " positions";
        EXPECT_EQ(result.cachedPositions, c.cached) << where;
        EXPECT_EQ(prefix.kept(), c.cached) << where;
        EXPECT_TRUE(equal(result.logits, expected)) << where;
        EXPECT_EQ(result.stepper.positions(), static_cast<std::int64_t>(c.prompt.size())) << where;
    }
}

// The prefill run while the utterance is recorded, over the opening and the
// rows of the windows made so far (here two windows of 13 rows, then the
// rest at release), gives the one pass's logits and steps bit for bit; it is
// not taken when a window it read is no longer kept as it was, or the prompt
// opens otherwise, and it runs nothing where the products hand the positions
// to the BLAS library.
TEST_P(PromptPrefixTest, PrefillRunWhileRecordingEqualsOnePassBitForBit)
{
    const ModelCase c = GetParam();
    const Qwen3ASRModel &model = this->model();
    const std::int32_t audioToken = this->audioToken();
    manual_seed(25);
    const Tensor audio = model.getAudioFeatures(randn({1, 128, 350}) * 0.5);
    const std::vector<Tensor> windows = {audio.narrow(0, 0, 13), audio.narrow(0, 13, 13)};
    const std::vector<std::int32_t> &opening = m_opening;
    const std::vector<std::int32_t> prompt = promptWith(opening, audio.size(0), audioToken);
    const Tensor embeddings = model.buildInputsEmbeds(idsTensor(prompt), audio);

    for (KernelSet k : kEveryKernelSet) {
        const KernelSetScope scope(k);
        const bool integer = c.bits > 0 && k != KernelSet::Portable;
        ModelStepper whole(model);
        const Decoded expected = decodeFrom(whole.prefill(embeddings), whole, 8);
        struct Case {
            const char *name;
            std::vector<Tensor> kept;
            std::vector<std::int32_t> prompt;
            bool taken;
        };
        std::vector<std::int32_t> otherPrompt = prompt;
        otherPrompt[2] = 77;
        for (const Case &r : {Case{"kept", windows, prompt, true},
                              Case{"second_window_dropped", {windows[0], Tensor()}, prompt, false},
                              Case{"a_window_made_again", {windows[0], windows[1].clone()}, prompt, false},
                              Case{"another_opening", windows, otherPrompt, false}}) {
            const std::string where = std::string(c.name) + ", kernels " + std::to_string(static_cast<int>(k)) + ", " + r.name;
            PromptPrefix prefix;
            AheadPrefill ahead;
            ahead.extend(model, prefix, opening, {windows[0], Tensor()});
            EXPECT_EQ(ahead.positions(), integer ? 16 : 0) << where; // 9 + 13 positions, down to whole blocks
            ahead.extend(model, prefix, std::vector<std::int32_t>{77, 78}, windows); // not the opening it started with
            EXPECT_EQ(ahead.positions(), integer ? 16 : 0) << where;
            ahead.extend(model, prefix, opening, windows);
            EXPECT_EQ(ahead.positions(), integer ? 32 : 0) << where;
            std::optional<PrefillResult> done = ahead.finish(r.prompt, embeddings, r.kept);
            EXPECT_EQ(done.has_value(), integer && r.taken) << where;
            if (!done)
                continue;
            EXPECT_EQ(done->cachedPositions, 32) << where;
            expectSame(decodeFrom(done->logits, done->stepper, 8), expected, where);
            EXPECT_FALSE(ahead.finish(r.prompt, embeddings, r.kept)) << where; // once
        }
    }
}

} // namespace
