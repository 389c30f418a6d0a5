// Banner, health, status, onboarding, the model listing over dummy folders,
// audio devices and the actions.
#include <gtest/gtest.h>

#include <fstream>

#include "RouterHarness.h"
#include "quillo/control/BuiltinModelListing.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Doubles as the list of files makeCompleteModel creates. The order counts, because JSON arrays
// compare element by element and replies must name the missing files in this order.
const json kAllMissing = {"config.json", "model.safetensors", "tokenizer.json", "vocab.json", "merges.txt"};

// Creates the parent folders first, since ofstream does not, and the temporary stream closes the
// file at the end of its statement.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The files hold a single byte each, yet such a folder has to list as installed, so these tests
// rest on the presence of names and not on contents.
void makeCompleteModel(const fs::path &folder)
{
    for (const auto &name : kAllMissing)
        touch(folder / name.get<std::string>());
}

// Keeps the reply's order, so comparing the result also checks sorting.
std::vector<std::string> listedIds(const json &body)
{
    std::vector<std::string> ids;
    for (const auto &model : body["models"])
        ids.push_back(model["id"]);
    return ids;
}

TEST(StatusEndpoints, BannerAndHealthFollowTheStoredSettings)
{
    RouterHarness h;
    EXPECT_EQ(bodyOf(h.router.getBanner()), json::parse(R"({"service": "Quillo Control API", "version": "1.0"})"));
    EXPECT_EQ(bodyOf(h.router.getHealth()), json::parse(R"({"status": "ok", "port": 51888, "onboardingCompleted": false})"));

    EXPECT_EQ(h.router.completeOnboarding(), ControlResponse::ok());
    EXPECT_TRUE(h.settings.onboardingCompleted());
    EXPECT_EQ(bodyOf(h.router.getHealth())["onboardingCompleted"], true);
    EXPECT_EQ(h.router.resetOnboarding(), ControlResponse::ok());
    EXPECT_EQ(bodyOf(h.router.getHealth())["onboardingCompleted"], false);
}

// Walks down the order of choice: the selected transcription provider, else the first DashScope
// one, else the first transcription provider in the list, else "none" with an empty model.
TEST(StatusEndpoints, StatusNamesTheSelectedTranscriptionProviderAndItsModel)
{
    RouterHarness h;
    const auto status = [&] { return bodyOf(h.router.getStatus()); };

    h.providers.setProviders({});
    EXPECT_EQ(status(), json::parse(R"({"running": true, "provider": "none", "model": ""})"));

    const AIProviderConfig chat{Uuid::random(), "Chat", OpenAIChatProviderConfig("https://chat.example", "gpt")};
    const AIProviderConfig local{Uuid::random(), "Local", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
    const AIProviderConfig cloud{Uuid::random(), "Cloud", DashScopeRealtimeProviderConfig{"flash"}};
    const AIProviderConfig volc{Uuid::random(), "Volc", VolcengineRealtimeProviderConfig{}};
    // The cloud provider is held back here, as its presence would hide the fallback to list order.
    // Chat stands first to show that it is passed over.
    h.providers.setProviders({chat, local, volc});
    // No selection: no DashScope provider, so the first transcription provider.
    EXPECT_EQ(status(), json::parse(R"({"running": true, "provider": "Local", "model": "qwen3-asr-0.6b-4bit"})"));

    h.settings.setTranscribeProviderId(volc.id);
    EXPECT_EQ(status(), json::parse(R"({"running": true, "provider": "Volc", "model": "seed-streaming"})"));

    // An identifier that matches nothing falls to the first DashScope provider.
    h.providers.setProviders({chat, local, volc, cloud});
    // Cloud is last in the list and Local comes before it, so the reply shows that DashScope beats
    // list order.
    h.settings.setTranscribeProviderId(Uuid::random());
    EXPECT_EQ(status(), json::parse(R"({"running": true, "provider": "Cloud", "model": "flash"})"));

    // A chat provider is never a transcription provider.
    h.providers.setProviders({chat});
    // The id does match a provider here, but one of the wrong kind, and with no other left the
    // answer is "none".
    h.settings.setTranscribeProviderId(chat.id);
    EXPECT_EQ(status()["provider"], "none");
}

TEST(StatusEndpoints, OnboardingStateEmbedsPermissionsAndTheHotkeyWithoutThreshold)
{
    RouterHarness h;
    h.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    h.permissions.inputMonitoring = true;
    h.settings.setShowHUD(false);
    EXPECT_EQ(bodyOf(h.router.getOnboardingState()), json::parse(R"({
        "completed": false,
        "permissions": {"microphone": {"status": "authorized", "granted": true},
                        "accessibility": {"granted": false}, "inputMonitoring": {"granted": true}},
        "hotkey": {"kind": "modifier", "keyCode": 54, "flag": 1048576, "displayName": "Right ⌘", "modifier": "command"},
        "settings": {"showHUD": false}})"));
    // Reading the state must not bring up the accessibility prompt, even though that permission is
    // missing here.
    EXPECT_EQ(h.permissions.accessibilityPrompts, 0);
}

TEST(StatusEndpoints, ActionsThatDoNothingSayNotImplemented)
{
    RouterHarness h;
    h.writes.clear();
    const ControlResponse notImplemented{501, R"({"error": "Not implemented"})", "application/json"};
    EXPECT_EQ(h.router.testMic(), notImplemented);
    EXPECT_EQ(h.router.testTranscribe(std::string(R"({"audio": "x"})")), notImplemented);
    EXPECT_EQ(h.router.openKeyboardSettings(), ControlResponse::ok());
    EXPECT_TRUE(h.writes.empty());
}

// The default is marked by id, so while no default id is set both devices report false. The fake
// is changed between requests, and each reply has to follow it.
TEST(StatusEndpoints, AudioDevicesMarkTheDefaultInput)
{
    RouterHarness h;
    EXPECT_EQ(bodyOf(h.router.getAudioDevices()), json::parse(R"({"devices": []})"));

    h.devices.devices = {{"alsa_input.usb", "USB Mic"}, {"alsa_input.pci", "Built-in"}};
    EXPECT_EQ(bodyOf(h.router.getAudioDevices()), json::parse(R"({"devices": [
        {"id": "alsa_input.usb", "name": "USB Mic", "isDefault": false},
        {"id": "alsa_input.pci", "name": "Built-in", "isDefault": false}]})"));

    h.devices.defaultId = "alsa_input.pci";
    const auto devices = bodyOf(h.router.getAudioDevices())["devices"];
    EXPECT_EQ(devices[0]["isDefault"], false);
    EXPECT_EQ(devices[1]["isDefault"], true);
}

// An entry that is not installed still has a path: the models root joined with its identifier.
TEST(BuiltinModels, NoModelsFolderListsTheFourFixedIdentifiersAllMissing)
{
    RouterHarness h;
    const auto body = bodyOf(h.router.getBuiltinModels());
    EXPECT_EQ(listedIds(body), alwaysListedBuiltinModelIds());
    for (const auto &model : body["models"]) {
        EXPECT_EQ(model["installed"], false);
        EXPECT_EQ(model["missing"], kAllMissing);
        EXPECT_EQ(model["path"], (h.temp / "models" / model["id"].get<std::string>()).string());
    }
}

// The second folder shows the merge: "-qwen3--ASR-1.7b-8bit-mlx" splits at dashes, empty parts
// fall away, and the first four join into "qwen3-asr-1.7b-8bit", which is already listed. Folders
// and fixed names together therefore give six entries.
TEST(BuiltinModels, DummyFoldersAreNormalisedMergedAndSorted)
{
    RouterHarness h;
    const fs::path root = h.temp / "models";
    makeCompleteModel(root / "Qwen3-ASR-0.6b-4BIT");      // mixed case, sorts among the fixed ones
    fs::create_directories(root / "-qwen3--ASR-1.7b-8bit-mlx"); // five parts: merges with the fixed entry
    touch(root / "qwen3-asr-1.7b-6bit" / "config.json");  // partly installed
    fs::create_directories(root / " Custom Model ");      // any other name: trimmed and lower-cased
    touch(root / "qwen3-asr-9b-1bit");                    // a plain file is no model
    fs::create_directories(root / ".hidden-model");        // hidden entries are skipped

    const auto body = bodyOf(h.router.getBuiltinModels());
    EXPECT_EQ(listedIds(body), (std::vector<std::string>{"custom model", "qwen3-asr-0.6b-4bit", "qwen3-asr-0.6b-6bit",
                                                         "qwen3-asr-0.6b-8bit", "qwen3-asr-1.7b-6bit",
                                                         "qwen3-asr-1.7b-8bit"}));
    const auto &models = body["models"];
    // The mixed-case folder is found ignoring case, and it is complete.
    EXPECT_EQ(models[1]["installed"], true);
    EXPECT_EQ(models[1]["missing"], json::array());
    // The path keeps the folder's name as it is on disk, while the id is lower-cased.
    EXPECT_EQ(models[1]["path"], (root / "Qwen3-ASR-0.6b-4BIT").string());
    // Only config.json exists in this folder, so the other four are missing, still in the fixed
    // order.
    EXPECT_EQ(models[4]["missing"], json({"model.safetensors", "tokenizer.json", "vocab.json", "merges.txt"}));
    EXPECT_EQ(models[4]["installed"], false);
    // A name the resolver refuses as a folder still lists, with nothing found.
    EXPECT_EQ(models[0]["missing"], kAllMissing);
}

// A root that cannot be read as a folder must give the same identifiers as an absent one, with no
// error reaching the caller.
TEST(BuiltinModels, UnlistableRootAddsNothing)
{
    RouterHarness h;
    touch(h.temp / "models"); // the root is a plain file
    EXPECT_EQ(listedIds(bodyOf(h.router.getBuiltinModels())), alwaysListedBuiltinModelIds());
}

struct NormaliseCase {
    const char *name;
    const char *input;
    const char *id;
};

class BuiltinModelIdNormalisation : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(BuiltinModelIdNormalisation, Normalises)
{
    EXPECT_EQ(normalizeBuiltinModelId(GetParam().input), GetParam().id);
}

// A name that begins in canonical form after lower-casing keeps its tail:
// "Qwen3-ASR-1.7b-8bit-extra" retains "extra". "-Qwen3--Asr-0.6B-6bit-mlx" does not begin so; it
// is split at dashes and only the first four parts remain, which drops "mlx". Three parts are too
// few for that and are just lower-cased. Lower-casing has to go beyond ASCII, as "MÖDELL" becomes
// "mödell", and a blank name comes back without trimming.
INSTANTIATE_TEST_SUITE_P(
    Names, BuiltinModelIdNormalisation,
    ::testing::Values(NormaliseCase{"canonical_kept", "qwen3-asr-1.7b-8bit", "qwen3-asr-1.7b-8bit"},
                      NormaliseCase{"canonical_prefix_keeps_further_parts", "Qwen3-ASR-1.7b-8bit-extra",
                                    "qwen3-asr-1.7b-8bit-extra"},
                      NormaliseCase{"stray_dashes_and_fifth_part", "-Qwen3--Asr-0.6B-6bit-mlx", "qwen3-asr-0.6b-6bit"},
                      NormaliseCase{"three_parts_lowered_only", "Qwen3-ASR-1.7b", "qwen3-asr-1.7b"},
                      NormaliseCase{"other_family_lowered", "  Whisper-Large-V3-Turbo \n", "whisper-large-v3-turbo"},
                      NormaliseCase{"non_ascii_lowered", "MÖDELL", "mödell"},
                      NormaliseCase{"blank_stays_as_given", "  ", "  "}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
