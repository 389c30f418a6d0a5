/*
 * Checks that a provider config turns into a target carrying its id, model and display name, with
 * the built-in config giving a builtin target and the others a cloud one.
 */
#include "quillo/inference/transcribe/TranscribeProviderResolver.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::inference::transcribe;

namespace {

const AIProviderConfig B{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "Built-in", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
// This config names no model, yet its target is expected to carry "seed-streaming".
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "Ondrix", VolcengineRealtimeProviderConfig{}};
const AIProviderConfig O{*Uuid::parse("00000000-0000-4000-8000-00000000000A"), "Custom", OpenAIRealtimeProviderConfig{"wss://x", "gpt-rt"}};

} // namespace

TEST(TranscribeProviderResolver, TargetsByKind)
{
    EXPECT_EQ(TranscribeProviderResolver::target(V), core::ProviderTarget::cloud(V.id, "seed-streaming", "Ondrix"));
    EXPECT_EQ(TranscribeProviderResolver::target(B), core::ProviderTarget::builtin(B.id, "qwen3-asr-0.6b-4bit", "Built-in"));
    EXPECT_EQ(TranscribeProviderResolver::target(O), core::ProviderTarget::cloud(O.id, "gpt-rt", "Custom"));
    // A chat config still resolves to a cloud target, so a target alone doesn't show that the
    // provider can transcribe.
    const AIProviderConfig chat{Uuid::random(), "Chat", OpenAIChatProviderConfig("https://x", "qwen-max")};
    EXPECT_EQ(TranscribeProviderResolver::target(chat), core::ProviderTarget::cloud(chat.id, "qwen-max", "Chat"));
}
