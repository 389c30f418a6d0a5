/*
 * Checks how the selected provider and the raw language setting become a request plan, and how the
 * plan becomes the options of one request. The plan carries the model, the language and the
 * processing the provider can apply. A missing value and an empty one are kept apart for the
 * model, while a blank language counts as missing.
 */
#include "quillo/core/TranscriptionRequestPlan.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::core;

namespace {

// The random id may differ from call to call because no expected plan contains it.
AIProviderConfig provider(ProviderKind kind)
{
    return AIProviderConfig{Uuid::random(), "Provider", std::move(kind)};
}

struct PlanCase {
    const char *name;
    std::optional<AIProviderConfig> selected;
    const char *rawLanguage;
    TranscriptionRequestPlan expected;
};

class TranscriptionRequestPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(TranscriptionRequestPlanTest, Make)
{
    const auto &c = GetParam();
    EXPECT_EQ(TranscriptionRequestPlanBuilder::make(c.selected, c.rawLanguage), c.expected);
}

const AppliedProcessing kItn = AppliedProcessing::itn;

// The model is copied as stored, so " padded " keeps its spaces and an empty built-in model stays
// "", whereas "  en " is trimmed to "en". For the chat ASR provider the stored flag decides on
// ITN; the Volcengine plan has it without a flag.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionRequestPlanTest,
    ::testing::Values(
        PlanCase{"no_provider_trims_language", std::nullopt, "  en \n", {std::nullopt, "en", {}}},
        PlanCase{"blank_language_is_absent", std::nullopt, "   ", {std::nullopt, std::nullopt, {}}},
        PlanCase{"empty_language_is_absent", std::nullopt, "", {std::nullopt, std::nullopt, {}}},
        PlanCase{"unicode_spaces_are_trimmed", std::nullopt, "\u3000zh\u00a0\u2028", {std::nullopt, "zh", {}}},
        PlanCase{"builtin_model", provider(BuiltinProviderConfig{"qwen3-asr-0.6b"}), "", {"qwen3-asr-0.6b", std::nullopt, {}}},
        PlanCase{"builtin_empty_model_stays_empty", provider(BuiltinProviderConfig{""}), "zh", {"", "zh", {}}},
        PlanCase{"model_is_taken_as_stored", provider(DashScopeRealtimeProviderConfig{" padded "}), "", {" padded ", std::nullopt, {}}},
        PlanCase{"openai_realtime_model", provider(OpenAIRealtimeProviderConfig{"wss://x", "gpt"}), "", {"gpt", std::nullopt, {}}},
        PlanCase{"chat_asr_with_itn", provider(ChatCompletionASRProviderConfig{"https://x", "asr", true}), "", {"asr", std::nullopt, kItn}},
        PlanCase{"chat_asr_without_itn", provider(ChatCompletionASRProviderConfig{"https://x", "asr", false}), "", {"asr", std::nullopt, {}}},
        PlanCase{"openai_chat_model", provider(OpenAIChatProviderConfig{"https://x", "chat"}), "", {"chat", std::nullopt, {}}},
        PlanCase{"volcengine_has_no_model_but_itn", provider(VolcengineRealtimeProviderConfig{}), "en", {std::nullopt, "en", kItn}}),
    [](const auto &row) { return std::string(row.param.name); });

// ITN is requested only when the plan supports it and the caller passes true; either one missing
// leaves the requested set empty. The list of words goes through unchanged in both cases.
TEST(TranscriptionRequestPlanTest, OptionsRequestItnOnlyWhenSwitchedOnAndSupported)
{
    const TranscriptionRequestPlan supported{"m", "zh", AppliedProcessing::itn};
    const TranscriptionRequestPlan unsupported{std::nullopt, std::nullopt, {}};

    const auto on = supported.options({"Quillo", "ITN"}, true);
    EXPECT_EQ(on, (TranscriptionOptions{"m", "zh", {"Quillo", "ITN"}, AppliedProcessing::itn}));
    EXPECT_TRUE(supported.options({}, false).requestedProcessing.isEmpty());
    EXPECT_TRUE(unsupported.options({}, true).requestedProcessing.isEmpty());
    EXPECT_EQ(unsupported.options({"a"}, true), (TranscriptionOptions{std::nullopt, std::nullopt, {"a"}, {}}));
}

} // namespace
