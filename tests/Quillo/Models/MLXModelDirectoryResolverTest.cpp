/*
 * Checks how a model identifier is turned into a folder below a models root, which package files
 * that folder lacks, and how a missing tokenizer.json is borrowed from a related model through a
 * symbolic link. Each fixture test builds its own small tree in a temporary folder, calls the
 * resolver's static functions on it and looks at the returned path or the resulting files. The
 * functions build on one another: a refused identifier has no folder, so all its files count as
 * missing and the tokenizer repair leaves the disk alone. A last test covers the diagnostics of
 * the tensor backend.
 */
#include "quillo/models/MLXModelDirectoryResolver.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::models;
namespace fs = std::filesystem;

namespace {

using Resolver = MLXModelDirectoryResolver;

// Creates the parent folders as needed and overwrites a file that already exists, so tests can
// call it again to give a file a recognisable text.
void touch(const fs::path &path, const std::string &text = "x")
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Each file contains its own name. Leaving out the tokenizer only skips writing it; one that is
// already in the folder stays there.
void makePackage(const fs::path &folder, bool withTokenizer = true)
{
    for (const auto &name : Resolver::requiredFiles())
        if (withTokenizer || name != "tokenizer.json")
            touch(folder / name, name);
}

// Returns the text of the file that the link leads to, not the path stored in the link. On a
// regular file it simply reads that file.
std::string readLinkTarget(const fs::path &link)
{
    std::ifstream in(link);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ModelFolders : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    fs::path root() const { return temp.path(); }
};

} // namespace

TEST_F(ModelFolders, TrimmingSlashesAndPresetWordsGiveTheCleanFolder)
{
    fs::create_directories(root() / "qwen3-asr-0.6b-4bit");
    // White space and slashes at both ends are removed, and the preset word "turbo" stands for the
    // 4-bit model in either letter case.
    for (const char *id : {"qwen3-asr-0.6b-4bit", "  qwen3-asr-0.6b-4bit\n", "/qwen3-asr-0.6b-4bit/",
                           "//qwen3-asr-0.6b-4bit", "TURBO", " turbo\n"})
        EXPECT_EQ(Resolver::modelDirectory(id, root()), root() / "qwen3-asr-0.6b-4bit") << "[" << id << "]";
}

TEST_F(ModelFolders, LetterCaseFallbackOnlyThroughTheListing)
{
    // No folder yet: the identifier as written (case kept) is the expected path.
    EXPECT_EQ(Resolver::modelDirectory("QWEN3-ASR-0.6B-4BIT", root()), root() / "QWEN3-ASR-0.6B-4BIT");
    fs::create_directories(root() / "qwen3-asr-0.6b-4bit");
    // The same call as before the folder existed. Now the listing offers a name that differs only
    // in case, and the name on disk wins over the one that was asked for.
    EXPECT_EQ(Resolver::modelDirectory("QWEN3-ASR-0.6B-4BIT", root()), root() / "qwen3-asr-0.6b-4bit");
    // A mixed-case folder is found from the lower-case identifier, files match too.
    fs::create_directories(root() / "My-Model");
    touch(root() / "Some-File");
    EXPECT_EQ(Resolver::modelDirectory("my-model", root()), root() / "My-Model");
    EXPECT_EQ(Resolver::modelDirectory("some-file", root()), root() / "Some-File");
    // Hidden entries are never matched.
    fs::create_directories(root() / ".Hidden");
    // The result keeps the lower-case spelling that was asked for. A match through the listing
    // would have returned ".Hidden".
    EXPECT_EQ(Resolver::modelDirectory(".hidden", root()), root() / ".hidden");
    // A root that cannot be listed gives the expected path.
    EXPECT_EQ(Resolver::modelDirectory("My-Model", root() / "absent"), root() / "absent" / "My-Model");
}

TEST_F(ModelFolders, IdentifiersThatAreNotOneSafeComponentHaveNoFolder)
{
    fs::create_directories(root() / "models");
    // Gives "../outside" a real folder to reach, so a refusal cannot be mistaken for a path that
    // happens not to exist.
    touch(root() / "outside" / "config.json");
    // "/" and the blank strings are empty after trimming. A slash inside, as in "sub/dir", is not
    // trimmed and rules the name out, as do an inner space or line break, a backslash and a letter
    // outside ASCII.
    for (const char *id : {"..", ".", "", "   ", "/", "../outside", "a/../../outside", "sub/dir", "a b",
                           "qwen3\\x", "mod\xC3\xA9l", "x\ny"})
        EXPECT_EQ(Resolver::modelDirectory(id, root() / "models"), std::nullopt) << "[" << id << "]";
    EXPECT_EQ(Resolver::missingModelFiles("../outside", root() / "models"), Resolver::requiredFiles());
    Resolver::ensureTokenizerLinkedIfMissing("../outside", root() / "models");
    EXPECT_FALSE(fs::exists(root() / "outside" / "tokenizer.json"));
    EXPECT_TRUE(Resolver::isValidModelFolderName("qwen3-asr-0.6b-4bit"));
    // Dots are refused only when they are the whole name; as the start of a longer name they are
    // allowed.
    EXPECT_TRUE(Resolver::isValidModelFolderName("..a"));
}

TEST_F(ModelFolders, MissingFilesInOrder)
{
    EXPECT_EQ(Resolver::missingModelFiles(root() / "nothing"), Resolver::requiredFiles());
    touch(root() / "m" / "config.json");
    touch(root() / "m" / "model.safetensors");
    EXPECT_EQ(Resolver::missingModelFiles(root() / "m"),
              (std::vector<std::string>{"tokenizer.json", "vocab.json", "merges.txt"}));
    makePackage(root() / "m");
    EXPECT_TRUE(Resolver::missingModelFiles(root() / "m").empty());
    // This overload takes an identifier and a root, and goes through the same case-insensitive
    // lookup, so "M" finds the folder "m".
    EXPECT_TRUE(Resolver::missingModelFiles("M", root()).empty());
    // A dangling link still counts as present (presence only).
    fs::remove(root() / "m" / "vocab.json");
    fs::create_symlink(root() / "gone", root() / "m" / "vocab.json");
    EXPECT_TRUE(Resolver::missingModelFiles(root() / "m").empty());
}

TEST(TokenizerNames, SiblingsAndBaseKey)
{
    // The model's own name comes first in lower case, followed by the remaining names of the
    // series 4, 6 and 8 bit in that order. A suffix outside the series, such as fp16, yields no
    // siblings.
    EXPECT_EQ(Resolver::tokenizerFallbackCandidateNames("Qwen3-ASR-0.6B-8bit"),
              (std::vector<std::string>{"qwen3-asr-0.6b-8bit", "qwen3-asr-0.6b-4bit", "qwen3-asr-0.6b-6bit"}));
    EXPECT_EQ(Resolver::tokenizerFallbackCandidateNames("qwen3-asr-0.6b-4bit"),
              (std::vector<std::string>{"qwen3-asr-0.6b-4bit", "qwen3-asr-0.6b-6bit", "qwen3-asr-0.6b-8bit"}));
    EXPECT_EQ(Resolver::tokenizerFallbackCandidateNames("qwen3-asr-0.6b-fp16"),
              (std::vector<std::string>{"qwen3-asr-0.6b-fp16"}));
    // The key is the lower-case name without its precision suffix, and a name without such a
    // suffix stays whole. Models with equal keys can thus be recognised as relatives.
    EXPECT_EQ(Resolver::tokenizerBaseKey("QWEN3-ASR-1.7B-6BIT"), "qwen3-asr-1.7b");
    EXPECT_EQ(Resolver::tokenizerBaseKey("qwen3-asr-1.7b-fp32"), "qwen3-asr-1.7b");
    EXPECT_EQ(Resolver::tokenizerBaseKey("qwen3-asr-1.7b"), "qwen3-asr-1.7b");
}

TEST_F(ModelFolders, TokenizerRepairPrefersTheQuantisationSiblingsInOrder)
{
    makePackage(root() / "qwen3-asr-0.6b-8bit", false);
    makePackage(root() / "qwen3-asr-0.6b-6bit");
    Resolver::ensureTokenizerLinkedIfMissing("qwen3-asr-0.6b-8bit", root());
    const auto link = root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readLinkTarget(link), "tokenizer.json"); // the 6-bit sibling's text
    // Resolving both sides proves that the link leads to the sibling's file and that no copy was
    // made.
    EXPECT_EQ(fs::canonical(link), fs::canonical(root() / "qwen3-asr-0.6b-6bit" / "tokenizer.json"));
    EXPECT_TRUE(Resolver::missingModelFiles(root() / "qwen3-asr-0.6b-8bit").empty());

    // With a 4-bit sibling as well, a fresh repair picks the 4-bit one first.
    fs::remove(link);
    makePackage(root() / "qwen3-asr-0.6b-4bit");
    // The 6-bit and 4-bit packages would otherwise hold the same tokenizer text, and the check
    // below could not tell which one was linked.
    touch(root() / "qwen3-asr-0.6b-4bit" / "tokenizer.json", "four");
    Resolver::ensureTokenizerLinkedIfMissing("qwen3-asr-0.6b-8bit", root());
    EXPECT_EQ(readLinkTarget(link), "four");
}

TEST_F(ModelFolders, TokenizerRepairNeverReplacesAnExistingEntry)
{
    makePackage(root() / "qwen3-asr-0.6b-4bit");
    makePackage(root() / "qwen3-asr-0.6b-8bit", false);
    touch(root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json", "own");
    Resolver::ensureTokenizerLinkedIfMissing("qwen3-asr-0.6b-8bit", root());
    EXPECT_FALSE(fs::is_symlink(root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json"));
    EXPECT_EQ(readLinkTarget(root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json"), "own");

    // A dangling link stays as it is.
    fs::remove(root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json");
    fs::create_symlink("nowhere.json", root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json");
    Resolver::ensureTokenizerLinkedIfMissing("qwen3-asr-0.6b-8bit", root());
    // Reads the path stored in the link, which works although its target does not exist. The
    // repair has to look at the entry itself, because a check that follows links would take this
    // one for missing.
    EXPECT_EQ(fs::read_symlink(root() / "qwen3-asr-0.6b-8bit" / "tokenizer.json"), "nowhere.json");
}

TEST_F(ModelFolders, TokenizerRepairFallsBackToTheBaseNameScan)
{
    makePackage(root() / "qwen3-asr-0.6b-fp16", false);
    // Three neighbours, of which one can help: the first has a tokenizer but an unrelated name,
    // the second a related name but no tokenizer. The third has both, and its capital letters must
    // not matter.
    touch(root() / "unrelated" / "tokenizer.json", "wrong");
    fs::create_directories(root() / "qwen3-asr-0.6b-no-tokenizer");
    touch(root() / "Qwen3-ASR-0.6B-bf16" / "tokenizer.json", "bf16");
    Resolver::ensureTokenizerLinkedIfMissing("qwen3-asr-0.6b-fp16", root());
    EXPECT_EQ(readLinkTarget(root() / "qwen3-asr-0.6b-fp16" / "tokenizer.json"), "bf16");

    // Nothing to lend: no link, and the file is still reported missing.
    makePackage(root() / "lonely-model-4bit", false);
    // Other folders in this root do hold a tokenizer, but none of them shares the base name, so
    // nothing is borrowed.
    Resolver::ensureTokenizerLinkedIfMissing("lonely-model-4bit", root());
    EXPECT_EQ(Resolver::missingModelFiles(root() / "lonely-model-4bit"), std::vector<std::string>{"tokenizer.json"});
}

TEST(TensorBackend, ReportedPresentWithoutAShaderLibrary)
{
    EXPECT_TRUE(MLXMetalLibraryLocator::locate().has_value());
    const std::string text = MLXMetalLibraryLocator::diagnosticsString();
    // Only the beginning and the end of the text are fixed, since the path of the test program
    // differs between machines. The slash requires that path to be absolute.
    EXPECT_TRUE(text.starts_with("Tensor backend library diagnostics:\n  Executable: /")) << text;
    EXPECT_TRUE(text.ends_with("  Tensor backend: CPU (no GPU shader library needed)")) << text;
}
