/*
 * Checks provider configurations on their way to JSON and back, the signature text of a provider
 * kind, and the lookup of its token. Tables feed the three larger groups: round trips through
 * toJson and decodeProviderJson, single documents that must decode or fail with an exact error,
 * and signatures. The provider helper builds configurations in memory and the object helper builds
 * their JSON form; both use the same id, so the results can be compared directly.
 */
#include "quillo/bridge/ProviderConfigJson.h"

#include <gtest/gtest.h>

#include <map>

using namespace quillo;
using nlohmann::json;

namespace {

// Upper case is the form toJson writes, so this spelling also appears in the expected output. The
// dereference relies on the literal being a valid UUID.
const Uuid kID = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Callers pass a bare settings record such as BuiltinProviderConfig, which converts to
// ProviderKind on the way in.
AIProviderConfig provider(ProviderKind kind, std::string name = "Mine")
{
    return AIProviderConfig{kID, std::move(name), std::move(kind)};
}

// ---- round trip ----

struct RoundTripCase {
    const char *name;
    AIProviderConfig config;
};

class ProviderJsonRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ProviderJsonRoundTripTest, DecodesToAnEqualConfiguration)
{
    const auto &config = GetParam().config;
    // Goes through real text, not just a json value, so the escaping of quotes and line breaks and
    // the UTF-8 name are tested as well.
    const auto text = toJson(config).dump();
    const auto decoded = decodeProviderJson<AIProviderConfig>(json::parse(text));
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
    EXPECT_EQ(*decoded, config);
    // The kind on its own round-trips too.
    const auto kind = decodeProviderJson<ProviderKind>(toJson(config.kind));
    ASSERT_TRUE(kind.has_value()) << kind.error().description();
    EXPECT_EQ(*kind, config.kind);
}

// Several rows hold values that a tidying reader or writer would spoil: an empty model, spaces at
// the edge of an address or model, and a name with quotes and a line break. The row with ITN off
// on a dashscope address needs the false to be written out, since a missing supportsITN would be
// read back as true for that address.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProviderJsonRoundTripTest,
    ::testing::Values(
        RoundTripCase{"builtin", provider(BuiltinProviderConfig{"qwen3-asr-0.6b"})},
        RoundTripCase{"builtin_empty_model", provider(BuiltinProviderConfig{""})},
        RoundTripCase{"dashscope", provider(DashScopeRealtimeProviderConfig{"paraformer-realtime"})},
        RoundTripCase{"openai_realtime", provider(OpenAIRealtimeProviderConfig{"wss://example.test/v1 ", " gpt"})},
        RoundTripCase{"chat_asr_itn_off_on_dashscope", provider(ChatCompletionASRProviderConfig{"https://dashscope.x", "m", false})},
        RoundTripCase{"chat_asr_itn_on", provider(ChatCompletionASRProviderConfig{"https://x", "m", true})},
        RoundTripCase{"openai_chat", provider(OpenAIChatProviderConfig{"https://x", "gpt", "custom"})},
        RoundTripCase{"volcengine", provider(VolcengineRealtimeProviderConfig{})},
        RoundTripCase{"unicode_name", provider(BuiltinProviderConfig{"m"}, "本地 \"引擎\"\n")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ProviderJsonTest, WrittenForm)
{
    // The parsed id, the kind's name and the settings are compared as one whole object, so an
    // extra key would fail as much as a missing one.
    const auto written = toJson(provider(ChatCompletionASRProviderConfig{"https://x", "m", false}));
    EXPECT_EQ(written, (json{{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                             {"name", "Mine"},
                             {"kind", "chat_completion_asr"},
                             {"config", {{"baseURL", "https://x"}, {"model", "m"}, {"supportsITN", false}}}}));
    // This kind has no settings, yet the config key is still written, as an empty object.
    EXPECT_EQ(toJson(provider(VolcengineRealtimeProviderConfig{})).at("config"), json::object());
    // No token key was given, so the record falls back to the default for an address that is not
    // dashscope.
    EXPECT_EQ(toJson(provider(OpenAIChatProviderConfig{"https://x", "m"})).at("config").at("cloudTokenKey"), "openai_chat");
    EXPECT_EQ(toJson(AIProviderType::chat), "chat");
}

TEST(ProviderJsonTest, LowerCaseIdIsWrittenUpperCase)
{
    const auto decoded = decodeProviderJson<AIProviderConfig>(
        json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"name", "n"}, {"kind", "builtin"}, {"config", {{"model", "m"}}}});
    ASSERT_TRUE(decoded.has_value());
    // Ids are compared as values, so the case of the text they were read from does not matter.
    EXPECT_EQ(decoded->id, kID);
    EXPECT_EQ(toJson(*decoded).at("id"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
}

TEST(ProviderJsonTest, UnknownKeysAreDroppedOnReEncoding)
{
    // Carries one unknown key at the top level and one inside config. Neither makes decoding fail,
    // and neither may come back out, which matters most for a secret placed in the file by hand.
    const auto decoded = decodeProviderJson<AIProviderConfig>(json{{"id", kID.toString()},
                                                                   {"name", "n"},
                                                                   {"kind", "dashscope_realtime"},
                                                                   {"apiKey", "sk-should-never-be-kept"},
                                                                   {"config", {{"model", "m"}, {"extra", 1}}}});
    ASSERT_TRUE(decoded.has_value());
    const auto written = toJson(*decoded);
    EXPECT_EQ(written.at("config"), (json{{"model", "m"}}));
    EXPECT_FALSE(written.contains("apiKey"));
}

TEST(ProviderJsonTest, AssignedBlankTokenKeyComesBackNormalised)
{
    auto config = provider(OpenAIChatProviderConfig{"https://dashscope.x", "m", "custom"});
    // The field is assigned after construction, so the blank replaces "custom" without passing
    // through the constructor. After the trip through JSON the key is "dashscope", the default for
    // this address, and not the earlier "custom".
    std::get<OpenAIChatProviderConfig>(config.kind.value()).cloudTokenKey = "  ";
    const auto decoded = decodeProviderJson<AIProviderConfig>(toJson(config));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::get<OpenAIChatProviderConfig>(decoded->kind.value()).cloudTokenKey, "dashscope");
}

// ---- reading: defaults and failures ----

json object(std::string kind, json config)
{
    json o{{"id", kID.toString()}, {"name", "n"}, {"kind", std::move(kind)}};
    // A discarded value leaves the key out altogether, while a null is stored as a null. The table
    // needs both: for the builtin kind a missing config is a missingKey and a null config is a
    // typeMismatch.
    if (!config.is_discarded())
        o["config"] = std::move(config);
    return o;
}

// The object arrives by value, so the key is added or overwritten in this copy and the caller's
// object is unchanged.
json with(json o, const char *key, json value)
{
    o[key] = std::move(value);
    return o;
}

// Marks "no config key" for the object helper; nullptr cannot serve, because it stands for a JSON
// null.
const json kNoConfig = json(json::value_t::discarded);

// A row sets exactly one of kind and error. The test looks at kind first and dereferences error
// when kind is empty, so a row with neither would be undefined behaviour.
struct DecodeCase {
    const char *name;
    json input;
    std::optional<ProviderKind> kind;               // the decoded kind, when it decodes
    std::optional<ProviderDecodeError> error;       // the failure, when it fails
};

class ProviderJsonDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ProviderJsonDecodeTest, Decodes)
{
    const auto &c = GetParam();
    const auto decoded = decodeProviderJson<AIProviderConfig>(c.input);
    if (c.kind) {
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        // Only the kind is compared in a successful row; the id and name are the fixed ones from
        // the object helper.
        EXPECT_EQ(decoded->kind, *c.kind);
        return;
    }
    ASSERT_FALSE(decoded.has_value());
    // Compares the whole error, so a right error code with a wrong path or text still fails.
    EXPECT_EQ(decoded.error(), *c.error) << decoded.error().description();
}

// The text stays empty except where the error carries the rejected value, as for an unsupported
// kind or an invalid UUID.
ProviderDecodeError err(ProviderJsonError error, std::string path, std::string text = {})
{
    return ProviderDecodeError{error, std::move(path), std::move(text)};
}

using E = ProviderJsonError;

// The error path is dotted from the top, as in "config.model", and "(root)" names the document
// itself. A required key gives missingKey when absent and typeMismatch when null, but for the
// optional supportsITN and cloudTokenKey a null counts as absent and the default applies. Both
// defaults depend on the address: with dashscope in it, in upper or lower case for ITN, they are
// true and "dashscope", otherwise false and "openai_chat". The volcengine kind accepts whatever
// config holds, even a plain string.
INSTANTIATE_TEST_SUITE_P(
    Table, ProviderJsonDecodeTest,
    ::testing::Values(
        DecodeCase{"volcengine_without_config", object("volcengine_realtime", kNoConfig), VolcengineRealtimeProviderConfig{}, {}},
        DecodeCase{"volcengine_config_ignored", object("volcengine_realtime", "anything"), VolcengineRealtimeProviderConfig{}, {}},
        DecodeCase{"volcengine_null_config", object("volcengine_realtime", nullptr), VolcengineRealtimeProviderConfig{}, {}},
        DecodeCase{"chat_asr_itn_defaults_true_for_dashscope_any_case",
                   object("chat_completion_asr", {{"baseURL", "https://DashScope.aliyuncs.com"}, {"model", "m"}}),
                   ChatCompletionASRProviderConfig{"https://DashScope.aliyuncs.com", "m", true}, {}},
        DecodeCase{"chat_asr_itn_null_uses_default",
                   object("chat_completion_asr", {{"baseURL", "https://x"}, {"model", "m"}, {"supportsITN", nullptr}}),
                   ChatCompletionASRProviderConfig{"https://x", "m", false}, {}},
        DecodeCase{"chat_asr_explicit_false_stays",
                   object("chat_completion_asr", {{"baseURL", "https://dashscope.x"}, {"model", "m"}, {"supportsITN", false}}),
                   ChatCompletionASRProviderConfig{"https://dashscope.x", "m", false}, {}},
        DecodeCase{"chat_key_trimmed", object("openai_chat", {{"baseURL", "https://x"}, {"model", "m"}, {"cloudTokenKey", " k \n"}}),
                   OpenAIChatProviderConfig{"https://x", "m", "k"}, {}},
        DecodeCase{"chat_blank_key_openai", object("openai_chat", {{"baseURL", "https://x"}, {"model", "m"}, {"cloudTokenKey", " \n\t"}}),
                   OpenAIChatProviderConfig{"https://x", "m", "openai_chat"}, {}},
        DecodeCase{"chat_missing_key_dashscope", object("openai_chat", {{"baseURL", "https://dashscope.x"}, {"model", "m"}}),
                   OpenAIChatProviderConfig{"https://dashscope.x", "m", "dashscope"}, {}},
        DecodeCase{"chat_null_key", object("openai_chat", {{"baseURL", "https://x"}, {"model", "m"}, {"cloudTokenKey", nullptr}}),
                   OpenAIChatProviderConfig{"https://x", "m", "openai_chat"}, {}},
        DecodeCase{"addresses_kept_verbatim", object("openai_realtime", {{"baseURL", " wss://x/ "}, {"model", ""}}),
                   OpenAIRealtimeProviderConfig{" wss://x/ ", ""}, {}},
        // failures
        DecodeCase{"capitalised_kind", object("Builtin", {{"model", "m"}}), {}, err(E::unsupportedKind, "kind", "Builtin")},
        DecodeCase{"unknown_kind", object("assemblyai", {{"model", "m"}}), {}, err(E::unsupportedKind, "kind", "assemblyai")},
        DecodeCase{"kind_not_a_string", with(object("builtin", {{"model", "m"}}), "kind", 3), {}, err(E::typeMismatch, "kind")},
        DecodeCase{"kind_missing", json{{"id", kID.toString()}, {"name", "n"}, {"config", {{"model", "m"}}}}, {},
                   err(E::missingKey, "kind")},
        DecodeCase{"builtin_without_config", object("builtin", kNoConfig), {}, err(E::missingKey, "config")},
        DecodeCase{"builtin_null_config", object("builtin", nullptr), {}, err(E::typeMismatch, "config")},
        DecodeCase{"config_not_an_object", object("dashscope_realtime", json::array()), {}, err(E::typeMismatch, "config")},
        DecodeCase{"model_missing", object("dashscope_realtime", json::object()), {}, err(E::missingKey, "config.model")},
        DecodeCase{"model_a_number", object("builtin", {{"model", 1}}), {}, err(E::typeMismatch, "config.model")},
        DecodeCase{"base_url_missing", object("openai_realtime", {{"model", "m"}}), {}, err(E::missingKey, "config.baseURL")},
        DecodeCase{"supports_itn_a_string",
                   object("chat_completion_asr", {{"baseURL", "https://x"}, {"model", "m"}, {"supportsITN", "true"}}), {},
                   err(E::typeMismatch, "config.supportsITN")},
        DecodeCase{"token_key_a_number",
                   object("openai_chat", {{"baseURL", "https://x"}, {"model", "m"}, {"cloudTokenKey", 5}}), {},
                   err(E::typeMismatch, "config.cloudTokenKey")},
        DecodeCase{"id_not_a_uuid", with(object("builtin", {{"model", "m"}}), "id", "not-a-uuid"), {},
                   err(E::invalidUUID, "id", "not-a-uuid")},
        DecodeCase{"id_missing", json{{"name", "n"}, {"kind", "builtin"}, {"config", {{"model", "m"}}}}, {}, err(E::missingKey, "id")},
        DecodeCase{"name_missing", json{{"id", kID.toString()}, {"kind", "builtin"}, {"config", {{"model", "m"}}}}, {},
                   err(E::missingKey, "name")},
        DecodeCase{"name_null", with(object("builtin", {{"model", "m"}}), "name", nullptr), {}, err(E::typeMismatch, "name")},
        DecodeCase{"not_an_object", json::array({1}), {}, err(E::typeMismatch, "(root)")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ProviderJsonTest, UnsupportedKindDescription)
{
    // Kind names are matched with their case, and the message repeats the rejected spelling
    // unchanged.
    const auto decoded = decodeProviderJson<AIProviderConfig>(object("Builtin", {{"model", "m"}}));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().description(), "Unsupported provider kind: Builtin");
}

TEST(ProviderJsonTest, ProviderType)
{
    EXPECT_EQ(decodeProviderJson<AIProviderType>(json("transcribe")), AIProviderType::transcribe);
    EXPECT_EQ(decodeProviderJson<AIProviderType>(json("chat")), AIProviderType::chat);
    // Covers a wrong case, an empty string, a number and a null; none of them falls back to a
    // default type.
    for (const auto &bad : {json("Chat"), json(""), json(1), json(nullptr)})
        EXPECT_FALSE(decodeProviderJson<AIProviderType>(bad).has_value()) << bad.dump();
}

TEST(ProviderJsonTest, SettingsRecordsOnTheirOwn)
{
    // A settings record decodes without the id, name and kind around it, from the object that
    // would otherwise sit under config.
    EXPECT_EQ(decodeProviderJson<BuiltinProviderConfig>(json{{"model", "m"}}), BuiltinProviderConfig{"m"});
    // The absent token key gets the same default as in a full configuration. The expected value
    // uses round brackets because the preprocessor would take a comma inside braces as the start
    // of another macro argument.
    EXPECT_EQ(decodeProviderJson<OpenAIChatProviderConfig>(json{{"baseURL", "https://x"}, {"model", "m"}}),
              OpenAIChatProviderConfig("https://x", "m"));
    // With no settings to read, an empty object is enough.
    EXPECT_TRUE(decodeProviderJson<VolcengineRealtimeProviderConfig>(json::object()).has_value());
    EXPECT_FALSE(decodeProviderJson<DashScopeRealtimeProviderConfig>(json{{"model", false}}).has_value());
}

// ---- signature ----

struct SignatureCase {
    const char *name;
    ProviderKind kind;
    const char *signature;
};

class CacheSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CacheSignatureTest, Text)
{
    // The signature is taken from the kind alone, so two configurations that differ only in id or
    // name share it.
    EXPECT_EQ(GetParam().kind.cacheSignature(), GetParam().signature);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CacheSignatureTest,
    ::testing::Values(
        SignatureCase{"builtin", BuiltinProviderConfig{"qwen"}, "builtin|model:qwen"},
        SignatureCase{"dashscope", DashScopeRealtimeProviderConfig{"p"}, "dashscope_realtime|model:p"},
        SignatureCase{"openai_realtime_verbatim", OpenAIRealtimeProviderConfig{" wss://a|b ", "m:1"},
                      "openai_realtime|baseURL: wss://a|b |model:m:1"},
        SignatureCase{"chat_asr_true", ChatCompletionASRProviderConfig{"https://x", "m", true},
                      "chat_completion_asr|baseURL:https://x|model:m|supports_itn:true"},
        SignatureCase{"chat_asr_false", ChatCompletionASRProviderConfig{"https://x", "m", false},
                      "chat_completion_asr|baseURL:https://x|model:m|supports_itn:false"},
        SignatureCase{"openai_chat", OpenAIChatProviderConfig{"https://x", "m", "k"}, "openai_chat|baseURL:https://x|model:m|token_key:k"},
        SignatureCase{"volcengine", VolcengineRealtimeProviderConfig{}, "volcengine_realtime"}),
    [](const auto &row) { return std::string(row.param.name); });

// ---- apiKey ----

class MapTokens : public CloudTokenLookup {
public:
    // The transparent std::less<> lets find take a string_view; with the default comparison the
    // lookup below would not compile.
    std::map<std::string, std::string, std::less<>> tokens;
    std::optional<std::string> get(std::string_view key) const override
    {
        const auto it = tokens.find(key);
        // No entry is reported as no value, which stays distinct from an entry holding an empty
        // token.
        if (it == tokens.end())
            return std::nullopt;
        return it->second;
    }
};

TEST(ProviderApiKeyTest, ReadsTheKindsTokenKey)
{
    MapTokens tokens;
    // The dashscope and volcengine kinds ask for a fixed key, while the chat kind asks for the one
    // in its own record, here "custom".
    tokens.tokens = {{"dashscope", " tok "}, {"custom", "c"}, {"volcengine", "v"}};
    EXPECT_EQ(provider(BuiltinProviderConfig{"m"}).apiKey(tokens), std::nullopt);
    EXPECT_EQ(provider(DashScopeRealtimeProviderConfig{"m"}).apiKey(tokens), " tok "); // as held, not trimmed
    EXPECT_EQ(provider(OpenAIChatProviderConfig{"https://x", "m", "custom"}).apiKey(tokens), "c");
    EXPECT_EQ(provider(VolcengineRealtimeProviderConfig{}).apiKey(tokens), "v");
    // None of the three stored tokens may be handed to this kind.
    EXPECT_EQ(provider(OpenAIRealtimeProviderConfig{"wss://x", "m"}).apiKey(tokens), std::nullopt);
}

TEST(ProviderKindTest, DefaultRealtimeEndpoints)
{
    // The full text is pinned: the first endpoint is a bare host, the second includes its path.
    EXPECT_EQ(ProviderKind::dashScopeRealtimeBaseURL, "wss://dashscope.aliyuncs.com");
    EXPECT_EQ(ProviderKind::volcengineRealtimeBaseURL, "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel");
}

} // namespace
