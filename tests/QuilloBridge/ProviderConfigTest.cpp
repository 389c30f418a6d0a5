#include <gtest/gtest.h>

#include "quillo/bridge/AIProviderConfig.h"

using namespace quillo;

namespace {

struct CapabilityCase {
    const char *name;
    ProviderKind kind;
    ProviderCapabilities expected;
    AIProviderType type;
    const char *rawKind;
};

class ProviderCapabilitiesTest : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(ProviderCapabilitiesTest, FixedTable)
{
    const auto &c = GetParam();
    EXPECT_EQ(c.kind.capabilities(), c.expected);
    EXPECT_EQ(c.kind.providerType(), c.type);
    EXPECT_EQ(c.kind.rawKind(), c.rawKind);
    EXPECT_EQ(c.kind.isBuiltin(), c.expected.executionDomain == ProviderExecutionDomain::onDevice);
    EXPECT_EQ(c.kind.needsCloudToken(), c.expected.requiresCloudToken);
    EXPECT_EQ(c.kind.supportedProcessing(), c.expected.supportedProcessing);
}

constexpr auto kCloud = ProviderExecutionDomain::cloud;
const AppliedProcessing kItn = AppliedProcessing::itn;

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderCapabilitiesTest,
    ::testing::Values(
        CapabilityCase{"builtin_runs_on_device", BuiltinProviderConfig{"m"},
                       {ProviderExecutionDomain::onDevice, false, false, std::nullopt, {}, true}, AIProviderType::transcribe, "builtin"},
        CapabilityCase{"dashscope", DashScopeRealtimeProviderConfig{"m"}, {kCloud, true, true, "dashscope", {}, false},
                       AIProviderType::transcribe, "dashscope_realtime"},
        CapabilityCase{"openai_realtime", OpenAIRealtimeProviderConfig{"wss://x", "m"}, {kCloud, true, true, "openai", {}, false},
                       AIProviderType::transcribe, "openai_realtime"},
        CapabilityCase{"chat_asr_with_itn", ChatCompletionASRProviderConfig{"https://x", "m", true},
                       {kCloud, true, true, "chatcompletion", kItn, false}, AIProviderType::transcribe, "chat_completion_asr"},
        CapabilityCase{"chat_asr_without_itn", ChatCompletionASRProviderConfig{"https://dashscope", "m", false},
                       {kCloud, true, true, "chatcompletion", {}, false}, AIProviderType::transcribe, "chat_completion_asr"},
        CapabilityCase{"openai_chat_uses_its_key", OpenAIChatProviderConfig{"https://x", "m", "mine"},
                       {kCloud, true, true, "mine", {}, false}, AIProviderType::chat, "openai_chat"},
        CapabilityCase{"volcengine_normalises", VolcengineRealtimeProviderConfig{}, {kCloud, true, true, "volcengine", kItn, false},
                       AIProviderType::transcribe, "volcengine_realtime"}),
    [](const auto &row) { return std::string(row.param.name); });

struct TokenKeyCase {
    const char *name;
    const char *baseURL;
    std::optional<std::string> given;
    const char *stored;
};

class OpenAIChatTokenKeyTest : public ::testing::TestWithParam<TokenKeyCase> {};

TEST_P(OpenAIChatTokenKeyTest, TokenKeyRule)
{
    const auto &c = GetParam();
    const OpenAIChatProviderConfig config(c.baseURL, "model", c.given);
    EXPECT_EQ(config.cloudTokenKey, c.stored);
    EXPECT_EQ(ProviderKind(config).cloudTokenKey(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenAIChatTokenKeyTest,
    ::testing::Values(TokenKeyCase{"given_key_is_trimmed", "https://api.example", "  mykey \n", "mykey"},
                      TokenKeyCase{"nil_without_dashscope", "https://api.example", std::nullopt, "openai_chat"},
                      TokenKeyCase{"empty_without_dashscope", "https://api.example", "", "openai_chat"},
                      TokenKeyCase{"blank_with_dashscope_any_case", "https://DashScope.aliyuncs.com/v1", " \n\t", "dashscope"},
                      TokenKeyCase{"nil_with_dashscope", "https://x.dashscope.test", std::nullopt, "dashscope"},
                      TokenKeyCase{"given_key_wins_over_address", "https://dashscope.test", "openai", "openai"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ProviderConfigTest, AssignedTokenKeyIsStoredUnchanged)
{
    OpenAIChatProviderConfig config("https://x", "m");
    config.cloudTokenKey = "  padded ";
    EXPECT_EQ(config.cloudTokenKey, "  padded ");
}

TEST(ProviderConfigTest, EqualityCoversIdNameAndKindSettings)
{
    const auto id = Uuid::random();
    const AIProviderConfig a{id, "Local", BuiltinProviderConfig{"small"}};
    EXPECT_EQ(a, (AIProviderConfig{id, "Local", BuiltinProviderConfig{"small"}}));
    EXPECT_NE(a, (AIProviderConfig{id, "Local", BuiltinProviderConfig{"large"}}));
    EXPECT_NE(a, (AIProviderConfig{id, "Other", BuiltinProviderConfig{"small"}}));
    EXPECT_NE(a, (AIProviderConfig{Uuid::random(), "Local", BuiltinProviderConfig{"small"}}));
    EXPECT_NE(a, (AIProviderConfig{id, "Local", DashScopeRealtimeProviderConfig{"small"}}));
    EXPECT_EQ(a.type(), AIProviderType::transcribe);
    EXPECT_TRUE(a.shouldCacheInstance());
    EXPECT_FALSE(a.requiresAPIKey());
}

TEST(ProviderConfigTest, RawTextsOfTypeAndDomain)
{
    EXPECT_EQ(aiProviderTypeFromRawValue("chat"), AIProviderType::chat);
    EXPECT_EQ(aiProviderTypeFromRawValue("transcribe"), AIProviderType::transcribe);
    EXPECT_FALSE(aiProviderTypeFromRawValue("Chat"));
    EXPECT_EQ(providerExecutionDomainFromRawValue("onDevice"), ProviderExecutionDomain::onDevice);
    EXPECT_FALSE(providerExecutionDomainFromRawValue("ondevice"));
    EXPECT_EQ(rawValue(ProviderExecutionDomain::cloud), "cloud");
}

} // namespace
