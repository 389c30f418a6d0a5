/*
 * Builds a small quantized model package in a temporary folder and checks it as a reader would.
 * The token ids in tokenizer.json must agree with config.json, merges.txt must start as expected,
 * and the model loader must accept the folder. The same folder is then packed and the archive's
 * entry names are listed with libarchive. Each stage uses the output of the one before.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "ModelPackageMaker.h"
#include "quillo/asr/Qwen3ASRModel.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;
using nlohmann::json;

namespace {

// parse throws on a missing or malformed file, which fails the calling test.
json readJson(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return json::parse(in);
}

} // namespace

TEST(ModelPackage, RealTokenizerWithAudioTokensAndArchive)
{
    const auto tokenizer = tools::defaultTokenizerSource();
    if (!tokenizer)
        GTEST_SKIP() << "base tokenizer not fetched (scripts/fetch-tokenizer.sh)";
    quillo::testing::TempFolder dir;
    tools::PackageOptions options;
    options.tokenizerSource = tokenizer;
    options.quantization = QuantSpec{QuantizationMode::Affine, 64, 4};
    ASSERT_TRUE(tools::writeModelPackage(dir / "qwen3-asr-tiny", options));
    for (const char *file : {"config.json", "model.safetensors", "tokenizer.json", "vocab.json", "merges.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir / "qwen3-asr-tiny" / file)) << file;

    const json tok = readJson(dir / "qwen3-asr-tiny" / "tokenizer.json");
    std::map<std::string, std::int64_t> added;
    for (const json &t : tok["added_tokens"])
        added[t["content"].get<std::string>()] = t["id"].get<std::int64_t>();
    auto config = loadQwen3ASRConfig(dir / "qwen3-asr-tiny" / "config.json");
    ASSERT_TRUE(config);
    // at() throws when a token is absent, so a missing token fails the test too.
    EXPECT_EQ(added.at(tools::kAudioPadToken), config->audioTokenId);
    EXPECT_EQ(added.at(tools::kAudioStartToken), config->audioStartTokenId);
    EXPECT_EQ(added.at(tools::kAudioEndToken), config->audioEndTokenId);
    EXPECT_EQ(added.at("<|im_end|>"), 151645);
    EXPECT_EQ(tok["model"]["vocab"].size(), 151643u);
    // Ids count from 0, so an id equal to the vocabulary size would already be outside it.
    EXPECT_LT(config->audioTokenId, config->textConfig.vocabSize);
    std::ifstream merges(dir / "qwen3-asr-tiny" / "merges.txt");
    std::string header, first;
    std::getline(merges, header);
    std::getline(merges, first);
    EXPECT_EQ(header, "#version: 0.2");
    EXPECT_EQ(first, "\xC4\xA0 \xC4\xA0"); // "Ġ Ġ"
    ASSERT_TRUE(Qwen3ASRModel::load(dir / "qwen3-asr-tiny"));

    ASSERT_TRUE(tools::writeArchive(dir / "qwen3-asr-tiny", dir / "qwen3-asr-tiny.tar.gz"));
    // The deleter frees the reader even when an ASSERT leaves the test early.
    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
    // Filter and format must be enabled before the archive is opened.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    ASSERT_EQ(archive_read_open_filename(in.get(), (dir / "qwen3-asr-tiny.tar.gz").c_str(), 65536), ARCHIVE_OK);
    std::set<std::string> names;
    archive_entry *entry = nullptr;
    // The loop ends on an error as well as at the end, so a damaged archive shows up as missing
    // names. Each name is copied into the set because libarchive reuses the entry.
    while (archive_read_next_header(in.get(), &entry) == ARCHIVE_OK)
        names.insert(archive_entry_pathname(entry));
    EXPECT_TRUE(names.count("qwen3-asr-tiny/model.safetensors"));
    EXPECT_TRUE(names.count("qwen3-asr-tiny/merges.txt"));
    EXPECT_TRUE(names.count("qwen3-asr-tiny/"));
}
