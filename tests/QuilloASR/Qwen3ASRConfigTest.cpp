/*
 * Exercises the decoding of config.json text into a Qwen3ASRConfig and its encoding back. Apart
 * from the round trip and the broken text at the end, the tests start from one valid JSON object,
 * edit it, and decode its dump, so the decoder sees text just as it would from a file. Accepted
 * edits show defaults and which quantization block wins. Refused ones must give ConfigInvalid and
 * a message that names the key or value at fault.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ModelPackageMaker.h"
#include "quillo/asr/Qwen3ASRConfig.h"

using namespace quillo::asr;
using nlohmann::json;

namespace {

// Made by the encoder from a complete configuration and returned by value, so each test can edit
// its own copy. The vocabulary size of 1000 matters to the table below: it puts the audio token id
// 5000 out of range.
json baseJson()
{
    return json::parse(encodeQwen3ASRConfig(tools::tinyConfig(1000)));
}

} // namespace

TEST(Qwen3ASRConfig, EncodeDecodeRoundTrip)
{
    Qwen3ASRConfig config = tools::tinyConfig(1000);
    // Sets the optional block so that the round trip covers it as well. The order is group size,
    // bits, mode.
    config.quantizationConfig = Qwen3ASRQuantizationConfig{32, 8, "mxfp8"};
    auto decoded = decodeQwen3ASRConfig(encodeQwen3ASRConfig(config));
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, config);
}

TEST(Qwen3ASRConfig, OptionalTopLevelKeysDefault)
{
    json j = baseJson();
    j.erase("model_type");
    j.erase("support_languages");
    auto c = decodeQwen3ASRConfig(j.dump());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->modelType, "qwen3_asr");
    EXPECT_TRUE(c->supportLanguages.empty());
    // The base JSON carries no quantization block, and none is invented for it.
    EXPECT_FALSE(c->quantizationConfig);
}

TEST(Qwen3ASRConfig, QuantizationBlocks)
{
    json both = baseJson();
    // The two blocks differ in every field, so the group size of 64 shows that
    // "quantization_config" is the one read when both are present.
    both["quantization_config"] = {{"group_size", 64}, {"bits", 4}, {"mode", "affine"}};
    both["quantization"] = {{"group_size", 32}, {"bits", 8}, {"mode", "mxfp8"}};
    auto c = decodeQwen3ASRConfig(both.dump());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->quantizationConfig->groupSize, 64);

    json legacy = baseJson();
    // With just the "quantization" key present, that block is used. The upper-case mode checks
    // that its spelling still resolves to Mxfp4.
    legacy["quantization"] = {{"group_size", 32}, {"bits", 4}, {"mode", "MXFP4"}};
    c = decodeQwen3ASRConfig(legacy.dump());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->quantizationConfig->groupSize, 32);
    EXPECT_EQ(quantizationModeFromString(c->quantizationConfig->mode), QuantizationMode::Mxfp4);
    // Written back under the primary key.
    EXPECT_TRUE(json::parse(encodeQwen3ASRConfig(*c)).contains("quantization_config"));
    // An unknown mode name is not an error here; it falls back to Affine.
    EXPECT_EQ(quantizationModeFromString("something else"), QuantizationMode::Affine);
}

// The edit receives the whole document by reference, so a row can remove a key, change a value or
// replace the root, as "not_an_object" does. The message part is a fragment that the error
// description has to contain.
struct BadConfigCase {
    const char *name;
    std::function<void(json &)> edit;
    const char *messagePart;
};

class MalformedConfigTest : public ::testing::TestWithParam<BadConfigCase> {};

TEST_P(MalformedConfigTest, ClearError)
{
    const auto &c = GetParam();
    json j = baseJson();
    c.edit(j);
    auto decoded = decodeQwen3ASRConfig(j.dump());
    // Has to be an ASSERT: error() is read below and is there just when decoding failed.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, Qwen3ASRErrorKind::ConfigInvalid);
    EXPECT_NE(decoded.error().description().find(c.messagePart), std::string::npos) << decoded.error().description();
}

// The preprocessor splits arguments at commas outside parentheses; square brackets and braces do
// not protect them. A body with a braced list therefore wraps it in parentheses, as json({...})
// does in the table. Statements joined by semicolons pass as one argument.
#define EDIT(body) [](json & j) { body; }

// A row should leave the rest of the document valid, or another check may answer first. That is
// why "plausible_parts_absurd_whole" sets output_dim along with hidden_size, since a difference
// between them has its own error. Its values pass one by one, but a vocabulary of 4000000 times a
// width of 65536 is about 262 billion embedding values, so the total is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedConfigTest,
    ::testing::Values(
        BadConfigCase{"missing_thinker_config", EDIT(j.erase("thinker_config")), "missing key thinker_config"},
        BadConfigCase{"missing_head_dim", EDIT(j["thinker_config"]["text_config"].erase("head_dim")),
                      "missing key thinker_config.text_config.head_dim"},
        BadConfigCase{"missing_audio_token_id", EDIT(j["thinker_config"].erase("audio_token_id")),
                      "thinker_config.audio_token_id"},
        BadConfigCase{"missing_audio_key", EDIT(j["thinker_config"]["audio_config"].erase("n_window")),
                      "thinker_config.audio_config.n_window"},
        BadConfigCase{"wrong_type_string_for_integer", EDIT(j["thinker_config"]["text_config"]["vocab_size"] = "big"),
                      "vocab_size must be an integer"},
        BadConfigCase{"wrong_type_integer_for_boolean",
                      EDIT(j["thinker_config"]["text_config"]["tie_word_embeddings"] = 1), "must be true or false"},
        BadConfigCase{"fractional_integer", EDIT(j["thinker_config"]["audio_config"]["d_model"] = 32.5),
                      "d_model must be an integer"},
        BadConfigCase{"quantization_block_lacks_mode", EDIT(j["quantization_config"] = json({{"group_size", 64}, {"bits", 4}})),
                      "quantization_config.mode"},
        BadConfigCase{"zero_audio_heads", EDIT(j["thinker_config"]["audio_config"]["encoder_attention_heads"] = 0),
                      "encoder_attention_heads is 0"},
        BadConfigCase{"negative_kv_heads", EDIT(j["thinker_config"]["text_config"]["num_key_value_heads"] = -2),
                      "num_key_value_heads is -2"},
        BadConfigCase{"width_not_divisible_by_heads",
                      EDIT(j["thinker_config"]["audio_config"]["encoder_attention_heads"] = 5), "not divisible"},
        BadConfigCase{"heads_not_multiple_of_kv_heads",
                      EDIT(j["thinker_config"]["text_config"]["num_key_value_heads"] = 3), "not a multiple"},
        BadConfigCase{"odd_head_dim", EDIT(j["thinker_config"]["text_config"]["head_dim"] = 15), "head_dim must be even"},
        BadConfigCase{"zero_layers", EDIT(j["thinker_config"]["text_config"]["num_hidden_layers"] = 0),
                      "num_hidden_layers is 0"},
        BadConfigCase{"absurd_vocabulary", EDIT(j["thinker_config"]["text_config"]["vocab_size"] = 1LL << 40),
                      "vocab_size is"},
        BadConfigCase{"plausible_parts_absurd_whole",
                      EDIT(j["thinker_config"]["text_config"]["hidden_size"] = 65536;
                           j["thinker_config"]["audio_config"]["output_dim"] = 65536;
                           j["thinker_config"]["text_config"]["vocab_size"] = 4000000),
                      "million parameters"},
        BadConfigCase{"output_dim_differs_from_hidden", EDIT(j["thinker_config"]["audio_config"]["output_dim"] = 64),
                      "output_dim (64) differs"},
        BadConfigCase{"audio_token_outside_vocabulary", EDIT(j["thinker_config"]["audio_token_id"] = 5000),
                      "outside the vocabulary"},
        BadConfigCase{"not_an_object", EDIT(j = json::array()), "must hold a JSON object"}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(Qwen3ASRConfig, NotJson)
{
    // The text breaks off after the colon. The whole description is compared, so the parser's own
    // wording must not leak into it.
    auto decoded = decodeQwen3ASRConfig("{\"thinker_config\": ");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().description(), "The model configuration is not valid. (config.json is not valid JSON)");
}
