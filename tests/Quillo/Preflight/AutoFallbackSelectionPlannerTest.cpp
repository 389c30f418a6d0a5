/*
 * Checks how a transcription selection decision is reduced to one fallback provider and how a
 * chain of fallback reasons becomes text. A decision lists its actions in order; the planner takes
 * the id named by the last switch action, looks it up in the given providers, and yields nothing
 * when there is no switch or no match.
 */
#include "quillo/preflight/AutoFallbackSelectionPlanner.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::domain::transcribe;
using namespace quillo::preflight;
using Reason = TranscribeFallbackReason;

namespace {

const AIProviderConfig B{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "Built-in", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig D{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "Lirant", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "Ondrix", VolcengineRealtimeProviderConfig{}};
const AIProviderConfig O{*Uuid::parse("00000000-0000-4000-8000-00000000000A"), "Custom", OpenAIRealtimeProviderConfig{"wss://x", "gpt-rt"}};

} // namespace

TEST(AutoFallbackSelectionPlanner, TakesTheLastSwitchAndDescribesTheChain)
{
    const std::vector<AIProviderConfig> providers{B, D, V};
    // The switches name D and then V with a persist between them, so getting V shows that the last
    // switch counts, not the first.
    TranscribeSelectionDecision twoSwitches{EngineType::dashscope, V.id, {SwitchProvider{D.id}, PersistProvider{V.id}, SwitchProvider{V.id}}, {}};
    EXPECT_EQ(AutoFallbackSelectionPlanner::fallbackProvider(twoSwitches, providers), V);
    TranscribeSelectionDecision persistOnly{EngineType::dashscope, D.id, {PersistProvider{D.id}}, {}};
    EXPECT_EQ(AutoFallbackSelectionPlanner::fallbackProvider(persistOnly, providers), std::nullopt);
    // O is left out of the provider list, so the switch to it resolves to nothing although the
    // decision names it.
    TranscribeSelectionDecision unknownTarget{EngineType::dashscope, O.id, {SwitchProvider{O.id}}, {}};
    EXPECT_EQ(AutoFallbackSelectionPlanner::fallbackProvider(unknownTarget, providers), std::nullopt);

    // Reasons are joined in chain order by a comma without a space.
    const std::vector<Reason> chain{Reason::mlxIncompatible, Reason::missingProvider};
    EXPECT_EQ(AutoFallbackSelectionPlanner::fallbackChainDescription(chain), "mlxIncompatible,missingProvider");
    EXPECT_EQ(AutoFallbackSelectionPlanner::fallbackChainDescription({}), "");
}
