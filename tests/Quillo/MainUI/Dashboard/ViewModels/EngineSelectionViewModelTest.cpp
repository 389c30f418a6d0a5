/*
 * Drives the engine selection view model through real settings and provider stores, a temporary
 * models folder, a scripted installer and switches that stay open until a test ends them. A test
 * builds a Harness with a provider list and a selected id, prepares disk state and compatibility,
 * then calls make(), whose constructor call already hydrates from that state. Taps and downloads
 * then go in through the view model, and results are read back from its getters, the stores, the
 * installer's recorded calls and the recorded switches. Work posted to the main thread shows up
 * after async::drainEvents(), so checks that expect nothing to happen drain first. Phase tests run
 * once without a source and once with a fake one, and the last test releases the view model while
 * work is pending.
 */
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <coroutine>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "HeldModelInstaller.h"
#include "HeldSwitches.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/diagnostics/DiagnosticsReport.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::mainui::dashboard::viewmodels;
using namespace quillo::settings;
using domain::transcribe::EngineType;
using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;
using Status = app::MLXCompatibilityStatus;
using State = ModelDownloadState;
using ViewModel = EngineSelectionViewModel;

namespace {

// The id and name of this fixture stay fixed while its model id is rewritten when a variant is
// activated. Comparing a stored provider with B as a whole therefore shows that no variant was
// written to it.
const AIProviderConfig B{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "My device model",
                         BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig D{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "My Lirant",
                         DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "My Ondrix",
                         VolcengineRealtimeProviderConfig{}};
const AIProviderConfig O{*Uuid::parse("00000000-0000-4000-8000-00000000000A"), "Custom realtime",
                         OpenAIRealtimeProviderConfig{"wss://rt.example", "gpt-rt"}};
const AIProviderConfig C{*Uuid::parse("00000000-0000-4000-8000-00000000000C"), "Chat ASR",
                         ChatCompletionASRProviderConfig{"https://asr.example", "asr", false}};
// No provider list in these tests contains this id, so a stored reference to it stands for a
// provider that has since been removed.
const Uuid kDeleted = *Uuid::parse("00000000-0000-4000-8000-0000000000FF");

const Status kCompatible{Status::Compatible{}};
const Status kNoBackend{Status::NoMetal{}};
// The shift gives 4 GiB, 4294967296 bytes. The ull suffix matters because the same shift on a
// 32-bit int would overflow.
const Status kLowMemory{Status::InsufficientMemory{4ull << 30, Status::kRequiredMemory}};

// Turns a variant into the id that names its folder on disk and is stored in the provider config.
// install() and builtinWith() both go through here, so the folder a test fills and the config it
// expects agree.
std::string modelIdOf(ModelVariant variant)
{
    return models::BuiltinModelCatalog::resolvePresetOrModelId(quillo::models::rawValue(variant));
}

// Keeps B's id and name and replaces just the model, which makes it the expected value after a
// variant has been activated on the on-device provider.
AIProviderConfig builtinWith(ModelVariant variant)
{
    return {B.id, B.name, BuiltinProviderConfig{modelIdOf(variant)}};
}

using FakeInstaller = quillo::testing::HeldModelInstaller;

// Held-open switches; ending one also lets the view model see the outcome.
struct Switches : quillo::testing::HeldSwitches {
    // Tests assert right after end(), for example that isModelSwitching() is false again. Without
    // the drain those checks could run before the outcome has reached the view model.
    void end(std::size_t index, async::AsyncResult<void> outcome)
    {
        HeldSwitches::end(index, std::move(outcome));
        async::drainEvents();
    }
};

// Real stores over in-memory defaults, a models folder on disk, a scripted
// installer and held-open switches.
struct Harness {
    async::ManualClock installerClock; // first in, last out: pending waits end after the view model
    quillo::testing::TempFolder models;
    // The stores below take references to this object, so it has to be declared before them to be
    // built first and destroyed last.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // This store's own compatibility check is fixed at kCompatible. The compatibility field
    // further down goes to the view model alone, so a test that changes it does not alter what the
    // store is told.
    ProviderStore providers{*defaults, [] { return kCompatible; }, nullptr};
    // Held by pointer because it is created in the constructor body, after the provider list has
    // been stored.
    std::unique_ptr<SettingsStore> settings;
    // Not owned: make() hands the installer to the view model's dependencies and keeps this plain
    // pointer for scripting. It is null before make() and must not be used once vm has been
    // released.
    FakeInstaller *installer = nullptr;
    Switches switches;
    Status compatibility = kCompatible;
    std::unique_ptr<ViewModel> vm;

    // The selected id is stored as given, even if it is empty or names no provider in the list.
    // Hydration tests rely on this to start from a stale selection.
    Harness(std::vector<AIProviderConfig> list, std::optional<Uuid> selected)
    {
        providers.setProviders(std::move(list));
        settings = std::make_unique<SettingsStore>(*defaults, providers);
        settings->setTranscribeProviderId(selected);
    }

    // Releasing the view model by hand, before the members go, leaves a moment in which the event
    // queue can run while the stores, switches and clock are all still alive. Relying on member
    // destruction alone would leave no place for that drain.
    ~Harness()
    {
        vm.reset();
        async::drainEvents(); // cancelled downloads end now, while their clock still exists
    }

    // Overwrites the installer, switch operation, compatibility check and models folder in the
    // given dependencies and leaves the rest, such as a phase source, as the caller set them. Call
    // install() and set compatibility beforehand if hydration should see them, because the view
    // model reads them while it is being constructed.
    ViewModel &make(ViewModel::Dependencies dependencies = {})
    {
        auto fake = std::make_unique<FakeInstaller>(installerClock);
        installer = fake.get();
        dependencies.builtinModelInstaller = std::move(fake);
        dependencies.switchToSelectedProvider = switches.operation();
        // Reads the field at call time through the captured harness, so the harness has to outlive
        // the view model. The destructor's explicit reset keeps to that.
        dependencies.compatibility = [this] { return compatibility; };
        dependencies.modelsRoot = models.path();
        vm = std::make_unique<ViewModel>(*settings, providers, std::move(dependencies));
        return *vm;
    }

    // Gives every required file one byte of content, which is enough for the variant to count as
    // installed. The view model is not told, so a package added after make() shows up when
    // something refreshes the cards.
    void install(ModelVariant variant)
    {
        const auto folder = models.path() / modelIdOf(variant);
        std::filesystem::create_directories(folder);
        for (const auto &name : models::MLXModelDirectoryResolver::requiredFiles())
            std::ofstream(folder / name) << "x";
    }

    // Needs make() to have run, since it reads through vm. stored() below likewise dereferences
    // the lookup unchecked and must be given an id that is in the provider list.
    State state(ModelVariant variant) const { return vm->modelStates().at(variant); }
    AIProviderConfig stored(const Uuid &id) const { return *providers.provider(id); }
};

// Domain, code and kind are fixed and the text varies, because the text is what ends up in the
// failed card or the failed phase.
async::Error switchFailure(std::string text)
{
    return async::Error{"test", 1, async::ErrorKind::Unavailable, std::move(text)};
}

} // namespace

// --- hydration ----------------------------------------------------------------

TEST(EngineSelectionHydration, RestoresTheSelectionFromTheStores)
{
    struct Row {
        const char *name;
        std::vector<AIProviderConfig> providers;
        std::optional<Uuid> selected;
        Status status;
        std::vector<ModelVariant> installed;
        EngineType engine;
        std::optional<Uuid> transcribeProviderId;
        // Applies to rows that end on a cloud engine. For on-device rows the check below expects
        // the planted kDeleted id instead, whatever this column says.
        std::optional<Uuid> lastCloud;
        std::string label;
        std::optional<EngineType> expanded;
        ModelVariant activeModel;
        const char *downloads; // preset started, or ""
    };
    // In the second row kDeleted matches none of B, D and V, so the engine becomes DashScope and
    // D's id is written both as the selection and as the last cloud choice. The expanded engine
    // can differ from the selected one: the first row selects Volcengine yet expands dashscope,
    // and volcengine is expected there just for the list that has V without D.
    const Row rows[] = {
        {"cloud selection keeps its provider and names it", {B, D, V}, V.id, kCompatible, {},
         EngineType::volcengine, V.id, V.id, "My Ondrix", EngineType::dashscope, ModelVariant::turbo, ""},
        {"a deleted selection moves to DashScope and is persisted", {B, D, V}, kDeleted, kCompatible, {},
         EngineType::dashscope, D.id, D.id, "My Lirant", EngineType::dashscope, ModelVariant::turbo, ""},
        {"on-device selection activates its installed variant", {builtinWith(ModelVariant::quality), D}, B.id,
         kCompatible, {ModelVariant::fast, ModelVariant::quality}, EngineType::mlx, B.id, std::nullopt,
         "My device model", EngineType::dashscope, ModelVariant::quality, ""},
        {"on-device selection with nothing installed starts turbo's download", {B, D}, B.id, kCompatible, {},
         EngineType::mlx, B.id, std::nullopt, "My device model", EngineType::dashscope, ModelVariant::turbo, "turbo"},
        {"an incompatible machine falls back and expands the fallback card", {B, V}, B.id, kNoBackend, {},
         EngineType::volcengine, V.id, V.id, "My Ondrix", EngineType::volcengine, ModelVariant::turbo, ""},
        {"nothing configured shows the fallback label", {}, std::nullopt, kCompatible, {}, EngineType::dashscope,
         std::nullopt, std::nullopt, "Lirant", EngineType::dashscope, ModelVariant::turbo, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(row.providers, row.selected);
        h.settings->setLastCloudTranscribeProviderId(kDeleted); // must be replaced or cleared for cloud engines
        // Has to be set before make(), because hydration decides about the fallback during
        // construction.
        h.compatibility = row.status;
        for (const ModelVariant v : row.installed)
            h.install(v);
        auto &vm = h.make();
        async::drainEvents();

        EXPECT_EQ(vm.selectedEngine(), row.engine);
        EXPECT_EQ(h.settings->transcribeProviderId(), row.transcribeProviderId);
        // Hydrating to the on-device engine leaves the last cloud choice untouched, even when its
        // provider no longer exists. Cloud engines overwrite it, or clear it when no provider is
        // configured.
        EXPECT_EQ(h.settings->lastCloudTranscribeProviderId(),
                  row.engine == EngineType::mlx ? std::optional<Uuid>(kDeleted) : row.lastCloud);
        EXPECT_EQ(vm.currentEngine(), row.label);
        EXPECT_EQ(vm.engineExpanded(), row.expanded);
        EXPECT_EQ(vm.activeModel(), row.activeModel);
        for (const ModelVariant v : quillo::models::kAllModelVariants) {
            const bool installed = std::find(row.installed.begin(), row.installed.end(), v) != row.installed.end();
            // A running download takes precedence over what is on disk. In the fourth row turbo is
            // expected as downloading(0) and the other variants as available; in the third, fast
            // and quality are installed and nothing downloads.
            const bool downloading = quillo::models::rawValue(v) == row.downloads;
            EXPECT_EQ(h.state(v), downloading ? State::downloading(0) : installed ? State::installed() : State::available())
                << quillo::models::rawValue(v);
        }
        ASSERT_EQ(h.installer->calls.size(), std::string_view(row.downloads).empty() ? 0u : 1u);
        if (!h.installer->calls.empty()) {
            EXPECT_EQ(h.installer->calls[0]->preset.id, row.downloads);
        }
        EXPECT_TRUE(h.switches.started.empty()) << "hydration never switches";
    }
}

// --- engine taps --------------------------------------------------------------

TEST(EngineSelectionTaps, OnDeviceCardOnAnIncompatibleMachineOnlyExpandsAndCollapses)
{
    Harness h({B, D, V}, D.id);
    h.compatibility = kLowMemory;
    auto &vm = h.make();
    // The first argument is the engine asked for and the second names the card. The third is true
    // for a tap on the card itself and false for a tap on a row inside it.
    vm.applyEngineSelection(EngineType::dashscope, EngineType::dashscope, true); // collapse the cloud card first
    ASSERT_EQ(vm.engineExpanded(), std::nullopt);
    // Emptied here so that the check at the end can show that expanding and collapsing the
    // on-device card writes no cloud choice.
    h.settings->setLastCloudTranscribeProviderId(std::nullopt);

    vm.applyEngineSelection(EngineType::mlx, EngineType::mlx, true);
    EXPECT_EQ(vm.engineExpanded(), EngineType::mlx);
    vm.applyEngineSelection(EngineType::mlx, EngineType::mlx, true);
    EXPECT_EQ(vm.engineExpanded(), std::nullopt);

    // Runs anything the taps may have posted. Without it the empty switch and installer lists
    // below would prove little.
    async::drainEvents();
    EXPECT_EQ(vm.selectedEngine(), EngineType::dashscope);
    EXPECT_EQ(h.settings->transcribeProviderId(), D.id);
    EXPECT_EQ(h.settings->lastCloudTranscribeProviderId(), std::nullopt);
    EXPECT_TRUE(h.switches.started.empty());
    EXPECT_TRUE(h.installer->calls.empty());
    EXPECT_EQ(vm.mlxCompatibility(), kLowMemory);
}

TEST(EngineSelectionTaps, WhileASwitchRunsTapsOnlyToggleTheCard)
{
    Harness h({B, D, V}, D.id);
    auto &vm = h.make();
    vm.applyEngineSelection(EngineType::volcengine, EngineType::dashscope, false); // starts a switch
    async::drainEvents();
    ASSERT_EQ(h.switches.started.size(), 1u);
    ASSERT_TRUE(vm.isModelSwitching());
    ASSERT_EQ(vm.engineExpanded(), EngineType::dashscope);

    vm.applyEngineSelection(EngineType::dashscope, EngineType::dashscope, true);
    EXPECT_EQ(vm.engineExpanded(), std::nullopt);
    vm.applyEngineSelection(EngineType::dashscope, EngineType::dashscope, false); // a row tap toggles too
    EXPECT_EQ(vm.engineExpanded(), EngineType::dashscope);
    async::drainEvents();
    // DashScope was tapped twice during the switch, yet the selection and the stored id remain
    // those of the first tap and no second switch was started.
    EXPECT_EQ(vm.selectedEngine(), EngineType::volcengine);
    EXPECT_EQ(h.settings->transcribeProviderId(), V.id);
    EXPECT_EQ(h.switches.started.size(), 1u);

    // An empty AsyncResult<void> holds success; failures are passed as tl::unexpected elsewhere.
    h.switches.end(0, {});
    EXPECT_FALSE(vm.isModelSwitching());
}

TEST(EngineSelectionTaps, CloudRowSelectsTheEngineKeepsTheCardOpenAndStopsDownloads)
{
    Harness h({B, D, V}, B.id);
    auto &vm = h.make(); // nothing installed: hydration starts turbo's download
    ASSERT_EQ(h.installer->calls.size(), 1u);
    ASSERT_EQ(h.state(ModelVariant::turbo), State::downloading(0));
    ASSERT_EQ(vm.engineExpanded(), EngineType::dashscope);
    h.install(ModelVariant::fast); // appears on disk meanwhile: the refresh shows it

    // The checks up to the drain hold as soon as the call returns: the selection, both stored ids,
    // the label, the cancellation and the cards are updated inside it. Turbo goes back to
    // available because it has no files on disk, even though its download has not yet reported its
    // end.
    vm.applyEngineSelection(EngineType::volcengine, EngineType::dashscope, false);
    EXPECT_EQ(vm.engineExpanded(), EngineType::dashscope);
    EXPECT_EQ(vm.selectedEngine(), EngineType::volcengine);
    EXPECT_EQ(h.settings->transcribeProviderId(), V.id);
    EXPECT_EQ(h.settings->lastCloudTranscribeProviderId(), V.id);
    EXPECT_EQ(vm.currentEngine(), "My Ondrix");
    EXPECT_TRUE(h.installer->calls[0]->cancel.isCancelled());
    EXPECT_EQ(h.state(ModelVariant::turbo), State::available());
    EXPECT_EQ(h.state(ModelVariant::fast), State::installed());
    async::drainEvents();
    EXPECT_EQ(h.switches.started.size(), 1u);
}

TEST(EngineSelectionTaps, CloudEngineWithoutAProviderChangesOnlyTheExpansion)
{
    Harness h({B, D}, D.id);
    auto &vm = h.make();
    // Counting signals is stricter than comparing the final engine, as it would also catch a
    // selection that changed and was then put back.
    QSignalSpy selected(&vm, &ViewModel::selectedEngineChanged);
    vm.applyEngineSelection(EngineType::volcengine, EngineType::dashscope, true);
    EXPECT_EQ(vm.engineExpanded(), std::nullopt);
    async::drainEvents();
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(h.settings->transcribeProviderId(), D.id);
    EXPECT_TRUE(h.switches.started.empty());
}

TEST(EngineSelectionTaps, OnDeviceCardWithNothingInstalledDownloadsTurboWithoutSwitching)
{
    Harness h({B, D, V}, D.id);
    auto &vm = h.make();
    // Selecting the on-device engine stores B's id at once, but with no package on disk there is
    // no model to load yet. The tap therefore starts turbo's download and leaves the switch out.
    vm.applyEngineSelection(EngineType::mlx, EngineType::mlx, true);
    async::drainEvents();
    EXPECT_EQ(vm.engineExpanded(), EngineType::mlx);
    EXPECT_EQ(vm.selectedEngine(), EngineType::mlx);
    EXPECT_EQ(vm.activeModel(), ModelVariant::turbo);
    EXPECT_EQ(vm.currentEngine(), "My device model");
    EXPECT_EQ(h.settings->transcribeProviderId(), B.id);
    EXPECT_EQ(h.settings->lastCloudTranscribeProviderId(), D.id) << "the cloud choice is kept for the cloud card";
    ASSERT_EQ(h.installer->calls.size(), 1u);
    EXPECT_EQ(h.installer->calls[0]->preset.id, "turbo");
    EXPECT_TRUE(h.switches.started.empty());
}

TEST(EngineSelectionTaps, OnDeviceCardWithAnInstalledVariantWritesItsModelAndSwitches)
{
    Harness h({B, D, V}, D.id);
    h.install(ModelVariant::balanced);
    auto &vm = h.make();
    vm.applyEngineSelection(EngineType::mlx, EngineType::mlx, true);
    async::drainEvents();
    EXPECT_EQ(vm.activeModel(), ModelVariant::balanced);
    // Balanced is the one variant on disk, so it is chosen although B was stored with another
    // model, and its id is written into the provider before the switch.
    EXPECT_EQ(h.stored(B.id), builtinWith(ModelVariant::balanced));
    EXPECT_EQ(h.settings->transcribeProviderId(), B.id);
    EXPECT_EQ(h.switches.started.size(), 1u);
    EXPECT_TRUE(h.installer->calls.empty());
}

// --- model taps ----------------------------------------------------------------

TEST(EngineSelectionModels, AVariantWithMissingFilesOnlyRefreshesItsCard)
{
    Harness h({B, D}, B.id);
    h.install(ModelVariant::turbo);
    h.install(ModelVariant::quality);
    auto &vm = h.make();
    ASSERT_EQ(vm.activeModel(), ModelVariant::turbo);
    // The package goes away behind the page's back.
    std::filesystem::remove(h.models.path() / modelIdOf(ModelVariant::quality) / "model.safetensors");
    // Created after make(), so changes signalled during hydration are not counted. The tap on the
    // incomplete package should then give exactly one signal.
    QSignalSpy states(&vm, &ViewModel::modelStatesChanged);
    vm.selectModel(ModelVariant::quality);
    async::drainEvents();
    EXPECT_EQ(h.state(ModelVariant::quality), State::available());
    EXPECT_EQ(states.count(), 1);
    EXPECT_EQ(vm.activeModel(), ModelVariant::turbo);
    // Equality with the untouched fixture shows that the tap stopped before writing the quality
    // model into the provider.
    EXPECT_EQ(h.stored(B.id), B);
    EXPECT_TRUE(h.switches.started.empty());
}

TEST(EngineSelectionModels, TheActiveVariantOnTheDeviceIsLeftAlone)
{
    Harness h({builtinWith(ModelVariant::fast), D}, B.id);
    h.install(ModelVariant::fast);
    auto &vm = h.make();
    ASSERT_EQ(vm.activeModel(), ModelVariant::fast);
    // A tap is skipped when the variant is already active and the on-device provider is the stored
    // selection. Further down the selection is moved to D directly in the store: fast is still the
    // active variant, but the second condition fails, so the same tap selects B and starts one
    // switch.
    vm.selectModel(ModelVariant::fast);
    async::drainEvents();
    EXPECT_TRUE(h.switches.started.empty());

    // The same variant while a cloud engine is selected does switch back.
    h.settings->setTranscribeProviderId(D.id);
    vm.selectModel(ModelVariant::fast);
    async::drainEvents();
    EXPECT_EQ(h.settings->transcribeProviderId(), B.id);
    EXPECT_EQ(h.switches.started.size(), 1u);
}

TEST(EngineSelectionModels, AFailedSwitchMarksTheCardWithTheSanitisedMessage)
{
    Harness h({B, D}, B.id);
    h.install(ModelVariant::turbo);
    h.install(ModelVariant::quality);
    auto &vm = h.make();
    vm.selectModel(ModelVariant::quality);
    async::drainEvents();
    ASSERT_EQ(h.switches.started.size(), 1u);
    // The model id and the active variant are changed when the switch starts, not when it
    // succeeds, so they are already visible while it is held open.
    EXPECT_EQ(h.stored(B.id), builtinWith(ModelVariant::quality));
    EXPECT_EQ(vm.activeModel(), ModelVariant::quality);

    // Another model tap while switching does nothing.
    vm.selectModel(ModelVariant::turbo);
    EXPECT_EQ(vm.activeModel(), ModelVariant::quality);

    const std::string raw = "Model load failed: missing weights at /home/alice/.local/share/Quillo/models/x";
    h.switches.end(0, tl::unexpected(switchFailure(raw)));
    // The expected text comes from the same sanitiser, so its exact wording is not fixed here. The
    // separate search for the home path is needed because a sanitiser that changed nothing would
    // still satisfy the comparison with the card.
    const std::string shown = diagnostics::DiagnosticsReport::sanitizeForDisplay(raw);
    EXPECT_EQ(shown.find("/home"), std::string::npos);
    // The failure replaces the installed state of the tapped card although its files are still on
    // disk. The other variant's card is unaffected.
    EXPECT_EQ(h.state(ModelVariant::quality), State::failed(shown));
    EXPECT_EQ(h.state(ModelVariant::turbo), State::installed());
}

// --- downloads -------------------------------------------------------------------

TEST(EngineSelectionDownloads, TheBaseAddressSettingReachesTheDownload)
{
    // Holds the complete download address of the first preset, not a base. The rows compare it
    // with turbo's download, so they depend on turbo being first in presets().
    const QUrl builtinBase = models::BuiltinModelCatalog::presets()[0].downloadURL;
    struct Row {
        const char *name;
        std::string setting;
        QUrl expected;
    };
    const Row rows[] = {
        {"a mirror is used", "https://mirror.example/models/",
         QUrl("https://mirror.example/models/" + QString::fromStdString(modelIdOf(ModelVariant::turbo)) + ".tar.gz")},
        {"empty takes the default", "", builtinBase},
        {"an address that does not parse takes the default", "https://exa mple.com/models/", builtinBase},
        {"a broken host takes the default", "http://[::1/models", builtinBase},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // With D selected, hydration starts no download of its own, so the call recorded below is
        // the one made by startDownload().
        Harness h({B, D}, D.id);
        h.settings->setModelDownloadBaseURL(row.setting);
        auto &vm = h.make();
        vm.startDownload(ModelVariant::turbo);
        ASSERT_EQ(h.installer->calls.size(), 1u);
        EXPECT_EQ(h.installer->calls[0]->preset.downloadURL, row.expected);
    }
}

TEST(EngineSelectionDownloads, ProgressFlowsIntoTheCardsAndAFinishedDownloadActivatesOnTheDevice)
{
    Harness h({B, D}, B.id);
    // With turbo on disk hydration has nothing to download, which makes the quality download call
    // 0.
    h.install(ModelVariant::turbo);
    auto &vm = h.make();
    ASSERT_EQ(vm.activeModel(), ModelVariant::turbo);

    vm.startDownload(ModelVariant::quality);
    h.installer->calls.at(0)->progress(0.25, "Downloading…", false);
    async::drainEvents();
    EXPECT_EQ(h.state(ModelVariant::quality), State::downloading(0.25));
    // The same fraction is also exposed in the variant map, keyed by the variant's raw name.
    EXPECT_EQ(vm.modelStatesMap().value("quality").toMap().value("progress").toDouble(), 0.25);

    // The files are put in place before the download is reported as finished, so that they are
    // there when the view model handles the outcome. With the on-device engine selected, that
    // outcome activates the variant, rewrites B's model and starts a switch.
    h.install(ModelVariant::quality);
    h.installer->finish(0, {});
    EXPECT_EQ(h.state(ModelVariant::quality), State::installed());
    EXPECT_EQ(vm.activeModel(), ModelVariant::quality);
    EXPECT_EQ(h.stored(B.id), builtinWith(ModelVariant::quality));
    EXPECT_EQ(h.switches.started.size(), 1u);
}

TEST(EngineSelectionDownloads, CancelByNameEndsTheDownloadAndRestoresTheOnDiskState)
{
    Harness h({B, D}, D.id);
    h.install(ModelVariant::balanced);
    auto &vm = h.make();
    vm.startDownload(QStringLiteral("fast"));
    ASSERT_EQ(h.installer->calls.size(), 1u);
    EXPECT_TRUE(h.state(ModelVariant::fast).isDownloading());

    vm.cancelDownload(QStringLiteral("Fast")); // names are exact: nothing happens
    vm.cancelDownload(QStringLiteral("balanced")); // nothing runs for it
    EXPECT_FALSE(h.installer->calls[0]->cancel.isCancelled());
    EXPECT_EQ(h.state(ModelVariant::balanced), State::installed());

    // The token is cancelled by the time the call returns, while the card is checked after the
    // drain. Fast has no files on disk, so the state restored for it is available.
    vm.cancelDownload(QStringLiteral("fast"));
    EXPECT_TRUE(h.installer->calls[0]->cancel.isCancelled());
    async::drainEvents();
    EXPECT_EQ(h.state(ModelVariant::fast), State::available());
    EXPECT_EQ(vm.modelStatesMap().value("fast").toMap().value("state").toString(), QStringLiteral("available"));
}

TEST(EngineSelectionDownloads, AFinishedDownloadDoesNotTakeOverACloudSelection)
{
    Harness h({B, D}, D.id);
    auto &vm = h.make();
    vm.startDownload(ModelVariant::fast);
    h.install(ModelVariant::fast);
    h.installer->finish(0, {});
    EXPECT_EQ(h.state(ModelVariant::fast), State::installed());
    // Finishing the download updates the card and nothing else here, because the cloud engine is
    // selected. The active variant keeps its starting value, turbo, which is not installed.
    EXPECT_EQ(vm.activeModel(), ModelVariant::turbo);
    EXPECT_EQ(h.settings->transcribeProviderId(), D.id);
    EXPECT_EQ(h.stored(B.id), B);
    EXPECT_TRUE(h.switches.started.empty());

    // Asking to download what is already there selects it at once.
    vm.retryDownload(ModelVariant::fast);
    async::drainEvents();
    // Still the single call from startDownload() above. The retry found the package on disk, so it
    // took over the selection from D and started a switch without asking the installer again.
    EXPECT_EQ(h.installer->calls.size(), 1u);
    EXPECT_EQ(vm.activeModel(), ModelVariant::fast);
    EXPECT_EQ(h.settings->transcribeProviderId(), B.id);
    EXPECT_EQ(h.switches.started.size(), 1u);
}

TEST(EngineSelectionDownloads, ARefusedOrFailedDownloadShowsOnItsCard)
{
    Harness h({B, D}, D.id);
    h.compatibility = kNoBackend;
    auto &vm = h.make();
    vm.startDownload(ModelVariant::balanced);
    // An incompatible machine is refused before the installer is asked, and the card shows the
    // message of the compatibility status itself.
    EXPECT_EQ(h.state(ModelVariant::balanced), State::failed(kNoBackend.userMessage()));
    EXPECT_TRUE(h.installer->calls.empty());

    // This harness keeps the default compatible status, so the request does reach the installer
    // and the installer's error becomes the card's text.
    Harness ok({B, D}, D.id);
    auto &vm2 = ok.make();
    vm2.startDownload(ModelVariant::balanced);
    ok.installer->finish(0, fail(models::BuiltinModelInstallerError::fromHttpStatus(404)));
    EXPECT_EQ(ok.state(ModelVariant::balanced), State::failed("Download failed (HTTP 404)."));
}

// --- cloud card ------------------------------------------------------------------

TEST(EngineSelectionCloudCard, PreferredEngineAndTheEnginesOnOffer)
{
    struct Row {
        const char *name;
        std::vector<AIProviderConfig> providers;
        std::optional<Uuid> selected;
        std::optional<Uuid> lastCloud;
        EngineType preferred;
        std::vector<EngineType> offered;
    };
    // A last cloud choice that still exists decides first, then a selected cloud provider, then a
    // provider that is stored, and DashScope when none is. In the fifth row V as the last choice
    // beats the selected D; in the second, kDeleted and B give no cloud engine, so the stored V
    // does. Realtime and chat providers of other kinds, O and C, count for neither the preference
    // nor the offer.
    const Row rows[] = {
        {"deleted last choice, both stored", {B, D, V}, B.id, kDeleted, EngineType::dashscope,
         {EngineType::dashscope, EngineType::volcengine}},
        {"deleted last choice, only Volcengine", {B, V}, B.id, kDeleted, EngineType::volcengine, {EngineType::volcengine}},
        {"no cloud provider", {B}, B.id, kDeleted, EngineType::dashscope, {}},
        {"other cloud kinds offer no engine", {B, O, C}, B.id, std::nullopt, EngineType::dashscope, {}},
        {"the last cloud choice wins over the selection", {B, D, V}, D.id, V.id, EngineType::volcengine,
         {EngineType::dashscope, EngineType::volcengine}},
        {"a selected cloud provider counts without a last choice", {B, D, V}, V.id, std::nullopt,
         EngineType::volcengine, {EngineType::dashscope, EngineType::volcengine}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(row.providers, row.selected);
        auto &vm = h.make();
        h.settings->setTranscribeProviderId(row.selected); // as the row says, whatever hydration made of it
        h.settings->setLastCloudTranscribeProviderId(row.lastCloud);
        // The stores were changed just above and no events have run since, so both getters have to
        // work from the stored values at the time of the call.
        EXPECT_EQ(vm.preferredCloudProviderEngine(), row.preferred);
        EXPECT_EQ(vm.cloudProviderEngines(), row.offered);
    }
}

TEST(EngineSelectionCloudCard, ThePagesFormsAcceptRawNamesAndIgnoreUnknownOnes)
{
    Harness h({B, D, V}, D.id);
    auto &vm = h.make();
    QSignalSpy offered(&vm, &ViewModel::cloudProviderEnginesChanged);
    vm.applyEngineSelection(QStringLiteral("volcengine"), QStringLiteral("dashscope"), false);
    // An unknown engine name drops the whole call. The valid card name and the true flag would
    // otherwise have collapsed the dashscope card, which is still expanded below.
    vm.applyEngineSelection(QStringLiteral("whisper"), QStringLiteral("dashscope"), true);
    vm.selectModel(QStringLiteral("Turbo")); // names match exactly
    EXPECT_EQ(vm.selectedEngineName(), "volcengine");
    EXPECT_EQ(vm.engineExpandedName(), "dashscope");
    EXPECT_EQ(vm.preferredCloudProviderEngineName(), "volcengine");
    EXPECT_EQ(vm.cloudProviderEngineNames(), (QStringList{"dashscope", "volcengine"}));
    EXPECT_EQ(vm.modelStatesMap().value("turbo").toMap().value("state"), "available");

    // Removing the provider shortens the offered list and signals the change once, without any
    // drain in between.
    h.providers.deleteProvider(V.id);
    EXPECT_EQ(offered.count(), 1);
    EXPECT_EQ(vm.cloudProviderEngineNames(), QStringList{"dashscope"});
}

// --- switch phase mirror ------------------------------------------------------------

TEST(EngineSelectionPhase, MirrorsTheSwitchCoordinatorWithoutASource)
{
    Harness h({B, D, V}, D.id);
    auto &vm = h.make();
    QSignalSpy switching(&vm, &ViewModel::isModelSwitchingChanged);
    const auto none = core::ProviderTarget::none();

    vm.applyEngineSelection(EngineType::volcengine, EngineType::dashscope, false);
    async::drainEvents();
    // Read from the coordinator rather than written as a number, so the expected phase does not
    // depend on how many revisions came before.
    const auto revision = vm.providerSwitchCoordinator().switchRevision();
    // Without a phase source the mirrored phase carries no real targets: the starting one is empty
    // and the other is none, although the tap asked for Volcengine.
    EXPECT_EQ(vm.providerSwitchPhase(), core::LifecyclePhase(core::LifecycleSwitching{std::nullopt, none, revision}));
    EXPECT_EQ(vm.providerSwitchPhaseName(), "switching");
    EXPECT_EQ(switching.count(), 1);

    h.switches.end(0, tl::unexpected(switchFailure("Cloud engine is temporarily unavailable.")));
    EXPECT_EQ(vm.providerSwitchPhase(),
              core::LifecyclePhase(core::LifecycleFailed{none, "Cloud engine is temporarily unavailable.", std::nullopt}));
    EXPECT_FALSE(vm.isModelSwitching());
    // One change when the switch began and one when it failed, so a failure also ends the
    // switching state.
    EXPECT_EQ(switching.count(), 2);
    EXPECT_EQ(h.state(ModelVariant::turbo), State::available()) << "an engine tap carries no failure handler";

    // A failed phase does not block later taps. This one starts the second switch, index 1, and
    // its success brings the phase back to idle.
    vm.applyEngineSelection(EngineType::dashscope, EngineType::dashscope, false);
    async::drainEvents();
    h.switches.end(1, {});
    EXPECT_EQ(vm.providerSwitchPhase(), core::LifecyclePhase(core::LifecycleIdle{none}));
}

// Emits the change of a phase it holds, as the provider lifecycle does.
class FakePhase : public QObject {
    Q_OBJECT
public:
    core::LifecyclePhase phase = core::LifecycleIdle{core::ProviderTarget::none()};
    void set(core::LifecyclePhase next)
    {
        // Stored before the signal goes out, so a listener that reads the phase in response gets
        // the new value.
        phase = std::move(next);
        Q_EMIT phaseChanged();
    }
Q_SIGNALS:
    void phaseChanged();
};

TEST(EngineSelectionPhase, MirrorsTheGivenSourceAndStopsWithTheViewModel)
{
    const auto target = core::ProviderTarget::cloud(V.id, "seed-streaming", "My Ondrix");
    const core::LifecyclePhase switchingPhase = core::LifecycleSwitching{core::ProviderTarget::none(), target, 7};
    // Declared before the harness so that it is destroyed after it. The phase source captures it
    // by reference and listens to its signal for as long as the view model lives.
    FakePhase source;
    // Assigned directly, without a signal, so the view model can learn of this phase just by
    // reading it at the start.
    source.phase = switchingPhase;
    Harness h({B, D, V}, D.id);
    ViewModel::Dependencies dependencies;
    dependencies.providerSwitchPhaseSource =
        ProviderSwitchPhaseSource{[&source] { return source.phase; },
                                  settings::observedChange(&source, &FakePhase::phaseChanged)};
    auto &vm = h.make(std::move(dependencies));
    async::drainEvents();
    EXPECT_EQ(vm.providerSwitchPhase(), switchingPhase) << "read once at start";
    EXPECT_TRUE(vm.isModelSwitching());

    // While the source reports a switch, taps only toggle.
    vm.applyEngineSelection(EngineType::volcengine, EngineType::dashscope, false);
    async::drainEvents();
    // The blocked tap came from the source's phase alone, as this view model has started no switch
    // itself.
    EXPECT_EQ(vm.selectedEngine(), EngineType::dashscope);

    source.set(core::LifecycleIdle{target});
    EXPECT_EQ(vm.providerSwitchPhase(), switchingPhase) << "taken on a later turn";
    async::drainEvents();
    EXPECT_EQ(vm.providerSwitchPhase(), core::LifecyclePhase(core::LifecycleIdle{target}));
    EXPECT_FALSE(vm.isModelSwitching());

    // The source outlives the view model here and still emits afterwards, which would reach freed
    // memory if the connection had not ended with the view model.
    h.vm.reset();
    source.set(switchingPhase);
    async::drainEvents(); // nothing left to reach the released view model
}

TEST(EngineSelectionLifetime, ReleaseDuringADownloadAndASwitchIsQuiet)
{
    Harness h({B, D}, B.id);
    h.install(ModelVariant::turbo);
    auto &vm = h.make();
    vm.startDownload(ModelVariant::fast);
    vm.selectModel(ModelVariant::turbo); // already active on the device: nothing
    // Moving the stored selection to D makes the next tap on the active variant a real switch, so
    // a download and a switch are pending at the same time.
    h.settings->setTranscribeProviderId(D.id);
    vm.selectModel(ModelVariant::turbo);
    async::drainEvents();
    ASSERT_EQ(h.switches.started.size(), 1u);
    // Kept as a separate handle because the installer belongs to the view model and h.installer
    // cannot be used after the release.
    auto download = h.installer->calls.at(0);

    h.vm.reset();
    EXPECT_TRUE(download->cancel.isCancelled());
    EXPECT_TRUE(h.switches.started[0]->token.isCancelled());
    // The switch records belong to the harness, so the held operation can still be ended after the
    // release. Its late failure has to pass without touching the released view model.
    h.switches.end(0, tl::unexpected(switchFailure("late")));
    async::drainEvents();
}

#include "EngineSelectionViewModelTest.moc"
