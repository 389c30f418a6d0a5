/*
 * Runs TranscribeSelectionPolicy through a table of situations and compares the decision's engine,
 * provider id, effects and fallback reasons. Each row gives a trigger, the configured providers,
 * the current selection, the machine's status and the model variants installed or persisted.
 * decide works with a real ProviderResolver, so a change to that class's lookup rules can change
 * the results here too.
 */
#include "quillo/domain/transcribe/TranscribeSelectionPolicy.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::domain::transcribe;
using quillo::models::ModelVariant;
using Status = app::MLXCompatibilityStatus;
using Input = TranscribeSelectionInput;
using Reason = TranscribeFallbackReason;

namespace {

// The parsed ids are dereferenced at once, so their texts must stay well-formed.
const AIProviderConfig B{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "Built-in", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig D{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "Lirant", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "Ondrix", VolcengineRealtimeProviderConfig{}};
const AIProviderConfig O{*Uuid::parse("00000000-0000-4000-8000-00000000000A"), "Custom", OpenAIRealtimeProviderConfig{"wss://x", "gpt-rt"}};
const AIProviderConfig D2{*Uuid::parse("00000000-0000-4000-8000-0000000000D2"), "Lirant 2", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
// Matches none of the providers above, so it gives a selection that cannot be found in the list.
const Uuid kUnknown = *Uuid::parse("00000000-0000-4000-8000-0000000000FF");

const Status kCompatible{Status::Compatible{}};
const Status kNoBackend{Status::NoMetal{}};
// 4ull << 30 is 4,294,967,296, which would not fit a 32-bit int without the suffix. The second
// value is the memory that the status requires.
const Status kLowMemory{Status::InsufficientMemory{4ull << 30, Status::kRequiredMemory}};

struct Row {
    const char *name;
    Input::Trigger trigger;
    std::vector<AIProviderConfig> providers;
    std::optional<Uuid> selection;
    Status status;
    std::set<ModelVariant> installed;
    std::optional<ModelVariant> persisted;
    // Filled in the order engine, provider id, effects, fallback reasons; an empty last brace
    // means that no fallback is reported.
    TranscribeSelectionDecision expected;
};

} // namespace

TEST(TranscribeSelectionPolicy, CaseTable)
{
    // In the rows that use this trigger, persist and switch effects appear only when the provider
    // differs from the selection: moving from D to B gives both, while B already selected gives
    // neither. The model is the persisted variant if installed, else the first installed one, else
    // a download. So {turbo, quality} with quality persisted activates quality, but {balanced}
    // with quality persisted activates balanced.
    const Input::UserSelectedEngine pickMLX{EngineType::mlx};
    // Hydration keeps a selection it can find, even D2 as the second provider of its engine.
    // PreflightRecovery looks for DashScope first: with O selected it moves to D, and where
    // DashScope is missing it takes O and adds missingProvider. An on-device provider on an
    // incompatible machine is passed over, so a list holding only B ends with no provider and two
    // reasons. An explicit Volcengine choice gets no substitute.
    const Row rows[] = {
        {"user picks on-device, installed variants", pickMLX, {B, D, V}, D.id, kCompatible, {ModelVariant::fast, ModelVariant::quality}, std::nullopt,
         {EngineType::mlx, B.id, {PersistProvider{B.id}, SwitchProvider{B.id}, ActivateModel{ModelVariant::fast}}, {}}},
        {"user picks on-device, nothing installed", pickMLX, {B, D, V}, B.id, kCompatible, {}, std::nullopt,
         {EngineType::mlx, B.id, {StartDownload{ModelVariant::turbo}}, {Reason::noInstalledBuiltinModel}}},
        {"persisted variant not installed: first installed one", pickMLX, {B, D, V}, B.id, kCompatible, {ModelVariant::balanced}, ModelVariant::quality,
         {EngineType::mlx, B.id, {ActivateModel{ModelVariant::balanced}}, {}}},
        {"persisted variant installed wins over order", pickMLX, {B, D, V}, B.id, kCompatible, {ModelVariant::turbo, ModelVariant::quality}, ModelVariant::quality,
         {EngineType::mlx, B.id, {ActivateModel{ModelVariant::quality}}, {}}},
        {"user picks on-device without a backend", pickMLX, {B, D}, B.id, kNoBackend, {}, std::nullopt,
         {EngineType::dashscope, D.id, {PersistProvider{D.id}, SwitchProvider{D.id}}, {Reason::mlxIncompatible}}},
        {"explicit engine choice is never served by another engine", Input::UserSelectedEngine{EngineType::volcengine}, {B, D}, std::nullopt, kCompatible, {}, std::nullopt,
         {EngineType::volcengine, std::nullopt, {}, {Reason::missingProvider}}},
        {"hydration with nothing configured", Input::Hydration{}, {}, std::nullopt, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, std::nullopt, {}, {Reason::missingProvider}}},
        {"hydration with an unknown selection", Input::Hydration{}, {B, D, V}, kUnknown, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, D.id, {PersistProvider{D.id}, SwitchProvider{D.id}}, {Reason::missingProvider}}},
        {"hydration keeps the user's own cloud provider beside DashScope", Input::Hydration{}, {B, D, O}, O.id, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, O.id, {}, {}}},
        {"hydration keeps a custom provider when DashScope is missing", Input::Hydration{}, {B, O}, O.id, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, O.id, {}, {}}},
        {"hydration keeps the second provider of an engine", Input::Hydration{}, {B, D, D2, V}, D2.id, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, D2.id, {}, {}}},
        {"recovery from a custom provider still looks for DashScope", Input::PreflightRecovery{}, {B, D, O}, O.id, kCompatible, {}, std::nullopt,
         {EngineType::dashscope, D.id, {PersistProvider{D.id}, SwitchProvider{D.id}}, {}}},
        {"recovery from an unusable on-device selection", Input::PreflightRecovery{}, {B, O}, std::nullopt, kLowMemory, {}, std::nullopt,
         {EngineType::dashscope, O.id, {PersistProvider{O.id}, SwitchProvider{O.id}}, {Reason::mlxIncompatible, Reason::missingProvider}}},
        {"recovery with only an unusable on-device provider", Input::PreflightRecovery{}, {B}, B.id, kNoBackend, {}, std::nullopt,
         {EngineType::dashscope, std::nullopt, {}, {Reason::mlxIncompatible, Reason::missingProvider}}},
        {"recovery to the on-device provider when no cloud one exists", Input::PreflightRecovery{}, {B}, kUnknown, kCompatible, {ModelVariant::fast}, std::nullopt,
         {EngineType::mlx, B.id, {PersistProvider{B.id}, SwitchProvider{B.id}, ActivateModel{ModelVariant::fast}}, {Reason::missingProvider}}},
        {"user picks Volcengine", Input::UserSelectedEngine{EngineType::volcengine}, {B, D, V}, D.id, kCompatible, {}, std::nullopt,
         {EngineType::volcengine, V.id, {PersistProvider{V.id}, SwitchProvider{V.id}}, {}}},
    };
    const TranscribeSelectionPolicy policy;
    const ProviderResolver resolver;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The fifth value and the last are the same for every row, so the table does not vary
        // them. With nothing installed or persisted, the expected download is turbo, equal to that
        // last value.
        Input input{row.trigger, row.selection, row.providers, row.status, EngineType::dashscope, row.installed, row.persisted,
                    ModelVariant::turbo};
        const auto decision = policy.decide(input, resolver);
        // EXPECT and not ASSERT, so one wrong field still leaves the other fields and rows to be
        // checked; the trace names the row.
        EXPECT_EQ(decision.resolvedEngine, row.expected.resolvedEngine);
        EXPECT_EQ(decision.resolvedProviderId, row.expected.resolvedProviderId);
        EXPECT_EQ(decision.effects, row.expected.effects);
        EXPECT_EQ(decision.fallbackChain, row.expected.fallbackChain);
    }
}
