// The normaliser's asset search, segmentation, language rule, statuses and
// diagnostics, run on small transducers made here: an identity "tagger" with
// no path for the letter X, and identity or deleting "verbalisers".
#include "quillo/domain/ITN/ITNNormalizer.h"

#include "support/FstImage.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace quillo;
using namespace quillo::domain;
using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

// One state, a self-loop per byte; `skip` has no arc, `deleteOutput` writes epsilon.
std::vector<std::byte> loopImage(std::optional<unsigned char> skip, bool deleteOutput)
{
    TestState state;
    // Makes the only state an accepting one at no cost, so a text may end after any byte.
    state.final = 0.0;
    // Covering all byte values lets UTF-8 text pass one byte at a time, with no knowledge of
    // characters.
    for (int byte = 0; byte < 256; ++byte) {
        // Without this arc, a text containing the byte has no path at all; the tests use that to
        // make a chosen segment fail.
        if (skip && byte == *skip)
            continue;
        const Label label = labelOfByte(static_cast<std::uint8_t>(byte));
        // Each arc leads back to state 0 with equal weight. With epsilon as output the byte is
        // consumed and nothing is written.
        state.arcs.push_back({0.0, label, deleteOutput ? kEpsilon : label, 0});
    }
    return bytesOf(rawImageOf({state}));
}

// Writes a complete pair under the file names the search looks for. The tagger refuses X and the
// verbaliser takes every byte, so a failure on X comes from the tagger. Missing parent folders are
// created.
void writeAssets(const std::filesystem::path &folder, bool deletingVerbalizer = false)
{
    std::filesystem::create_directories(folder);
    writeFile(folder / std::string(kITNTaggerFileName), loopImage('X', false));
    writeFile(folder / std::string(kITNVerbalizerFileName), loopImage(std::nullopt, deletingVerbalizer));
}

// Unlike writeAssets, this does not create the folder. The temporary stream closes at the end of
// the statement, so the content is on disk before the next line reads it.
void writeText(const std::filesystem::path &path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a search from a map, so the tests never touch the process environment. The map is moved
// into the lambda, which keeps it for as long as the search exists.
ITNAssetSearch searchWith(std::map<std::string, std::string> env, std::vector<std::filesystem::path> resources = {})
{
    return {[env = std::move(env)](const std::string &name) -> std::optional<std::string> {
                const auto found = env.find(name);
                if (found == env.end())
                    return std::nullopt;
                return found->second;
            },
            std::move(resources)};
}

// Points the variable at the folder that holds the files, which is the first place tried.
ITNAssetSearch searchIn(const std::filesystem::path &folder)
{
    return searchWith({{"QUILLO_ITN_DIR", folder.string()}});
}

struct SegmentCase {
    const char *name;
    const char *text;
    // The flag is true for a delimiter and false for text.
    std::vector<ITNTextSegment> segments;
};

class SegmentationTest : public ::testing::TestWithParam<SegmentCase> {};
TEST_P(SegmentationTest, Splits)
{
    EXPECT_EQ(ITNNormalizer::splitBySentenceBoundary(GetParam().text), GetParam().segments);
}

// Each delimiter is a segment of its own, and no empty segment appears before, between or after
// them: "好！？" gives three. The split works on user-perceived characters, so CR LF is one
// character, not equal to the lone line feed in the delimiter set. ASCII punctuation is not in the
// set either, which keeps "1,2.3" whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentationTest,
    ::testing::Values(
        SegmentCase{"two_sentences", "今天。明天", {{"今天", false}, {"。", true}, {"明天", false}}},
        SegmentCase{"one_segment", "你好", {{"你好", false}}},
        SegmentCase{"delimiter_alone", "。", {{"。", true}}},
        SegmentCase{"consecutive_delimiters", "好！？", {{"好", false}, {"！", true}, {"？", true}}},
        SegmentCase{"all_nine_delimiters", "a。b！c？d，e、f；g：h…i\nj",
                    {{"a", false}, {"。", true}, {"b", false}, {"！", true}, {"c", false}, {"？", true},
                     {"d", false}, {"，", true}, {"e", false}, {"、", true}, {"f", false}, {"；", true},
                     {"g", false}, {"：", true}, {"h", false}, {"…", true}, {"i", false}, {"\n", true}, {"j", false}}},
        SegmentCase{"crlf_is_one_character_not_a_delimiter", "一\r\n二", {{"一\r\n二", false}}},
        SegmentCase{"lone_line_feed_is", "一\n二", {{"一", false}, {"\n", true}, {"二", false}}},
        SegmentCase{"ascii_comma_and_period_are_not", "1,2.3", {{"1,2.3", false}}},
        SegmentCase{"leading_delimiter", "，好", {{"，", true}, {"好", false}}},
        SegmentCase{"empty", "", {}}),
    [](const auto &tc) { return std::string(tc.param.name); });

// With no language, one Chinese character is enough, and Japanese kana are not counted as such. A
// given language settles the matter alone, in both directions, and is matched without regard to
// case.
TEST(ITNNormalizerTest, WhenITNApplies)
{
    using ITNNormalizer::shouldApplyITN;
    EXPECT_FALSE(shouldApplyITN("一百", std::string("en")));
    EXPECT_FALSE(shouldApplyITN("hello", std::nullopt));
    EXPECT_TRUE(shouldApplyITN("第一", std::nullopt));
    EXPECT_TRUE(shouldApplyITN("\u3400", std::nullopt)); // extension A
    EXPECT_FALSE(shouldApplyITN("カナ", std::nullopt));
    EXPECT_TRUE(shouldApplyITN("hello", std::string("zh-CN")));
    EXPECT_TRUE(shouldApplyITN("hello", std::string("Chinese")));
    EXPECT_TRUE(shouldApplyITN("hello", std::string("ZH")));
    EXPECT_TRUE(shouldApplyITN("hello", std::string("中文")));
    EXPECT_FALSE(shouldApplyITN("一百", std::string("")));
}

TEST(ITNNormalizerTest, SkipsBlankTextAndOtherLanguagesWithoutLookingForAssets)
{
    // This search finds nothing, which makes the order visible: if assets were looked up first,
    // the skipped calls would report missingAssets.
    const auto search = searchWith({}); // no assets anywhere
    for (const char *text : {"", "   ", "\n\t "}) {
        const auto result = ITNNormalizer::normalize(text, std::string("zh"), search);
        EXPECT_EQ(result.status, ITNStatus::skippedLanguage);
        // Whitespace comes back exactly as given, not trimmed.
        EXPECT_EQ(result.text, text);
        EXPECT_FALSE(result.diagnostics);
    }
    EXPECT_EQ(ITNNormalizer::normalize("一百", std::string("en"), search).status, ITNStatus::skippedLanguage);
    // The counterpart: the same search with text that does qualify reaches the lookup and reports
    // its failure, still returning the text.
    const auto missing = ITNNormalizer::normalize("一百", std::nullopt, search);
    EXPECT_EQ(missing.status, ITNStatus::missingAssets);
    EXPECT_EQ(missing.text, "一百");
}

// The folders fill up step by step, and each new pair of files should win over the one found
// before it. The order of the writeAssets calls is therefore part of the test.
TEST(ITNAssetLocatorTest, SearchOrder)
{
    quillo::testing::TempFolder temp;
    const auto envRoot = temp / "env";
    const auto resources = temp / "resources";

    // Both files only in $QUILLO_ITN_DIR/itn: taken from there, source env.
    writeAssets(envRoot / "itn");
    // The resource folder is passed but does not exist yet; naming a missing folder does no harm.
    auto found = resolveITNAssetPaths(searchWith({{"QUILLO_ITN_DIR", envRoot.string()}}, {resources}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, ITNAssetSource::environmentOverride);
    EXPECT_EQ(found->root, envRoot / "itn");

    // The folder itself wins over its subfolder.
    writeAssets(envRoot);
    found = resolveITNAssetPaths(searchWith({{"QUILLO_ITN_DIR", envRoot.string()}}, {resources}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, envRoot);
    EXPECT_EQ(found->tagger, envRoot / "zh_itn_tagger.libfst.fst");

    // A variable pointing at a folder without the files falls back to the resources.
    writeAssets(resources / "itn" / "itn");
    // The "nothing" folder is never created. The source changes to bundle, which shows that the
    // environment gave no result.
    found = resolveITNAssetPaths(searchWith({{"QUILLO_ITN_DIR", (temp / "nothing").string()}}, {resources}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, ITNAssetSource::bundle);
    EXPECT_EQ(found->root, resources / "itn" / "itn");
    writeAssets(resources / "itn");
    // The nested pair written above is still there, so this shows that the outer itn folder is
    // tried first.
    EXPECT_EQ(resolveITNAssetPaths(searchWith({}, {resources}))->root, resources / "itn");

    // Resource folders in order; one file alone does not qualify.
    const auto first = temp / "first";
    // The folder must be made by hand, since writeText only opens the file.
    std::filesystem::create_directories(first / "itn");
    writeText(first / "itn" / std::string(kITNTaggerFileName), "x");
    // The folder with just a tagger is passed over as a whole, and the search goes on to the next
    // one. A tagger and a verbaliser are never combined from two places.
    EXPECT_EQ(resolveITNAssetPaths(searchWith({}, {first, resources}))->root, resources / "itn");
    EXPECT_FALSE(resolveITNAssetPaths(searchWith({}, {first})));
    EXPECT_FALSE(resolveITNAssetPaths(searchWith({})));
    EXPECT_FALSE(ITNNormalizer::hasAssets(searchWith({}, {first})));
    EXPECT_TRUE(ITNNormalizer::hasAssets(searchWith({}, {first, resources})));
}

TEST(ITNAssetLocatorTest, DefaultResourceFoldersIncludeTheBuildTree)
{
    const auto folders = defaultResourceDirectories();
    // Resource folders are searched through their itn subfolder, so the parent of the build folder
    // is expected. Paths compare as text, hence the normal form: "a/../b" would not equal "b".
    const auto buildTree = std::filesystem::path(QUILLO_ITN_BUILD_DIR).parent_path().lexically_normal();
    EXPECT_NE(std::find(folders.begin(), folders.end(), buildTree), folders.end());
    // No environment lookup is supplied here, so the default folders alone must lead to the files.
    EXPECT_TRUE(ITNNormalizer::hasAssets(ITNAssetSearch{{}, folders}));
}

TEST(ITNAssetLocatorTest, ManifestAndSummaryLine)
{
    quillo::testing::TempFolder temp;
    writeAssets(temp.path());
    const auto search = searchIn(temp.path());
    const std::string root = temp.path().string();
    // The manifest is optional: without the file both of its fields read nil, and the assets still
    // resolve.
    EXPECT_EQ(ITNNormalizer::assetResolutionSummary(search),
              "source=env root=" + root +
                  " tagger=zh_itn_tagger.libfst.fst verbalizer=zh_itn_verbalizer.libfst.fst "
                  "manifest_source_root=nil manifest_dist=nil");

    // A manifest that cannot be parsed is treated like an absent one and does not disqualify the
    // transducers beside it.
    writeText(temp / "manifest.json", "{ not json");
    EXPECT_TRUE(ITNNormalizer::hasAssets(search));
    EXPECT_TRUE(ITNNormalizer::assetResolutionSummary(search)->ends_with("manifest_source_root=nil manifest_dist=nil"));

    writeText(temp / "manifest.json", R"({"version": 2, "sourceRoot": "/src/itn", "distDir": "dist"})");
    EXPECT_TRUE(ITNNormalizer::assetResolutionSummary(search)->ends_with("manifest_source_root=/src/itn manifest_dist=dist"));
    // The version is decoded and kept, though the summary line does not show it.
    EXPECT_EQ(resolveITNAssetPaths(search)->manifest, (ITNAssetManifest{2, "/src/itn", "dist"}));

    // Each text field may be missing on its own and then prints as nil; the other keeps its value.
    writeText(temp / "manifest.json", R"({"version": 2, "distDir": "dist"})");
    EXPECT_TRUE(ITNNormalizer::assetResolutionSummary(search)->ends_with("manifest_source_root=nil manifest_dist=dist"));

    // Without a version the manifest is absent.
    EXPECT_FALSE(decodeITNAssetManifest(R"({"sourceRoot": "x"})"));
    // The version must be a JSON number, and the top level must be an object.
    EXPECT_FALSE(decodeITNAssetManifest(R"({"version": "1"})"));
    EXPECT_FALSE(decodeITNAssetManifest(R"([1])"));

    // With no assets there is no summary at all, not a line full of nil.
    EXPECT_FALSE(ITNNormalizer::assetResolutionSummary(searchWith({})));
}

TEST(ITNNormalizerTest, OneSegmentRunsAsAWhole)
{
    quillo::testing::TempFolder temp;
    writeAssets(temp.path());
    const auto result = ITNNormalizer::normalize("  ab  ", std::string("zh"), searchIn(temp.path()));
    EXPECT_EQ(result.status, ITNStatus::applied);
    // The tagger's text reordered as a token, then verbalised unchanged; the
    // surrounding spaces are not kept.
    EXPECT_EQ(result.text, "ab { }");
    ASSERT_TRUE(result.diagnostics);
    EXPECT_EQ(result.diagnostics->segmentTotal, 1u);
    EXPECT_EQ(result.diagnostics->segmentNormalized, 1u);
    // Counts the text as passed in, with its four spaces. The output also has 6 characters, but
    // those are "ab { }", so the equal numbers are a coincidence.
    EXPECT_EQ(result.diagnostics->inputChars, 6u);
    EXPECT_EQ(result.diagnostics->outputChars, 6u);
    // The native time includes the tagger's, and "greater or equal" allows for a clock too coarse
    // to tell them apart.
    EXPECT_GE(result.diagnostics->nativeMs, result.diagnostics->taggerMs);
    // A direct call fills in neither of these two timings.
    EXPECT_FALSE(result.scheduleDelayMs);
    EXPECT_FALSE(result.computeMs);

    // The delimiter alone is one segment and goes through the transducers.
    EXPECT_EQ(ITNNormalizer::normalize("。", std::string("zh"), searchIn(temp.path())).text, "{ : \"。\" }");
}

TEST(ITNNormalizerTest, SegmentsRunOneByOne)
{
    quillo::testing::TempFolder temp;
    writeAssets(temp.path());
    const auto search = searchIn(temp.path());

    // Splits into "ab", "。", a blank, "，" and "cd". Just the two text segments go through the
    // transducers, and the delimiters and the blank are copied to their places. A lone delimiter
    // behaves differently: as the whole text, it is run.
    const auto both = ITNNormalizer::normalize("ab。 ，cd", std::string("zh"), search);
    EXPECT_EQ(both.status, ITNStatus::applied);
    EXPECT_EQ(both.text, "ab { }。 ，cd { }");
    ASSERT_TRUE(both.diagnostics);
    EXPECT_EQ(both.diagnostics->segmentTotal, 5u);
    EXPECT_EQ(both.diagnostics->segmentNormalized, 2u); // the blank segment counts neither way
    EXPECT_EQ(both.diagnostics->segmentFailed, 0u);
    EXPECT_EQ(both.diagnostics->inputChars, 7u);

    // One segment fails: it keeps its text, the others are normalised.
    const auto one = ITNNormalizer::normalize("ab。X", std::string("zh"), search);
    // One normalised segment is enough for "applied", so a caller who needs to know about partial
    // failure must read segmentFailed.
    EXPECT_EQ(one.status, ITNStatus::applied);
    EXPECT_EQ(one.text, "ab { }。X");
    EXPECT_EQ(one.diagnostics->segmentNormalized, 1u);
    EXPECT_EQ(one.diagnostics->segmentFailed, 1u);

    // Every segment fails: nothing was applied.
    const auto all = ITNNormalizer::normalize("X。X！", std::string("zh"), search);
    // "failed" needs at least one failed segment and no normalised one. The whole input is
    // returned and the diagnostics are dropped.
    EXPECT_EQ(all.status, ITNStatus::failed);
    EXPECT_EQ(all.text, "X。X！");
    EXPECT_FALSE(all.diagnostics);

    // A single failing segment.
    const auto single = ITNNormalizer::normalize("aXb", std::string("zh"), search);
    EXPECT_EQ(single.status, ITNStatus::failed);
    EXPECT_EQ(single.text, "aXb");

    // Only delimiters and blanks: applied, text unchanged, nothing counted.
    const auto blanks = ITNNormalizer::normalize("。 。", std::string("zh"), search);
    // Nothing was normalised here either, but nothing failed, and that makes the difference from
    // the case above.
    EXPECT_EQ(blanks.status, ITNStatus::applied);
    EXPECT_EQ(blanks.text, "。 。");
    // The counts are unsigned, so a sum of 0 proves that both are 0.
    EXPECT_EQ(blanks.diagnostics->segmentNormalized + blanks.diagnostics->segmentFailed, 0u);
}

TEST(ITNNormalizerTest, EmptyVerbaliserOutputKeepsTheInputAndCountsAsNormalised)
{
    quillo::testing::TempFolder temp;
    writeAssets(temp.path(), /*deletingVerbalizer=*/true);
    // The verbaliser succeeds but writes nothing. Using that result would erase the speaker's
    // words, so each segment keeps its own text, and the run still counts as a success.
    const auto result = ITNNormalizer::normalize("ab。cd", std::string("zh"), searchIn(temp.path()));
    EXPECT_EQ(result.status, ITNStatus::applied);
    EXPECT_EQ(result.text, "ab。cd");
    EXPECT_EQ(result.diagnostics->segmentNormalized, 2u);
}

// The loaded transducers outlive a single call, so these calls depend on their order: each one
// uses a different folder from the one before it.
TEST(ITNNormalizerTest, ReloadsWhenTheFilePairChangesAndRetriesAfterALoadFailure)
{
    quillo::testing::TempFolder identity;
    quillo::testing::TempFolder deleting;
    quillo::testing::TempFolder broken;
    writeAssets(identity.path());
    writeAssets(deleting.path(), true);
    std::filesystem::create_directories(broken.path());
    // Both files exist under the right names, so the asset search accepts the folder and the
    // failure comes from loading. That is why the status is "failed" and not missingAssets.
    writeText(broken / std::string(kITNTaggerFileName), "not a transducer");
    writeText(broken / std::string(kITNVerbalizerFileName), "not a transducer");

    EXPECT_EQ(ITNNormalizer::normalize("ab", std::string("zh"), searchIn(identity.path())).text, "ab { }");
    // If the first pair were still in use, the result would be "ab { }" again. The deleting
    // verbaliser leaves the input standing instead.
    EXPECT_EQ(ITNNormalizer::normalize("ab", std::string("zh"), searchIn(deleting.path())).text, "ab");
    // A load failure affects both segments alike, so the text comes back whole.
    const auto failed = ITNNormalizer::normalize("ab。cd", std::string("zh"), searchIn(broken.path()));
    EXPECT_EQ(failed.status, ITNStatus::failed);
    EXPECT_EQ(failed.text, "ab。cd");
    // After the failure the runtime is empty and loads again.
    EXPECT_EQ(ITNNormalizer::normalize("ab", std::string("zh"), searchIn(identity.path())).text, "ab { }");
}

} // namespace
