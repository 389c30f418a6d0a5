/*
 * Checks how the startup stage is chosen and when a change of stage is reported. A context, made
 * of missing permissions and an optional provider snapshot, resolves to a stage that is either
 * blocked, with a route and a reason, or booting, with a provider and a model. The reducer keeps
 * the stage in its state and returns an Enter effect when an evaluation changes it. Stage equality
 * is therefore tested value by value, since a difference it overlooked could hide a change.
 * Descriptions and permission names are compared as exact text.
 */
#include "quillo/app/StartupReducer.h"

#include <gtest/gtest.h>

namespace {

using namespace quillo;
using namespace quillo::app;
using P = StartupPermission;

// The parse result is dereferenced unchecked during static initialization, so this text must stay
// a well-formed UUID.
const Uuid kProvider = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const MLXCompatibilityStatus kNoMetal = MLXCompatibilityStatus::NoMetal{};
const MLXCompatibilityStatus kCompatible = MLXCompatibilityStatus::Compatible{};

// The parameters are not in field order: setup goes before ready in the snapshot. builtin(false,
// kNoMetal, true) has three obstacles at once, a setup still to do, a model that is not ready and
// a device without Metal, which lets a test see which one is reported.
StartupProviderSnapshot builtin(bool ready, MLXCompatibilityStatus status = kCompatible, bool setup = false)
{
    return {kProvider, "qwen3-asr-0.6b-4bit", true, setup, ready, false, std::move(status)};
}

// Apart from the model id, this differs from builtin(false, kNoMetal) only in the first flag. That
// one is blocked, while this one has to boot.
StartupProviderSnapshot cloud()
{
    // Nothing about the device or the token may matter for a cloud provider.
    return {kProvider, "paraformer", false, false, false, false, kNoMetal};
}

struct ResolveCase {
    const char *name;
    StartupContext context;
    StartupStage expected;
};

class StartupResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(StartupResolveTest, FirstMatchingRuleWins)
{
    const auto &c = GetParam();
    // Resolves a second time just for the failure message, which then names the stage reached in
    // words.
    EXPECT_EQ(StartupStateResolver::resolve(c.context), c.expected) << StartupStateResolver::resolve(c.context).debugDescription();
}

// The rows pin the order of the rules by giving a context several obstacles and expecting the
// first: permissions, then no provider, then setup, then compatibility, then the model. With
// builtin(false, kNoMetal) the model is not ready either, yet BuiltinIncompatible is reported. The
// first three reasons lead to onboarding, the two about the built-in model to transcribe. Unlike
// the prompt, the resolver keeps the permission list in the order it was given.
INSTANTIATE_TEST_SUITE_P(
    Rules, StartupResolveTest,
    ::testing::Values(
        ResolveCase{"permissions_are_checked_before_the_provider",
                    {{P::microphone}, std::nullopt},
                    StartupStage::blocked(MainUIRoute::onboarding,
                                          StartupBlockerReason::MissingPermissions{{P::microphone}})},
        ResolveCase{"permission_list_is_kept_in_order",
                    {{P::inputMonitoring, P::accessibility}, cloud()},
                    StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingPermissions{
                                                                       {P::inputMonitoring, P::accessibility}})},
        ResolveCase{"no_provider_opens_onboarding",
                    {{}, std::nullopt},
                    StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingProvider{})},
        ResolveCase{"setup_wins_over_builtin_compatibility",
                    {{}, builtin(false, kNoMetal, true)},
                    StartupStage::blocked(MainUIRoute::onboarding,
                                          StartupBlockerReason::ProviderSetupRequired{kProvider})},
        ResolveCase{"incompatible_wins_over_missing_model",
                    {{}, builtin(false, kNoMetal)},
                    StartupStage::blocked(MainUIRoute::transcribe, StartupBlockerReason::BuiltinIncompatible{kNoMetal})},
        ResolveCase{"missing_builtin_model_opens_transcribe",
                    {{}, builtin(false)},
                    StartupStage::blocked(MainUIRoute::transcribe,
                                          StartupBlockerReason::BuiltinModelMissing{"qwen3-asr-0.6b-4bit"})},
        ResolveCase{"ready_builtin_boots",
                    {{}, builtin(true)},
                    StartupStage::booting(kProvider, "qwen3-asr-0.6b-4bit")},
        ResolveCase{"cloud_boots_without_token_or_device",
                    {{}, cloud()},
                    StartupStage::booting(kProvider, "paraformer")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(StartupStageTest, EqualityLooksAtEveryValue)
{
    // Only the available figure varies, so the inequality has to come from a number nested inside
    // the status inside the reason.
    const auto memory = [](std::uint64_t available) {
        return StartupStage::blocked(MainUIRoute::transcribe,
                                     StartupBlockerReason::BuiltinIncompatible{
                                         MLXCompatibilityStatus::InsufficientMemory{available, 8589934592ull}});
    };
    EXPECT_NE(memory(1), memory(2));
    EXPECT_NE(StartupStage::booting(kProvider, "a"), StartupStage::booting(kProvider, "b"));
    const auto permissions = [](std::vector<P> list) {
        return StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingPermissions{std::move(list)});
    };
    EXPECT_NE(permissions({P::microphone}), permissions({P::microphone, P::accessibility}));
    // The same members in another order make a different stage, because the lists are compared as
    // sequences.
    EXPECT_NE(permissions({P::microphone, P::accessibility}), permissions({P::accessibility, P::microphone}));
    // The reason is equal here and only the route differs.
    EXPECT_NE(StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingProvider{}),
              StartupStage::blocked(MainUIRoute::transcribe, StartupBlockerReason::MissingProvider{}));
}

TEST(StartupReducerTest, OnlyAStageChangeYieldsOneEnterEffect)
{
    const StartupContext context{{}, builtin(true)};
    // The empty state holds no stage yet, so even the first evaluation counts as a change.
    auto first = StartupReducer::reduce({}, StartupReducer::Evaluate{context});
    // Stops the test on a wrong count, since effects[0] would read past the end of an empty list.
    ASSERT_EQ(first.effects.size(), 1u);
    EXPECT_EQ(std::get<StartupReducer::Enter>(first.effects[0]).stage, first.state.stage);
    EXPECT_EQ(first.state.stage, StartupStage::booting(kProvider, "qwen3-asr-0.6b-4bit"));

    // Feeds the first result back in. The same context gives the same stage, so there is nothing
    // to enter and the state stays equal.
    auto again = StartupReducer::reduce(first.state, StartupReducer::Evaluate{context});
    EXPECT_TRUE(again.effects.empty());
    EXPECT_EQ(again.state, first.state);

    // Switching the model variant is a different stage.
    auto other = builtin(true);
    other.modelId = "qwen3-asr-1.7b-8bit";
    // Starts from first.state again with the same provider; the new model id alone must bring
    // about a second Enter.
    auto switched = StartupReducer::reduce(first.state, StartupReducer::Evaluate{{{}, other}});
    ASSERT_EQ(switched.effects.size(), 1u);
    EXPECT_EQ(switched.state.stage, StartupStage::booting(kProvider, "qwen3-asr-1.7b-8bit"));
}

TEST(StartupReducerTest, FromNoneEveryContextEntersOnceAndThenSettles)
{
    // Five contexts that are blocked for different reasons and one that boots. The ready built-in
    // model is left to the test above.
    const std::vector<StartupContext> contexts{{{P::microphone}, std::nullopt},
                                               {{}, std::nullopt},
                                               {{}, builtin(false, kNoMetal, true)},
                                               {{}, builtin(false, kNoMetal)},
                                               {{}, builtin(false)},
                                               {{}, cloud()}};
    for (const auto &context : contexts) {
        const auto first = StartupReducer::reduce({}, StartupReducer::Evaluate{context});
        ASSERT_EQ(first.effects.size(), 1u) << first.state.stage.debugDescription();
        // Without this check, a result that stayed at none would go unnoticed as long as its
        // effect carried none too.
        EXPECT_FALSE(first.state.stage.isNone());
        EXPECT_EQ(std::get<StartupReducer::Enter>(first.effects[0]).stage, first.state.stage);
        // The second evaluation has to start from the returned state; from an empty state it would
        // yield Enter again.
        EXPECT_TRUE(StartupReducer::reduce(first.state, StartupReducer::Evaluate{context}).effects.empty());
    }
}

TEST(StartupStageTest, DescriptionsNameTheCaseAndItsValues)
{
    EXPECT_EQ(StartupStage::none().debugDescription(), "none");
    // The model id is quoted, while the provider id is printed bare.
    EXPECT_EQ(StartupStage::booting(kProvider, "m").debugDescription(),
              "booting(providerId: 11111111-2222-3333-4444-555555555555, modelId: \"m\")");
    EXPECT_EQ(StartupStage::blocked(MainUIRoute::onboarding,
                                    StartupBlockerReason::MissingPermissions{{P::microphone, P::inputMonitoring}})
                  .debugDescription(),
              "blocked(route: onboarding, reason: missingPermissions([microphone, inputMonitoring]))");
    // The numbers 1 and 2 come out as available: 1, required: 2, which also fixes the order in
    // which InsufficientMemory takes them. Each nested value stands in parentheses after the name
    // of its case.
    EXPECT_EQ(StartupStage::blocked(MainUIRoute::transcribe,
                                    StartupBlockerReason::BuiltinIncompatible{
                                        MLXCompatibilityStatus::InsufficientMemory{1, 2}})
                  .debugDescription(),
              "blocked(route: transcribe, reason: builtinIncompatible(insufficientMemory(available: 1, required: 2)))");
}

TEST(StartupPermissionTest, RawValuesAreExactAndCaseSensitive)
{
    EXPECT_EQ(startupPermissionFromRawValue("inputMonitoring"), P::inputMonitoring);
    EXPECT_EQ(startupPermissionFromRawValue("microphone"), P::microphone);
    // One capital letter is enough for nullopt: names are matched exactly and no permission serves
    // as a fallback.
    EXPECT_EQ(startupPermissionFromRawValue("Microphone"), std::nullopt);
    EXPECT_EQ(startupPermissionFromRawValue(""), std::nullopt);
}

} // namespace
