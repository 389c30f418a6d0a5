/*
 * Checks how makeSnapshot turns a provider configuration, a set of device checks and a token
 * lookup into the start-up snapshot. The device checks are mostly closures from RecordingDeps that
 * log their calls, so a test can compare the order of the checks (probe, link, library, files) as
 * well as the verdict. Tokens come from an in-memory map. The last fixture uses the live
 * dependencies instead, over real folders, with XDG_DATA_HOME pointed at a temporary folder for
 * the length of a test.
 */
#include "quillo/startup/StartupProviderSnapshotBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/testing/TempFolder.h"

namespace {

using namespace quillo;
using namespace quillo::startup;
using app::MLXCompatibilityStatus;
using Builder = StartupProviderSnapshotBuilder;

// The result of parse is dereferenced without a check, so the text has to stay a well-formed UUID.
const Uuid kId = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const MLXCompatibilityStatus kCompatible = MLXCompatibilityStatus::Compatible{};
const MLXCompatibilityStatus kNoMetal = MLXCompatibilityStatus::NoMetal{};

class MapTokens final : public CloudTokenLookup {
public:
    // The transparent comparator std::less<> lets get() look up a string_view directly; with the
    // default comparator find() would need a std::string.
    std::map<std::string, std::string, std::less<>> tokens;
    std::optional<std::string> get(std::string_view key) const override
    {
        const auto it = tokens.find(key);
        if (it == tokens.end())
            return std::nullopt;
        return it->second;
    }
};

// Dependencies that record each call and answer as told.
struct RecordingDeps {
    // The defaults describe a device on which every check succeeds, so a test only sets the answer
    // it wants to see fail.
    MLXCompatibilityStatus status = kCompatible;
    bool metalLibrary = true;
    bool modelFiles = true;
    std::vector<std::string> calls;

    // The closures capture this, so the RecordingDeps object must outlive the dependencies made
    // from it. They read the answers when called, not when made.
    Builder::Dependencies make()
    {
        return {
            .mlxCompatibility = [this] {
                calls.push_back("probe");
                return status;
            },
            .ensureTokenizerLinked = [this](const std::string &id) { calls.push_back("link " + id); },
            .hasMetalLibrary = [this] {
                calls.push_back("library");
                return metalLibrary;
            },
            .hasModelFiles = [this](const std::string &id) {
                calls.push_back("files " + id);
                return modelFiles;
            },
        };
    }
};

// A test that compares recorded calls can pass a short model name: builtin("m") makes the link
// entry read "link m".
AIProviderConfig builtin(std::string model = "qwen3-asr-0.6b-4bit")
{
    return {kId, "On device", BuiltinProviderConfig{std::move(model)}};
}

AIProviderConfig dashscope()
{
    return {kId, "DashScope", DashScopeRealtimeProviderConfig{"paraformer-realtime-v2"}};
}

// With an incompatible probe the snapshot is not ready, yet it does not ask for setup either. The
// identifiers are still filled in from the configuration.
TEST(StartupProviderSnapshotBuilderTest, BuiltinWithoutBackendChecksNoLinkOrFiles)
{
    RecordingDeps deps;
    deps.status = kNoMetal;
    MapTokens tokens;
    const auto snapshot = Builder::makeSnapshot(builtin(), deps.make(), tokens);
    EXPECT_TRUE(snapshot.isBuiltin);
    EXPECT_EQ(snapshot.mlxCompatibility, kNoMetal);
    EXPECT_FALSE(snapshot.builtinReady);
    EXPECT_FALSE(snapshot.requiresSetup);
    EXPECT_EQ(snapshot.id, kId);
    EXPECT_EQ(snapshot.modelId, "qwen3-asr-0.6b-4bit");
    // The whole list is compared, so a link, library or file check after the failed probe would
    // fail here, even if the verdict stayed the same.
    EXPECT_EQ(deps.calls, (std::vector<std::string>{"probe"}));
}

// The on-device rows: which checks run, in order, and the verdict.
struct BuiltinCase {
    const char *name;
    bool metalLibrary;
    bool modelFiles;
    bool ready;
    std::vector<std::string> calls;
};

class StartupProviderSnapshotBuiltinTest : public ::testing::TestWithParam<BuiltinCase> {};

// The probe keeps its compatible default in these rows, so the verdict depends only on the library
// and the files. Comparing the full call list checks both the order and the point where the checks
// stop.
TEST_P(StartupProviderSnapshotBuiltinTest, ChecksRunInOrderAndOnlyAsFarAsNeeded)
{
    const auto &c = GetParam();
    RecordingDeps deps;
    deps.metalLibrary = c.metalLibrary;
    deps.modelFiles = c.modelFiles;
    MapTokens tokens;
    const auto snapshot = Builder::makeSnapshot(builtin("m"), deps.make(), tokens);
    EXPECT_EQ(snapshot.builtinReady, c.ready);
    EXPECT_TRUE(snapshot.mlxCompatibility.isCompatible());
    EXPECT_EQ(deps.calls, c.calls);
}

// In the second row the model files are present, but the missing library already settles the
// verdict, so "files m" is absent from the expected calls. In the third row the library is found
// and the file check itself gives the refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupProviderSnapshotBuiltinTest,
    ::testing::Values(BuiltinCase{"all_present_is_ready", true, true, true, {"probe", "link m", "library", "files m"}},
                      BuiltinCase{"no_library_skips_the_files", false, true, false, {"probe", "link m", "library"}},
                      BuiltinCase{"missing_files", true, false, false, {"probe", "link m", "library", "files m"}}),
    [](const auto &row) { return std::string(row.param.name); });

// The device is set to kNoMetal on purpose: if the builder did probe it, the snapshot would carry
// that status. A cloud provider instead gets the neutral values, compatible and ready, and the
// call list stays empty.
TEST(StartupProviderSnapshotBuilderTest, CloudProviderNeverAsksTheDevice)
{
    RecordingDeps deps;
    deps.status = kNoMetal;
    MapTokens tokens;
    tokens.tokens["dashscope"] = "sk-live";
    const auto snapshot = Builder::makeSnapshot(dashscope(), deps.make(), tokens);
    EXPECT_FALSE(snapshot.isBuiltin);
    EXPECT_TRUE(snapshot.hasUsableCloudToken);
    EXPECT_FALSE(snapshot.requiresSetup);
    EXPECT_TRUE(snapshot.builtinReady);
    EXPECT_EQ(snapshot.mlxCompatibility, kCompatible);
    EXPECT_EQ(snapshot.modelId, "paraformer-realtime-v2");
    EXPECT_TRUE(deps.calls.empty());
}

// The cloud-token rows, over each provider kind.
struct TokenCase {
    const char *name;
    AIProviderConfig provider;
    std::optional<std::string> cachedToken; // under the kind's own key
    bool usableToken;
    bool requiresSetup;
    std::string modelId;
};

class StartupProviderSnapshotTokenTest : public ::testing::TestWithParam<TokenCase> {};

// The device checks keep their succeeding defaults here, so the rows differ only in provider and
// token.
TEST_P(StartupProviderSnapshotTokenTest, TokenAndSetup)
{
    const auto &c = GetParam();
    MapTokens tokens;
    // A token is stored only when the kind has a token key and the row gives a token; otherwise
    // the map stays empty, which is the "nothing cached" case.
    if (const auto key = c.provider.kind.cloudTokenKey(); key && c.cachedToken)
        tokens.tokens[*key] = *c.cachedToken;
    RecordingDeps deps;
    const auto snapshot = Builder::makeSnapshot(c.provider, deps.make(), tokens);
    EXPECT_EQ(snapshot.hasUsableCloudToken, c.usableToken);
    EXPECT_EQ(snapshot.requiresSetup, c.requiresSetup);
    EXPECT_EQ(snapshot.modelId, c.modelId);
}

// A token counts as usable when something other than white space is left: "  \t " and line ends
// alone fail, while " sk-1 \n" passes. An unusable token does not set requiresSetup in these rows.
// The built-in provider reports a usable token with nothing cached, and the Volcengine row gets
// its model name although its configuration gives none.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupProviderSnapshotTokenTest,
    ::testing::Values(
        TokenCase{"token_of_spaces_is_unusable", dashscope(), std::string("  \t "), false, false,
                  "paraformer-realtime-v2"},
        TokenCase{"token_of_line_ends_is_unusable", dashscope(), std::string("\n\r\n"), false, false,
                  "paraformer-realtime-v2"},
        TokenCase{"padded_token_is_usable", dashscope(), std::string(" sk-1 \n"), true, false,
                  "paraformer-realtime-v2"},
        TokenCase{"no_token", dashscope(), std::nullopt, false, false, "paraformer-realtime-v2"},
        TokenCase{"volcengine_runs_seed_streaming", {kId, "Volcengine", VolcengineRealtimeProviderConfig{}},
                  std::string("tok"), true, false, "seed-streaming"},
        TokenCase{"openai_realtime_model", {kId, "OpenAI", OpenAIRealtimeProviderConfig{"wss://x", "gpt-rt"}},
                  std::nullopt, false, false, "gpt-rt"},
        TokenCase{"chat_completion_model",
                  {kId, "Chat", ChatCompletionASRProviderConfig{"https://x", "audio-model", false}}, std::string("t"),
                  true, false, "audio-model"},
        TokenCase{"builtin_needs_no_token", builtin("qwen3-asr-1.7b-8bit"), std::nullopt, true, false,
                  "qwen3-asr-1.7b-8bit"}),
    [](const auto &row) { return std::string(row.param.name); });

// The live dependencies over a model folder under a temporary data folder.
class StartupProviderSnapshotLiveTest : public ::testing::Test {
protected:
    // The variable must be changed before modelsRootDirectory() is asked, so that m_root lies
    // under the temporary folder and not in the user's own data.
    void SetUp() override
    {
        if (const char *old = std::getenv("XDG_DATA_HOME"))
            m_previous = old;
        ::setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
        m_root = models::MLXModelDirectoryResolver::modelsRootDirectory();
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so later tests would see the change. A
        // variable that was not set before is removed again rather than set to an empty text.
        if (m_previous)
            ::setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // Writes a small placeholder for each required file. Taking the names from the resolver keeps
    // the package complete when that list changes; withTokenizer leaves out just tokenizer.json.
    void writePackage(const std::string &id, bool withTokenizer)
    {
        std::filesystem::create_directories(m_root / id);
        for (const auto &name : models::MLXModelDirectoryResolver::requiredFiles()) {
            if (name == "tokenizer.json" && !withTokenizer)
                continue;
            std::ofstream(m_root / id / name) << "{}";
        }
    }

    quillo::testing::TempFolder m_home;
    std::filesystem::path m_root;
    // Stays empty when XDG_DATA_HOME was not set before the test, which tells TearDown to unset
    // it.
    std::optional<std::string> m_previous;
};

TEST_F(StartupProviderSnapshotLiveTest, TokenizerLinkCompletesThePackageBeforeTheFileCheck)
{
    // The 4-bit package lacks its tokenizer; the 8-bit sibling has one.
    writePackage("qwen3-asr-0.6b-4bit", false);
    writePackage("qwen3-asr-0.6b-8bit", true);
    MapTokens tokens;
    // Only the compatibility probe is supplied by the test; the link, library and file checks are
    // the live ones.
    const auto deps = Builder::Dependencies::live([] { return kCompatible; });
    const auto snapshot = Builder::makeSnapshot(builtin("qwen3-asr-0.6b-4bit"), deps, tokens);
    // The 4-bit folder was written without this file, so its presence now shows that makeSnapshot
    // ran the link step and that it drew on the 8-bit sibling.
    EXPECT_TRUE(std::filesystem::exists(m_root / "qwen3-asr-0.6b-4bit" / "tokenizer.json"));
    // The tensor backend is found exactly when it is built into this program.
    EXPECT_EQ(snapshot.builtinReady, models::MLXMetalLibraryLocator::locate().has_value());
}

// No package is written, so m_root holds no model files and the verdict is false whether or not
// the library is found.
TEST_F(StartupProviderSnapshotLiveTest, MissingPackageIsNotReady)
{
    MapTokens tokens;
    const auto deps = Builder::Dependencies::live([] { return kCompatible; });
    EXPECT_FALSE(Builder::makeSnapshot(builtin("qwen3-asr-0.6b-4bit"), deps, tokens).builtinReady);
    // An identifier that names no folder has every file missing.
    EXPECT_FALSE(Builder::makeSnapshot(builtin("../escape"), deps, tokens).builtinReady);
}

} // namespace
