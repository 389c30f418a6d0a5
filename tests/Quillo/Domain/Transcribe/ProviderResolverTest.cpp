/*
 * Checks the rules by which ProviderResolver chooses a provider from a list. One table picks by an
 * optional selected id with fallbacks, the other by engine. Providers come from make, whose number
 * gives both id and name, so a row can state its expected provider as a short name or as nothing.
 * The remaining tests cover the engine of each provider kind, a call through the interface, and
 * the text form of EngineType.
 */
#include "quillo/domain/transcribe/ProviderResolver.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillo;
using namespace quillo::domain::transcribe;

namespace {

// Puts n into the last byte and leaves the rest zero, so equal numbers give equal ids. The cast
// keeps eight bits: 257 would give the same id as 1.
Uuid id(int n)
{
    Uuid::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

AIProviderConfig make(int n, ProviderKind kind)
{
    return AIProviderConfig{id(n), "p" + std::to_string(n), std::move(kind)};
}

const auto kBuiltin = BuiltinProviderConfig{"qwen"};
const auto kDashScope = DashScopeRealtimeProviderConfig{"paraformer"};
const auto kVolc = VolcengineRealtimeProviderConfig{};
const auto kOpenAIRealtime = OpenAIRealtimeProviderConfig{"wss://x", "m"};
const auto kChatASR = ChatCompletionASRProviderConfig{"https://x", "m", false};

struct SelectCase {
    const char *name;
    std::vector<AIProviderConfig> providers;
    std::optional<Uuid> selected;
    std::optional<std::string> expectedName; // nothing: no provider
};

class SelectedTranscribeProviderTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectedTranscribeProviderTest, Picks)
{
    const auto &c = GetParam();
    const auto picked = ProviderResolver().selectedTranscribeProvider(c.selected, c.providers);
    // An ASSERT, so the test stops if only one side has a value; after it, a picked provider means
    // that expectedName can be dereferenced.
    ASSERT_EQ(picked.has_value(), c.expectedName.has_value());
    if (picked) {
        EXPECT_EQ(picked->name, *c.expectedName);
    }
}

const std::vector<AIProviderConfig> kXYZ = {make(1, kChatASR), make(2, kDashScope), make(3, kVolc)};

// The rows follow one order of choice: the provider with the selected id, else the first DashScope
// one, else the first in the list, else nothing. In kXYZ, id 3 gives p3 although p2 is DashScope,
// while id 9 matches none and falls back to p2. gtest builds test names from the row names, so
// these must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectedTranscribeProviderTest,
    ::testing::Values(
        SelectCase{"empty_list_with_id", {}, id(1), std::nullopt},
        SelectCase{"empty_list_without_id", {}, std::nullopt, std::nullopt},
        SelectCase{"selected_id_wins", kXYZ, id(3), "p3"},
        SelectCase{"stale_id_falls_back_to_dashscope", kXYZ, id(9), "p2"},
        SelectCase{"no_id_falls_back_to_dashscope", kXYZ, std::nullopt, "p2"},
        SelectCase{"no_dashscope_gives_the_first", {make(1, kOpenAIRealtime), make(2, kVolc)}, std::nullopt, "p1"},
        SelectCase{"first_of_two_dashscope", {make(1, kVolc), make(2, kDashScope), make(3, kDashScope)}, std::nullopt, "p2"},
        SelectCase{"duplicate_ids_give_the_first",
                   {make(1, kVolc), AIProviderConfig{id(5), "first", kBuiltin}, AIProviderConfig{id(5), "second", kDashScope}}, id(5),
                   "first"},
        SelectCase{"type_is_not_checked", {make(1, OpenAIChatProviderConfig{"https://x", "m"})}, id(1), "p1"}),
    [](const auto &row) { return std::string(row.param.name); });

struct EngineProviderCase {
    const char *name;
    EngineType engine;
    std::vector<AIProviderConfig> providers;
    std::optional<std::string> expectedName;
};

class ProviderForEngineTest : public ::testing::TestWithParam<EngineProviderCase> {};

TEST_P(ProviderForEngineTest, Finds)
{
    const auto &c = GetParam();
    const auto found = ProviderResolver().provider(c.engine, c.providers);
    ASSERT_EQ(found.has_value(), c.expectedName.has_value());
    if (found) {
        EXPECT_EQ(found->name, *c.expectedName);
    }
}

// Builtin stands at 2 and 5 and Volcengine at 3 and 6, so the rows can show that the earlier one
// is returned. The DashScope lookup has to pass over the OpenAI realtime provider at 1 to reach
// p4.
const std::vector<AIProviderConfig> kMixed = {make(1, kOpenAIRealtime), make(2, kBuiltin), make(3, kVolc),
                                              make(4, kDashScope), make(5, kBuiltin), make(6, kVolc)};

INSTANTIATE_TEST_SUITE_P(
    Table, ProviderForEngineTest,
    ::testing::Values(EngineProviderCase{"mlx_empty", EngineType::mlx, {}, std::nullopt},
                      EngineProviderCase{"dashscope_empty", EngineType::dashscope, {}, std::nullopt},
                      EngineProviderCase{"volcengine_empty", EngineType::volcengine, {}, std::nullopt},
                      EngineProviderCase{"mlx_first_builtin", EngineType::mlx, kMixed, "p2"},
                      EngineProviderCase{"dashscope_only_dashscope_kind", EngineType::dashscope, kMixed, "p4"},
                      EngineProviderCase{"volcengine_first", EngineType::volcengine, kMixed, "p3"},
                      EngineProviderCase{"dashscope_never_other_cloud_kinds", EngineType::dashscope,
                                         {make(1, kOpenAIRealtime), make(2, kChatASR)}, std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ProviderResolverTest, EngineOfEachKind)
{
    // This mapping is not the inverse of the provider lookup above: an OpenAI realtime or chat
    // configuration counts as dashscope here, yet provider() does not return one for that engine.
    const ProviderResolver resolver;
    EXPECT_EQ(resolver.engine(make(1, kBuiltin)), EngineType::mlx);
    EXPECT_EQ(resolver.engine(make(1, kVolc)), EngineType::volcengine);
    EXPECT_EQ(resolver.engine(make(1, kDashScope)), EngineType::dashscope);
    EXPECT_EQ(resolver.engine(make(1, kOpenAIRealtime)), EngineType::dashscope);
    EXPECT_EQ(resolver.engine(make(1, kChatASR)), EngineType::dashscope);
    EXPECT_EQ(resolver.engine(make(1, OpenAIChatProviderConfig{"https://x", "m"})), EngineType::dashscope);
}

TEST(ProviderResolverTest, WorksThroughTheInterface)
{
    const ProviderResolver concrete;
    const ProviderResolving &resolver = concrete;
    EXPECT_EQ(resolver.provider(EngineType::volcengine, kMixed)->name, "p3");
}

TEST(EngineTypeTest, RawValues)
{
    // Each engine must survive the trip to text and back. Parsing is case-sensitive, so "MLX"
    // gives nothing although "mlx" is valid.
    for (const auto engine : kAllEngineTypes)
        EXPECT_EQ(engineTypeFromRawValue(rawValue(engine)), engine);
    EXPECT_EQ(rawValue(EngineType::mlx), "mlx");
    EXPECT_EQ(engineTypeFromRawValue("MLX"), std::nullopt);
    EXPECT_EQ(engineTypeFromRawValue("openai"), std::nullopt);
}

} // namespace
