/*
 * Exercises a byte-level BPE tokenizer from loading to decoding. Most tests use a tiny vocabulary
 * built in memory, whose ids are small enough to check by hand; the malformed cases break one
 * input at a time and look at the error that comes back. The tests on the real vocabulary share
 * one loaded tokenizer and are skipped when it has not been fetched. A tokenizer can come from
 * tokenizer.json or from a vocabulary with merges, and both routes must give the same ids.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "ModelPackageMaker.h"
#include "TinyTokenizer.h"
#include "quillo/asr/BpeTokenizer.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using namespace quillo::asr::testing;
using nlohmann::json;
using Ids = std::vector<std::int32_t>;

namespace {

BpeTokenizer tiny()
{
    auto t = BpeTokenizer::fromTokenizerJson(tinyTokenizerJson(), tinyTokenizerConfig());
    EXPECT_TRUE(t) << t.error().description();
    return std::move(*t);
}

// Holds for "!" to "~" only: 'l' is 108 - 33 = 75 and 'd' is 100 - 33 = 67. A space is outside
// that range, so the tests look its token up by the mapped form "\xC4\xA0" instead.
std::int32_t byteId(char c)
{
    return static_cast<std::int32_t>(c - '!'); // printable ASCII comes first, from "!"
}

std::string readText(const std::filesystem::path &path)
{
    // Binary mode keeps line endings as they are on every platform.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(BpeTokenizer, MergesApplyByRankWithinEachPiece)
{
    const BpeTokenizer t = tiny();
    // "hello" merges all the way up; " world" becomes " wor" + "l" + "d".
    EXPECT_EQ(t.encode("hello world"), (Ids{259, 262, byteId('l'), byteId('d')}));
    // "hellohello" is one piece of letters; "ll" before "he" + "ll" is fine,
    // the result is two "hello" tokens.
    EXPECT_EQ(t.encode("hellohello"), (Ids{259, 259}));
    // A split piece is encoded on its own: "hel" and "lo" never merge across the space.
    EXPECT_EQ(t.encode("hel lo"), (Ids{256, byteId('l'), t.tokenToId("\xC4\xA0").value(), byteId('l'), byteId('o')}));
    // Empty text is valid input and gives no ids.
    EXPECT_TRUE(t.encode("").empty());
}

TEST(BpeTokenizer, AddedTokensMatchOnlyWhenAsked)
{
    const BpeTokenizer t = tiny();
    EXPECT_EQ(t.encode("<|im_end|>hello"), (Ids{265, 259}));
    EXPECT_EQ(t.encode("hello<|im_start|><|im_end|>"), (Ids{259, 264, 265}));
    // With Ignore the marker is split and merged like ordinary text, so id 265 must not appear,
    // yet the pieces still decode to the same characters.
    const Ids plain = t.encode("<|im_end|>hello", SpecialTokens::Ignore);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 265), 0);
    EXPECT_EQ(t.decode(plain), "<|im_end|>hello");
    EXPECT_EQ(t.addedTokenId("<|audio_pad|>"), 268);
    EXPECT_EQ(t.tokenToId("hello"), 259);
    EXPECT_EQ(t.eosTokenId(), 265);
}

// Both added tokens begin with "<x>", so at the first position either could match. Taking the
// shorter one would give 269, the id of "y", then 269; the expected 270, 269 shows that the longer
// one is tried first.
TEST(BpeTokenizer, LongestAddedTokenWinsAtAPosition)
{
    json root = json::parse(tinyTokenizerJson());
    root["added_tokens"].push_back({{"id", 269}, {"content", "<x>"}, {"special", false}});
    root["added_tokens"].push_back({{"id", 270}, {"content", "<x>y"}, {"special", false}});
    auto t = BpeTokenizer::fromTokenizerJson(root.dump());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->encode("<x>y<x>"), (Ids{270, 269}));
    // Ids 0 to 270 make 271 tokens, the two added here included.
    EXPECT_EQ(t->size(), 271u);
}

TEST(BpeTokenizer, NormalisesToNfcAndDecodesBytesSafely)
{
    const BpeTokenizer t = tiny();
    EXPECT_EQ(t.encode("e\xCC\x81"), t.encode("\xC3\xA9")); // e + combining acute == é
    // A lone lead byte decodes to one replacement character; unknown ids are skipped.
    const auto lead = t.tokenToId("\xC3\x83").value(); // byte 0xC3 in the byte-level alphabet
    // 0xC3 opens a two-byte UTF-8 sequence, so without its second byte it can only become U+FFFD,
    // written EF BF BD.
    EXPECT_EQ(t.decode(Ids{lead}), "\xEF\xBF\xBD");
    // Ids above the vocabulary and below zero are both dropped, while the added token 265 is kept
    // as its text.
    EXPECT_EQ(t.decode(Ids{259, 100000, -1, 265}), "hello<|im_end|>");
    // Ill-formed input is read as U+FFFD and still encodes.
    EXPECT_EQ(t.decode(t.encode("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(BpeTokenizer, VocabAndMergesFilesGiveTheSameIds)
{
    quillo::testing::TempFolder dir;
    writeTinyTokenizer(dir.path());
    // With tokenizer.json gone, the folder can only be loaded from its other files; otherwise the
    // test could compare the JSON route with itself.
    std::filesystem::remove(dir / "tokenizer.json");
    auto fromFiles = BpeTokenizer::load(dir.path());
    ASSERT_TRUE(fromFiles) << fromFiles.error().description();
    const BpeTokenizer t = tiny();
    for (const char *text : {"hello world", "<|im_start|>user\nhello<|im_end|>", "  spaced\t\tout \n\n", "数字 123"})
        EXPECT_EQ(fromFiles->encode(text), t.encode(text)) << text;
    EXPECT_EQ(fromFiles->eosTokenId(), 265);
}

struct LoadCase {
    const char *name;
    // Whether this function is set picks the route: set, its text goes to fromTokenizerJson;
    // unset, vocab and merges are used.
    std::function<std::string()> tokenizerJson; // empty: use vocab and merges
    std::string vocab, merges;
    const char *expected; // part of the message
};

class BpeTokenizerLoad : public ::testing::TestWithParam<LoadCase> {};

// The part of the message is checked as well as the kind, because every case here has the same
// kind: a case that failed for some other reason would otherwise pass.
TEST_P(BpeTokenizerLoad, FailsWithATokenizerError)
{
    const LoadCase &c = GetParam();
    auto t = c.tokenizerJson ? BpeTokenizer::fromTokenizerJson(c.tokenizerJson())
                             : BpeTokenizer::fromVocabAndMerges(c.vocab, c.merges);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, Qwen3ASRErrorKind::TokenizerLoadFailed);
    EXPECT_NE(t.error().message.find(c.expected), std::string::npos) << t.error().message;
    EXPECT_TRUE(t.error().description().starts_with("Tokenizer load failed: "));
}

namespace {

// Each case starts from a freshly parsed valid tokenizer, so its edit is the only thing wrong with
// it. The edit is captured by copy because the returned function runs long after this call has
// ended.
std::function<std::string()> edited(std::function<void(json &)> edit)
{
    return [edit] {
        json root = json::parse(tinyTokenizerJson());
        edit(root);
        return root.dump();
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Malformed, BpeTokenizerLoad,
    ::testing::Values(
        LoadCase{"not_json", [] { return std::string("{nope"); }, "", "", "not a JSON object"},
        LoadCase{"not_bpe", edited([](json &r) { r["model"]["type"] = "WordPiece"; }), "", "", "not BPE"},
        LoadCase{"merge_outside_vocabulary", edited([](json &r) { r["model"]["merges"].push_back({"q", "zz"}); }), "",
                 "", "outside the vocabulary"},
        LoadCase{"missing_byte_token", edited([](json &r) { r["model"]["vocab"].erase("a"); }), "", "",
                 "lacks the token of byte 97"},
        LoadCase{"unsupported_normaliser", edited([](json &r) { r["normalizer"] = {{"type", "NFKC"}}; }), "", "",
                 "\"NFKC\" is not supported"},
        LoadCase{"pattern_does_not_compile",
                 edited([](json &r) { r["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(unclosed"; }), "",
                 "", "does not compile"},
        LoadCase{"not_byte_level", edited([](json &r) { r["pre_tokenizer"] = {{"type", "Whitespace"}}; }), "", "",
                 "\"Whitespace\" is not supported"},
        LoadCase{"added_token_without_id", edited([](json &r) { r["added_tokens"].push_back({{"content", "<y>"}}); }),
                 "", "", "added token is malformed"},
        LoadCase{"vocab_id_negative", edited([](json &r) { r["model"]["vocab"]["hello"] = -4; }), "", "",
                 "not a valid token id"},
        LoadCase{"merges_line_with_one_token", {}, tinyVocabulary().dump(), "#version: 0.2\nh e\nhe\n",
                 "line 3 is not two tokens"},
        LoadCase{"vocab_not_json", {}, "[1, 2", "", "vocab.json is not valid JSON"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(BpeTokenizer, FolderWithoutTokenizerFiles)
{
    quillo::testing::TempFolder dir;
    auto t = BpeTokenizer::load(dir.path());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, Qwen3ASRErrorKind::TokenizerLoadFailed);
    // The message has to name the folder that was searched.
    EXPECT_NE(t.error().message.find(dir.path().string()), std::string::npos);
}

// The real Qwen3 vocabulary, when the install step has fetched it.
class RealTokenizer : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the large vocabulary is loaded a single time. Without a
    // source it returns early and leaves s_tokenizer null, which SetUp takes as the sign to skip.
    static void SetUpTestSuite()
    {
        const auto source = tools::defaultTokenizerSource();
        if (!source)
            return;
        auto t = BpeTokenizer::load(*source);
        ASSERT_TRUE(t) << t.error().description();
        s_tokenizer = new BpeTokenizer(std::move(*t));
        s_folder = *source;
    }
    static void TearDownTestSuite()
    {
        delete s_tokenizer;
        s_tokenizer = nullptr;
    }
    // A skip here keeps the test body from running, which is why the bodies use s_tokenizer
    // without checking it.
    void SetUp() override
    {
        if (!s_tokenizer)
            GTEST_SKIP() << "base tokenizer not fetched (scripts/fetch-tokenizer.sh)";
    }
    static inline BpeTokenizer *s_tokenizer = nullptr;
    static inline std::filesystem::path s_folder;
};

TEST_F(RealTokenizer, SpecialTokensAreSingleIds)
{
    const std::pair<const char *, std::int32_t> specials[] = {
        {"<|endoftext|>", 151643}, {"<|im_start|>", 151644}, {"<|im_end|>", 151645}, {"<think>", 151667}};
    for (const auto &[text, id] : specials)
        EXPECT_EQ(s_tokenizer->encode(text), Ids{id}) << text;
    EXPECT_EQ(s_tokenizer->eosTokenId(), 151645);
    EXPECT_EQ(s_tokenizer->size(), 151669u);
}

TEST_F(RealTokenizer, DecodeRoundTrips)
{
    for (const char *text : {"Hello, world! It's 2024.", "你好，世界！今天天气怎么样？", "Quillo 支持 mixed 中英文 input",
                             "emoji 😀👍🏽 and flags 🇨🇳", "  leading\ttabs\n\n\nand   trailing   ",
                             "e\xCC\x81 -> NFC", "<|im_start|>system\n<|im_end|>", "１２３ full-width digits"}) {
        // Encoding normalises to NFC, so "e" with a combining acute comes back as the single
        // character é. The other texts must come back byte for byte. The std::string makes this a
        // comparison of contents, not of pointers.
        const std::string expected = text == std::string("e\xCC\x81 -> NFC") ? "\xC3\xA9 -> NFC" : text;
        EXPECT_EQ(s_tokenizer->decode(s_tokenizer->encode(text)), expected) << text;
    }
}

TEST_F(RealTokenizer, VocabAndMergesFilesAgreeWithTokenizerJson)
{
    // Derive vocab.json and merges.txt from tokenizer.json as a model package holds them.
    const json root = json::parse(readText(s_folder / "tokenizer.json"));
    std::string merges = "#version: 0.2\n";
    // A merge's rank is its place in the list, so the order must be kept. The pair "h", "e"
    // becomes the line "h e"; a space can separate them because the byte-level alphabet writes a
    // space inside a token as "\xC4\xA0".
    for (const json &m : root["model"]["merges"])
        merges += m[0].get<std::string>() + " " + m[1].get<std::string>() + "\n";
    json config = json::parse(readText(s_folder / "tokenizer_config.json"));
    auto files = BpeTokenizer::fromVocabAndMerges(root["model"]["vocab"].dump(), merges, config.dump());
    ASSERT_TRUE(files) << files.error().description();
    for (const char *text : {"The quick brown fox jumps over the lazy dog's 12 boxes.", "语音识别模型的热词：通义千问",
                             "<|im_start|>assistant\nlanguage English<asr_text>", "\n\n  \t 😀 ok"})
        EXPECT_EQ(files->encode(text), s_tokenizer->encode(text)) << text;
}

TEST_F(RealTokenizer, VeryLongRunsStayFast)
{
    // One piece of 20000 CJK characters (60000 bytes) and a long run of spaces.
    std::string cjk;
    // The text has no break in it, so merging has to cope with the whole length at once. Work that
    // grew with the square of the length would show as a very long run.
    for (int i = 0; i < 20000; ++i)
        cjk += "语";
    const Ids ids = s_tokenizer->encode(cjk);
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(s_tokenizer->decode(ids), cjk);
    // The "x" keeps the run of spaces from reaching the end of the text, so the splitter also has
    // to handle what follows it without losing a space.
    const std::string spaces(100000, ' ');
    EXPECT_EQ(s_tokenizer->decode(s_tokenizer->encode(spaces + "x")), spaces + "x");
}
