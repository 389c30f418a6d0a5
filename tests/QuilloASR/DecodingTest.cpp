/*
 * Checks token decoding against hand-made logits, so no trained model is involved. decodeTokens is
 * handed the logits of a script's first entry, and each further step it asks for returns the next
 * entry while the fake model records what it was fed. The remaining tests call tokenBudget,
 * sampleToken and the argmax kernel directly and compare the results with literal values. Kernel
 * choice and random seed are set through free functions, so a test that depends on one sets it
 * before its first use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "quillo/asr/Decoding.h"
#include "quillo/asr/Kernels.h"
#include "quillo/asr/VectorKernels.h"

using namespace quillo::asr;
using Ids = std::vector<std::int32_t>;

namespace {

// Script tokens index a row of this length, so they must stay below 40; the longest script below
// reaches 39.
constexpr std::int64_t kVocab = 40;
constexpr std::int32_t kEos = 2;

Tensor logitsFor(std::int32_t token)
{
    // The one raised value makes the greedy choice certain: 10 against 0 everywhere else.
    Tensor logits = zeros({1, 1, kVocab});
    logits[0][0][token] = 10.0;
    return logits;
}

// A model whose next token is read from a script; counts its forward passes.
class ScriptedStepper final : public TokenStepper {
public:
    explicit ScriptedStepper(Ids script) : m_script(std::move(script)) {}

    // Hands out entry 0 without counting a pass, so a decode that ends on its first token reports
    // 0 calls.
    Tensor first() { return logitsFor(m_script.at(0)); }
    Tensor step(std::int32_t token) override
    {
        received.push_back(token);
        ++calls;
        if (onStep)
            onStep(calls);
        // The counter has already moved on, so call n returns entry n. Running past the script
        // makes at() throw instead of reading beyond its end.
        return logitsFor(m_script.at(static_cast<std::size_t>(calls)));
    }

    int calls = 0;
    Ids received;
    std::function<void(int)> onStep;

private:
    Ids m_script;
};

Ids repeated(std::int32_t token, int count)
{
    return Ids(static_cast<std::size_t>(count), token);
}

Ids concat(Ids a, const Ids &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

struct LoopCase {
    // A stop token has to be predicted before it can end the loop, so 5, 6, 7 and then the end
    // cost 3 passes. A full budget needs no further prediction, so five tokens cost only 4.
    const char *name;
    Ids script;
    std::int64_t budget;
    Ids kept;
    int forwardPasses;
};

class DecodingLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(DecodingLoop, KeepsTheScriptedTokensUntilAStopRule)
{
    const LoopCase &c = GetParam();
    // The appended end tokens stop a script that is kept whole: with 12 tokens kept, the twelfth
    // pass returns the first of them.
    ScriptedStepper stepper(concat(c.script, repeated(kEos, 2)));
    auto tokens = decodeTokens(stepper.first(), stepper, DecodeOptions{c.budget, 0.0f, {kEos, 151645}, {}});
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, c.kept);
    EXPECT_EQ(stepper.calls, c.forwardPasses);
    // Every kept token but the last was fed back to the model.
    EXPECT_EQ(stepper.received, Ids(c.kept.begin(), c.kept.begin() + stepper.calls));
}

// Ten equal tokens in a row are kept and the eleventh ends the decode: fifteen 9s keep 10 after 10
// passes, the tenth pass having produced the dropped copy. A different token resets the count, so
// ten 9s, a 4 and twelve 9s keep 10 + 1 + 10 = 21.
INSTANTIATE_TEST_SUITE_P(
    Rules, DecodingLoop,
    ::testing::Values(
        LoopCase{"eos_first_gives_nothing", {kEos, 5, 6}, 10, {}, 0},
        LoopCase{"eos_is_not_kept", {5, 6, 7, kEos, 8}, 10, {5, 6, 7}, 3},
        LoopCase{"budget_caps_the_tokens", {10, 11, 12, 13, 14, 15, 16, 17}, 5, {10, 11, 12, 13, 14}, 4},
        LoopCase{"budget_of_one", {10, 11}, 1, {10}, 0},
        LoopCase{"eleventh_copy_in_a_row_stops", repeated(9, 15), 100, repeated(9, 10), 10},
        LoopCase{"ten_copies_then_another_token_go_on", concat(repeated(9, 10), {4, 4}), 100,
                 concat(repeated(9, 10), {4, 4}), 12},
        LoopCase{"a_run_restarts_its_count", concat(concat(repeated(9, 10), {4}), repeated(9, 12)), 100,
                 concat(concat(repeated(9, 10), {4}), repeated(9, 10)), 21}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(Decoding, CancellationIsSeenWithinOneStep)
{
    Ids script;
    // The ids 10 to 39 are all different and none is the end token, and the budget of 100 exceeds
    // the script, so only the cancellation can end this decode.
    for (std::int32_t i = 0; i < 30; ++i)
        script.push_back(10 + i);
    std::stop_source stop;
    ScriptedStepper stepper(script);
    stepper.onStep = [&](int call) {
        if (call == 3)
            stop.request_stop(); // while the third forward pass runs
    };
    auto tokens = decodeTokens(stepper.first(), stepper, DecodeOptions{100, 0.0f, {kEos}, stop.get_token()});
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().kind, Qwen3ASRErrorKind::Cancelled);
    EXPECT_EQ(stepper.calls, 3); // no forward pass after the request

    // A request made before the start must give the same error without a single pass, not an empty
    // success.
    std::stop_source already;
    already.request_stop();
    ScriptedStepper idle(script);
    auto none = decodeTokens(idle.first(), idle, DecodeOptions{100, 0.0f, {kEos}, already.get_token()});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Qwen3ASRErrorKind::Cancelled);
    EXPECT_EQ(idle.calls, 0);
}

struct BudgetCase {
    std::int64_t samples, maxTokens, budget;
};

TEST(Decoding, TokenBudget)
{
    // The uncapped values fit 64 plus one for every started 800 samples: 160000 gives 64 + 200 =
    // 264, and 16001 gives 64 + 21 = 85. A smaller maximum wins, yet a maximum of zero or below
    // still leaves a budget of 1.
    for (const BudgetCase &c : {BudgetCase{160000, 4096, 264}, BudgetCase{160000, 100, 100}, BudgetCase{16000, 0, 1},
                                BudgetCase{16000, -5, 1}, BudgetCase{1, 4096, 65}, BudgetCase{400, 4096, 65},
                                BudgetCase{16001, 4096, 85}})
        EXPECT_EQ(tokenBudget(c.samples, c.maxTokens), c.budget) << c.samples << " samples, " << c.maxTokens;
}

TEST(Decoding, GreedyReadsTheLastPosition)
{
    Tensor logits = zeros({1, 3, kVocab});
    // An equally high value in the first position exposes a search over all positions, which would
    // find 7 before 12.
    logits[0][0][7] = 5;
    logits[0][2][12] = 5;
    EXPECT_EQ(sampleToken(logits, 0.0f), 12);
    EXPECT_EQ(sampleToken(logits, -1.0f), 12);
    EXPECT_EQ(sampleToken(logitsFor(3).view({kVocab}), 0.0f), 3);
}

// The greedy pick over a vocabulary-sized row: the vector kernel and the
// portable loop against the tensor's own argmax, where ties, NaNs, signed
// zeros and the tail past the last whole vector decide.
struct ArgmaxCase {
    const char *name;
    std::int64_t n;
    std::vector<std::pair<std::int64_t, float>> set; // index, value; the rest are `fill`
    std::int64_t expected;
    float fill = -1;
};
class GreedyArgmaxTest : public ::testing::TestWithParam<ArgmaxCase> {};

TEST_P(GreedyArgmaxTest, AgreesWithTheTensorArgmax)
{
    const auto &c = GetParam();
    Tensor logits = full({1, 1, c.n}, static_cast<double>(c.fill));
    for (const auto &[index, value] : c.set)
        logits.data_ptr<float>()[index] = value;
    // If this fails, the expected index in the table disagrees with the tensor's argmax, whatever
    // the kernels do.
    EXPECT_EQ(logits.argmax().item<std::int64_t>(), c.expected) << "the reference itself";
    for (bool portable : {false, true}) {
        kernels::forcePortableKernels(portable);
        EXPECT_EQ(kernels::argmax(logits.data_ptr<float>(), c.n), c.expected) << (portable ? "portable" : "vector");
        EXPECT_EQ(sampleToken(logits, 0.0f), c.expected) << (portable ? "portable" : "vector");
    }
    // The forced choice outlasts the loop, so it is undone for later tests. The checks above are
    // EXPECTs, which don't return early, so a mismatch still gets here.
    kernels::forcePortableKernels(false);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Ties go to the lowest index and the first NaN beats every number. 1003 values leave 3 over for
// vectors of 8 floats and 11 for vectors of 16, so index 1002 is in the tail either way. Comparing
// zeros by their bits would pick 18 instead of 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, GreedyArgmaxTest,
    ::testing::Values(ArgmaxCase{"first_of_equal_maxima_wins", 151936, {{9000, 3}, {70001, 3}, {151935, 3}}, 9000},
                      ArgmaxCase{"largest_in_the_tail_past_the_last_vector", 1003, {{500, 2}, {1002, 2.5f}}, 1002},
                      ArgmaxCase{"largest_at_the_start", 64, {{0, 0.5f}, {63, 0.25f}}, 0},
                      ArgmaxCase{"first_nan_wins_over_larger_values", 300, {{10, 9}, {250, kNaN}, {260, kNaN}}, 250},
                      ArgmaxCase{"nan_in_the_tail", 21, {{3, 4}, {20, kNaN}}, 20},
                      ArgmaxCase{"signed_zeros_count_as_equal", 40, {{0, -5}, {17, -0.0f}, {18, 0.0f}}, 17},
                      ArgmaxCase{"every_value_minus_infinity", 33, {}, 0, -kInf},
                      ArgmaxCase{"infinity_beats_everything", 100, {{40, 1e30f}, {77, kInf}}, 77},
                      ArgmaxCase{"shorter_than_a_vector", 5, {{4, 1}}, 4},
                      // Vocabularies long enough to be shared out over the workers.
                      ArgmaxCase{"first_nan_of_a_vocabulary_wins", 151936, {{5, 9}, {100000, kNaN}, {140000, kNaN}}, 100000},
                      ArgmaxCase{"largest_at_the_end_of_a_vocabulary", 151936, {{0, 1}, {151935, 2}}, 151935},
                      ArgmaxCase{"signed_zeros_far_apart", 151936, {{20000, -0.0f}, {150000, 0.0f}}, 20000},
                      ArgmaxCase{"a_vocabulary_of_minus_infinity", 151936, {}, 0, -kInf},
                      ArgmaxCase{"equal_maxima_in_every_share", 151936, {{3, 7}, {20000, 7}, {40000, 7}, {151000, 7}}, 3},
                      ArgmaxCase{"a_larger_value_after_equal_ones", 151936, {{3, 7}, {20000, 7}, {90000, 8}}, 90000}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(Decoding, SamplingFollowsTheDistribution)
{
    manual_seed(7);
    Tensor dominant = zeros({kVocab});
    dominant[21] = 50;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sampleToken(dominant, 1.0f), 21);

    // Two tokens share nearly all the probability, the others weighing about e^-50 each. In 400
    // draws each expects 200 with a standard deviation of 10, so the bound of 140 lies six
    // deviations down. The sum of 400 shows that no other token was drawn.
    Tensor twoWay = full({kVocab}, -50.0);
    twoWay[4] = 0;
    twoWay[30] = 0;
    int fours = 0, thirties = 0;
    for (int i = 0; i < 400; ++i) {
        const std::int32_t t = sampleToken(twoWay, 1.0f);
        fours += t == 4;
        thirties += t == 30;
    }
    EXPECT_EQ(fours + thirties, 400);
    EXPECT_GT(fours, 140);
    EXPECT_GT(thirties, 140);
}
