// The Transcribe page on a real X display over real view models on real
// stores (settings file and hotword file in a temporary folder, the sign-in
// store against the fake authentication server, the cloud-token store on a
// scripted fetcher, the engine model on a scripted installer and held-open
// switches): real clicks on the cards, the provider rows, the toggles, the
// drop-down and the navigation rows. Writes screenshots of each state. Skips
// without a display.
#include <QDeadlineTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>

#include "HeldSwitches.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/mainui/dashboard/pages/PagesQmlTypes.h"
#include "quillo/mainui/dashboard/pages/TranscribePagePresenter.h"
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/FakeCloudAccount.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using domain::transcribe::EngineType;
using quillo::models::ModelVariant;
using viewmodels::AccountViewModel;
using viewmodels::EngineSelectionViewModel;
using viewmodels::HotwordEditorViewModel;
using viewmodels::TranscribeSettingsViewModel;
using Status = app::MLXCompatibilityStatus;

// These ids are fixed so that tests can compare stored selections with them. Each parse result is
// dereferenced unchecked while globals initialise, so every string here must be a valid UUID.
const Uuid kBuiltinId = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
const AIProviderConfig D{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "My Lirant",
                         DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "My Ondrix",
                         VolcengineRealtimeProviderConfig{}};
const auth::AuthUser kUser{"cached-1", "ada@example.com", "Ada"};
const Status kCompatible{Status::Compatible{}};
const Status kNoBackend{Status::NoMetal{}};

// The catalog turns the variant's raw value into the full model id. B's configuration and the
// folder name in install() both come from here, so a model written to disk is found under the id
// the provider stores.
std::string modelIdOf(ModelVariant variant)
{
    return quillo::models::BuiltinModelCatalog::resolvePresetOrModelId(quillo::models::rawValue(variant));
}

// B always stores the turbo model. A test that installs turbo therefore has B's model on disk, one
// that installs nothing triggers a download, and one that installs only the fast model triggers a
// switch. The definition must stay below kBuiltinId, because globals in one file initialise from
// top to bottom.
const AIProviderConfig B{kBuiltinId, "My device model", BuiltinProviderConfig{modelIdOf(ModelVariant::turbo)}};

// Each installation waits until the test finishes it or it is cancelled. The
// clock is never advanced: only a wake ends a wait.
class FakeInstaller final : public quillo::models::BuiltinModelInstalling {
public:
    explicit FakeInstaller(async::Clock &clock) : m_clock(clock) {}

    // One record per install() call, shared by the `calls` list and the waiting coroutine, so it
    // stays alive for whichever of them lasts longer.
    struct Call {
        quillo::models::ModelPreset preset;
        quillo::models::InstallProgress progress;
        async::CancellationToken cancel;
        // Built on the caller's token, so the wait ends either through finish() or through the
        // caller's cancellation.
        std::unique_ptr<async::CancellationSource> wake;
        // Empty until finish() fills it, which is how wait() tells a finished installation from a
        // cancelled one.
        std::optional<Result<void, quillo::models::BuiltinModelInstallerError>> outcome;
    };
    std::vector<std::shared_ptr<Call>> calls;

    // This is not a coroutine itself: it records the call at once and hands back the task from
    // wait(), so a test can read `calls` as soon as install() has returned.
    QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    install(quillo::models::ModelPreset preset, quillo::models::InstallProgress progress, async::CancellationToken cancel) override
    {
        auto call = std::make_shared<Call>();
        call->preset = std::move(preset);
        call->progress = std::move(progress);
        call->cancel = cancel;
        call->wake = std::make_unique<async::CancellationSource>(cancel);
        calls.push_back(call);
        return wait(call, &m_clock);
    }

    // The outcome has to be stored before the wake. In the other order the resumed coroutine could
    // find no outcome and report a cancellation. Draining the events lets the code that awaits the
    // installation run before the test goes on. An index with no recorded call throws from at().
    void finish(std::size_t index, Result<void, quillo::models::BuiltinModelInstallerError> outcome)
    {
        calls.at(index)->outcome = std::move(outcome);
        calls.at(index)->wake->cancel();
        async::drainEvents();
    }

private:
    // Static, with the record and the clock passed by value, so the suspended coroutine never
    // touches the installer object, which may be destroyed before it resumes. The clock itself
    // must still exist then.
    static QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>> wait(std::shared_ptr<Call> call,
                                                                              async::Clock *clock)
    {
        // The 24 hours never pass on a clock that nobody advances, so the sleep ends only through
        // the token. Its result is dropped because the next check reads the reason from the
        // record.
        if (!call->outcome)
            (void)co_await async::sleepFor(std::chrono::hours(24), call->wake->token(), *clock);
        // Cancellation wins over an outcome: if the caller cancels after finish() stored a result
        // but before this line runs, the task still reports cancelledError().
        if (call->outcome && !call->cancel.isCancelled())
            co_return *call->outcome;
        co_return fail(quillo::models::BuiltinModelInstallerError::cancelledError());
    }

    async::Clock &m_clock;
};

class TranscribePageViewTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown() still runs, so it has to cope
    // with pointers that show() never filled. The QML types must be registered before show() loads
    // the page that uses them.
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerPagesQmlTypes();
    }

    // Takes things down from the outside in: first the page, then the QML engine, then the view
    // models the page was bound to. The stores they refer to are fixture members and go later.
    void TearDown() override
    {
        view.reset();
        // Objects waiting on deleteLater() are normally removed by a running event loop. Sending
        // the events by hand removes them while the QML engine still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qmlEngine.reset();
        // The view model owns the fake installer, so `installer` points to nothing valid after
        // this line.
        engine.reset();
        async::drainEvents(); // cancelled downloads end while their clock still exists
        account.reset();
        hotwords.reset();
        transcribe.reset();
        async::drainEvents();
    }

    // Signed in from the keychain; the token store answers `answers` in turn.
    void show(std::vector<AIProviderConfig> list, std::optional<Uuid> selected, std::vector<std::string> answers = {},
              Status compatibility = kCompatible)
    {
        // The list and the selection are stored before any view model is built, so each one starts
        // from the finished state and no change signals from this setup reach it.
        providers.setProviders(std::move(list));
        settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
        settings->setTranscribeProviderId(selected);

        cloudAccount.leaveSession(kUser);
        cloudAccount.makeStores();
        // The session check has to be over before the account view model is built and before the
        // first token refresh, since both rely on the signed-in user.
        ASSERT_TRUE(cloudAccount.waitForSessionCheck());
        account = std::make_unique<AccountViewModel>(*cloudAccount.authStore, *cloudAccount.tokens, *settings,
                                                     providers, cloudAccount.cache);
        // Each answer is one complete refresh, so with several answers the last one decides the
        // state in which the page opens. With none, no refresh is made here.
        for (const auto &answer : answers)
            ASSERT_TRUE(cloudAccount.refreshWith(quillo::testing::provisionReply(answer)));

        EngineSelectionViewModel::Dependencies dependencies;
        // The raw pointer is taken before the move, because ownership goes to the view model while
        // the tests still need to reach the recorded calls.
        auto fake = std::make_unique<FakeInstaller>(installerClock);
        installer = fake.get();
        dependencies.builtinModelInstaller = std::move(fake);
        // Every switch is recorded in `switches.started` and stays running until the test ends it,
        // so the state during a switch can be examined for as long as needed.
        dependencies.switchToSelectedProvider = switches.operation();
        // Only the engine view model sees this status. The provider store has its own probe, which
        // answers kCompatible in every test.
        dependencies.compatibility = [compatibility] { return compatibility; };
        // The same folder that install() fills. Tests call install() before show(), so the files
        // are in place when the view model is built.
        dependencies.modelsRoot = folder / "Models";
        engine = std::make_unique<EngineSelectionViewModel>(*settings, providers, std::move(dependencies));
        transcribe = std::make_unique<TranscribeSettingsViewModel>(*settings);
        hotwordStore = std::make_unique<hotword::HotwordStore>(folder / "hotwords.json");
        hotwords = std::make_unique<HotwordEditorViewModel>(*settings, *hotwordStore);
        async::drainEvents();

        qmlEngine = std::make_unique<QQmlEngine>();
        qmlEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The view does not take ownership of an engine passed in this way, so the engine is held
        // separately and must outlive the view.
        view = std::make_unique<QQuickView>(qmlEngine.get(), nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(QColor(28, 28, 30));
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource().
        view->setInitialProperties({
            {QStringLiteral("engineViewModel"), QVariant::fromValue<QObject *>(engine.get())},
            {QStringLiteral("settingsViewModel"), QVariant::fromValue<QObject *>(transcribe.get())},
            {QStringLiteral("hotwordViewModel"), QVariant::fromValue<QObject *>(hotwords.get())},
            {QStringLiteral("accountViewModel"), QVariant::fromValue<QObject *>(account.get())},
        });
        view->resize(720, 1000);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/TranscribePage.qml")));
        // Load errors are reported one by one without stopping, ahead of the null check, so a
        // broken page shows its QML messages and not just a null root.
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        view->setPosition(40, 40);
        view->show();
        // Clicks and screenshots need a window that is really on screen, and show() only asks for
        // one.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }

    // Builds a reply with a single token, stored under D's token key, so D becomes ready while V
    // still has none. The times come from the manual clock that the stores use, not from the
    // system time: a wall time of 1000 s gives an expiry of 4600, an hour ahead, and refreshAfter
    // gets the same value.
    std::string dashScopeTokens() const
    {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
        const auto expiry = std::to_string(now + 3600);
        return R"({"status": "ok", "tokens": {")" + *D.capabilities().cloudTokenKey +
               R"(": {"token": "t", "expiresAt": )" + expiry + R"(}}, "refreshAfter": )" + expiry + "}";
    }

    // Writes a one-byte file for each name the resolver requires, which makes the folder look
    // complete without any real model data. Taking the names from the resolver keeps this in step
    // when its list changes.
    void install(ModelVariant variant)
    {
        const auto model = folder / "Models" / modelIdOf(variant);
        std::filesystem::create_directories(model);
        for (const auto &name : quillo::models::MLXModelDirectoryResolver::requiredFiles())
            std::ofstream(model / name) << "x";
    }

    // The ASSERT macros return from the current function and compile only where it returns void,
    // which is why this helper, show() and click() return nothing.
    void settle() { ASSERT_TRUE(settleAnimations(view.get())); }
    QQuickItem *item(const char *name) { return findItem(view.get(), QString::fromLatin1(name)); }
    // Searches below one item. Badges, check marks and toggles have the same name in every row, so
    // a search from the window could find another row's.
    static QQuickItem *item(QQuickItem *root, const char *name) { return findItem(root, QString::fromLatin1(name)); }
    // False both for an item that does not exist and for one that is hidden, itself or through a
    // parent. A test that needs real absence compares item() with nullptr or counts the matches.
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    // The page creates the presenter itself, so it is read from the root object's property. The
    // cast gives null if the property is absent or has another type.
    TranscribePagePresenter *presenter()
    {
        return qobject_cast<TranscribePagePresenter *>(view->rootObject()->property("presenter").value<QObject *>());
    }

    // Scrolls the page so that `target` is in view, then clicks `at` (or its centre).
    void click(QQuickItem *target, std::optional<QPointF> at = std::nullopt)
    {
        ASSERT_NE(target, nullptr);
        QQuickItem *page = view->rootObject();
        const QPointF local = at.value_or(QPointF(target->width() / 2, target->height() / 2));
        // Measured against the visible page, so a value below 0 or beyond its height means the
        // point is scrolled out of view and a click there would miss.
        const double y = target->mapToItem(page, local).y();
        if (y < 0 || y > page->height()) {
            const double contentY = page->property("contentY").toDouble();
            // Brings the point to the middle of the page. With a height of 1000 and contentY 0, a
            // point at 1300 gives 0 + 1300 - 500 = 800 and ends up at 500. Near the top the result
            // can be negative (300 - 200 - 500 = -400) and is held at 0.
            page->setProperty("contentY", std::max(0.0, contentY + y - page->height() / 2));
            settle();
        }
        // Mapped only now, because scrolling has moved the target.
        const auto point = target->mapToScene(local).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, point);
        async::drainEvents();
    }
    // A tap on a card's header, above its expanded content.
    void tapCard(const char *name)
    {
        // A fixed point near the top left is used because the centre of an open card lies in its
        // content and could hit a provider row. Settling lets the card finish opening or closing
        // before positions are read again.
        click(item(name), QPointF(120, 22));
        settle();
    }
    void screenshot(const char *name)
    {
        settle();
        EXPECT_TRUE(saveScreenshot(view.get(), QString::fromLatin1(name)));
    }

    // Members are built in this order and destroyed in reverse. The folder and the clocks come
    // first because the settings file, the stores and the installer's waits depend on them.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    // Separate from `clock`, so a test could move token times without ending a held download.
    async::ManualClock installerClock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::openFile(folder / "settings.json", clock);
    settings::ProviderStore providers{*defaults, [] { return kCompatible; }, nullptr};
    std::unique_ptr<settings::SettingsStore> settings;

    quillo::testing::FakeCloudAccount cloudAccount{clock, *defaults};

    // Not owned; valid from show() until the engine view model is destroyed.
    FakeInstaller *installer = nullptr;
    quillo::testing::HeldSwitches switches;
    std::unique_ptr<AccountViewModel> account;
    std::unique_ptr<EngineSelectionViewModel> engine;
    std::unique_ptr<TranscribeSettingsViewModel> transcribe;
    std::unique_ptr<hotword::HotwordStore> hotwordStore;
    std::unique_ptr<HotwordEditorViewModel> hotwords;

    std::unique_ptr<QQmlEngine> qmlEngine;
    std::unique_ptr<QQuickView> view;
};

TEST_F(TranscribePageViewTest, CloudProvidersWithEachStatusAndARowClick)
{
    // Lirant has a token, Ondrix has none yet: Ondrix is dimmed with its badge.
    show({B, D, V}, D.id, {dashScopeTokens()});
    // `dashscope` stands for the whole cloud card in engineExpanded(), whichever cloud provider is
    // selected. That is why the value is the same after the click on Ondrix below.
    ASSERT_EQ(engine->engineExpanded(), EngineType::dashscope);
    auto *lirant = item("cloudProviderRow_dashscope");
    auto *ondrix = item("cloudProviderRow_volcengine");
    ASSERT_TRUE(shown(lirant) && shown(ondrix));
    EXPECT_TRUE(shown(item(lirant, "providerCheckmark")));
    EXPECT_FALSE(shown(item(lirant, "providerStatusBadge")));
    EXPECT_FALSE(shown(item(ondrix, "providerCheckmark")));
    EXPECT_TRUE(shown(item(ondrix, "providerStatusBadge")));
    EXPECT_EQ(itemText(item(item(ondrix, "providerStatusBadge"), "engineStatusBadgeText")), QStringLiteral("Unavailable"));
    EXPECT_FALSE(shown(item("cloudBlockedNotice")));
    // One usable provider is enough: the card counts as available although Ondrix has no token.
    EXPECT_EQ(presenter()->cloudCard().value(QStringLiteral("isUnavailable")).toBool(), false);
    screenshot("transcribe-cloud-open-lirant-ready");

    // Picking the blocked row is the policy's call: it selects Ondrix and
    // switches; the card stays open and now explains the block.
    click(ondrix);
    EXPECT_EQ(engine->selectedEngine(), EngineType::volcengine);
    EXPECT_EQ(settings->transcribeProviderId(), V.id);
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope);
    // The switch is still held open here, so the selection and the stored id are shown to change
    // when it starts, not when it ends.
    EXPECT_EQ(switches.started.size(), 1u);
    // The notice reaches the page through queued updates, so it is polled for and not expected
    // right after the click.
    ASSERT_TRUE(pumpUntil([&] { return shown(item("cloudBlockedNotice")); }, 10s));
    EXPECT_EQ(itemText(item(item("cloudBlockedNotice"), "noticeText")),
              QStringLiteral("Token is still unavailable. Please try again in a moment."));
    EXPECT_TRUE(shown(item(ondrix, "providerCheckmark")));
    screenshot("transcribe-cloud-ondrix-unavailable-notice");
}

TEST_F(TranscribePageViewTest, CloudProvidersBlockedByThePolicyAndPreparing)
{
    // A refusal covers the whole reply and not one provider, so the card as a whole is
    // unavailable, unlike in the test above where only one token was lacking.
    show({D, V}, D.id, {R"({"status": "blocked", "error": "machine_id_required"})"});
    auto *lirant = item("cloudProviderRow_dashscope");
    ASSERT_TRUE(shown(lirant));
    EXPECT_EQ(itemText(item(item(lirant, "providerStatusBadge"), "engineStatusBadgeText")), QStringLiteral("Device ID required"));
    EXPECT_EQ(itemText(item(item("cloudBlockedNotice"), "noticeText")),
              QStringLiteral("Machine identifier is unavailable. Open Settings to retry."));
    EXPECT_TRUE(presenter()->cloudCard().value(QStringLiteral("isUnavailable")).toBool());
    screenshot("transcribe-cloud-blocked-device-id");

    // Clicking the selected row asks again but starts no switch.
    click(lirant);
    EXPECT_EQ(engine->selectedEngine(), EngineType::dashscope);
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope);
    EXPECT_TRUE(switches.started.empty());
}

TEST_F(TranscribePageViewTest, CloudProvidersWhilePreparing)
{
    // A pending reply is not a block: the row has no badge and no notice appears, and only the
    // card's status label tells of the wait.
    show({V}, V.id, {R"({"status": "pending"})"});
    auto *ondrix = item("cloudProviderRow_volcengine");
    ASSERT_TRUE(shown(ondrix));
    // Null and not merely hidden: a provider that is not stored gets no row at all.
    EXPECT_EQ(item("cloudProviderRow_dashscope"), nullptr);
    EXPECT_FALSE(shown(item(ondrix, "providerStatusBadge")));
    EXPECT_FALSE(shown(item("cloudBlockedNotice")));
    EXPECT_EQ(presenter()->cloudCard().value(QStringLiteral("statusLabel")).toString(), QStringLiteral("Preparing"));
    screenshot("transcribe-cloud-preparing");
}

TEST_F(TranscribePageViewTest, NoCloudProviderStored)
{
    // Turbo is the model B stores, so the selected on-device engine is complete and no download or
    // switch interferes with the taps.
    install(ModelVariant::turbo);
    show({B}, B.id);
    ASSERT_EQ(engine->selectedEngine(), EngineType::mlx);
    EXPECT_TRUE(presenter()->cloudCard().value(QStringLiteral("isUnavailable")).toBool());
    EXPECT_TRUE(presenter()->cloudProviderRowList().isEmpty());
    // Taps still open and close the card and ask the policy, which has no cloud provider to offer.
    ASSERT_EQ(engine->engineExpanded(), EngineType::dashscope);
    tapCard("cloudEngineCard");
    // An empty value means that no card is open.
    EXPECT_EQ(engine->engineExpanded(), std::nullopt);
    tapCard("cloudEngineCard");
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope);
    EXPECT_EQ(engine->selectedEngine(), EngineType::mlx);
    EXPECT_TRUE(switches.started.empty());
    EXPECT_EQ(findItems(view.get(), QStringLiteral("cloudProviderRow_dashscope")).size(), 0);
    EXPECT_FALSE(shown(item("cloudBlockedNotice")));
    screenshot("transcribe-no-cloud-provider");
}

TEST_F(TranscribePageViewTest, OnDeviceCardDownloadsThenFails)
{
    show({B, D}, D.id, {dashScopeTokens()});
    // Opening the on-device card selects it and downloads the recommended size.
    tapCard("onDeviceEngineCard");
    EXPECT_EQ(engine->selectedEngine(), EngineType::mlx);
    EXPECT_EQ(engine->engineExpanded(), EngineType::mlx);
    // Stops the test here if no download began, since calls[0] is used next.
    ASSERT_EQ(installer->calls.size(), 1u);
    // The test plays the installer's part by calling the progress callback itself. The view model
    // takes the value over later, hence the polling. A key not yet in the map reads as 0, so the
    // loop just goes on, and 0.5 has an exact binary form, so == is reliable.
    installer->calls[0]->progress(0.5, "Downloading", false);
    ASSERT_TRUE(pumpUntil([&] { return engine->modelStatesMap().value(QString::fromStdString(
                                         std::string(quillo::models::rawValue(engine->activeModel()))))
                                         .toMap().value(QStringLiteral("progress")).toDouble() == 0.5; },
                          10s));
    EXPECT_TRUE(shown(item("builtinModelList")));
    EXPECT_FALSE(shown(item("onDeviceUnavailableNotice")));
    screenshot("transcribe-on-device-open-downloading");

    installer->finish(0, fail(quillo::models::BuiltinModelInstallerError::networkFailure("connection reset")));
    ASSERT_TRUE(pumpUntil([&] {
        return engine->modelStates().at(engine->activeModel()).kind == quillo::models::ModelDownloadState::Kind::failed;
    }, 10s));
    screenshot("transcribe-on-device-download-failed");

    // Tapping the cloud card collapses the on-device card and opens the cloud one.
    tapCard("cloudEngineCard");
    EXPECT_EQ(engine->selectedEngine(), EngineType::dashscope);
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope);
}

TEST_F(TranscribePageViewTest, ASwitchLocksTheCardsAndRows)
{
    // The stored model (turbo) is missing; the installed fast model is activated through a switch.
    install(ModelVariant::fast);
    show({B, D, V}, D.id, {dashScopeTokens()});
    tapCard("onDeviceEngineCard");
    EXPECT_EQ(engine->activeModel(), ModelVariant::fast);
    // Exactly one switch, and it stays open until switches.end() below, so everything up to there
    // happens while it runs.
    ASSERT_EQ(switches.started.size(), 1u);
    ASSERT_TRUE(engine->isModelSwitching());
    // The view model already reports the switch, but the presenter's card data follows a little
    // later.
    ASSERT_TRUE(pumpUntil([&] { return presenter()->onDeviceCard().value(QStringLiteral("isSwitchLocked")).toBool(); },
                          10s));
    EXPECT_TRUE(presenter()->cloudCard().value(QStringLiteral("isSwitchLocked")).toBool());
    screenshot("transcribe-switch-running");

    // While it runs a card tap only expands; the rows ignore clicks.
    tapCard("cloudEngineCard");
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope);
    EXPECT_EQ(engine->selectedEngine(), EngineType::mlx);
    click(item("cloudProviderRow_volcengine"));
    EXPECT_EQ(engine->selectedEngine(), EngineType::mlx);
    EXPECT_EQ(engine->engineExpanded(), EngineType::dashscope); // the card did not take the click
    // Still the one switch from the on-device card, so the ignored click did not queue another.
    EXPECT_EQ(switches.started.size(), 1u);
    screenshot("transcribe-switch-running-cloud-open");

    // Ends the held switch by its index in `started`. The same row click that was ignored before
    // then selects Ondrix, which shows that the lock and not the row was the reason.
    switches.end(0, {});
    async::drainEvents();
    ASSERT_TRUE(pumpUntil([&] { return !presenter()->cloudCard().value(QStringLiteral("isSwitchLocked")).toBool(); },
                          10s));
    click(item("cloudProviderRow_volcengine"));
    EXPECT_EQ(engine->selectedEngine(), EngineType::volcengine);
}

TEST_F(TranscribePageViewTest, OnDeviceCardOnAMachineThatCannotRunIt)
{
    show({B, D}, D.id, {dashScopeTokens()}, kNoBackend);
    EXPECT_TRUE(presenter()->onDeviceCard().value(QStringLiteral("isUnavailable")).toBool());
    // The card still opens, so that the user can read why it cannot be used, but the selection
    // stays with the cloud engine and no download begins.
    tapCard("onDeviceEngineCard");
    EXPECT_EQ(engine->engineExpanded(), EngineType::mlx);
    EXPECT_EQ(engine->selectedEngine(), EngineType::dashscope);
    EXPECT_TRUE(installer->calls.empty());
    ASSERT_TRUE(shown(item("onDeviceUnavailableNotice")));
    EXPECT_FALSE(shown(item("builtinModelList")));
    EXPECT_EQ(itemText(item(item("onDeviceUnavailableNotice"), "noticeText")),
              QStringLiteral("On-device inference is not supported on this computer."));
    screenshot("transcribe-on-device-unavailable-notice");
    tapCard("onDeviceEngineCard");
    EXPECT_EQ(engine->engineExpanded(), std::nullopt);
    EXPECT_EQ(engine->selectedEngine(), EngineType::dashscope);
}

TEST_F(TranscribePageViewTest, LowerSectionsWriteTheirSettingsAndOpenTheirPages)
{
    // A short-lived store over the same defaults plants a language code the page does not know
    // before show() builds its own store. The drop-down then has to fall back to its first entry.
    settings::SettingsStore(*defaults, providers).setLanguage("xx-unknown");
    show({D}, D.id, {dashScopeTokens()});
    auto *dropdown = item("languageDropdown");
    ASSERT_NE(dropdown, nullptr);
    EXPECT_EQ(findItem(dropdown, QStringLiteral("dropdownLabel"))->property("text").toString(),
              QStringLiteral("Auto-detect"));

    // The language list: a real click opens it, a click on Japanese picks it.
    click(dropdown);
    // The list is a window of its own that exists only while open. The wait lasts until it is on
    // screen and as tall as its content rounded up (250.4 gives 251), because a click worked out
    // from a list that is still growing could hit the wrong option.
    ASSERT_TRUE(pumpUntil([&] {
        auto *list = qobject_cast<QQuickView *>(dropdown->property("panel").value<QQuickWindow *>());
        return list && list->isExposed() && list->rootObject() &&
               list->height() == std::ceil(list->rootObject()->implicitHeight()) && list->height() > 12;
    }, 10s));
    auto *list = dropdown->property("panel").value<QQuickWindow *>();
    ASSERT_TRUE(settleAnimations(list));
    const auto options = findItems(list, QStringLiteral("dropdownOption"));
    ASSERT_EQ(options.size(), 8);
    // Index 3 is Japanese, after Auto-detect, English and Chinese. The click goes to the list's
    // window, so the point is in that window's coordinates.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, sceneCentre(options[3]));
    // The property turns null once the list has closed, so `list` must not be used from here on.
    ASSERT_TRUE(pumpUntil([&] { return dropdown->property("panel").value<QQuickWindow *>() == nullptr; }, 10s));
    // The view model gives the label, while the store keeps the language code.
    EXPECT_EQ(transcribe->selectedLanguage(), "Japanese");
    EXPECT_EQ(settings->language(), "ja");

    // Live text off.
    ASSERT_TRUE(settings->streamingSubtitleHUDEnabled());
    click(item(item("streamingHUDRow"), "dashboardToggle"));
    EXPECT_FALSE(settings->streamingSubtitleHUDEnabled());

    // Number formatting on: the assets are being checked, then missing.
    EXPECT_EQ(itemText(item(item("numberFormattingTopRow"), "rowSubtitle")),
              QStringLiteral("Convert spoken numbers to digits (Chinese and Japanese)"));
    EXPECT_FALSE(shown(item("numberFormattingReason")));
    click(item(item("numberFormattingTopRow"), "dashboardToggle"));
    EXPECT_TRUE(settings->itnEnabled());
    ASSERT_TRUE(pumpUntil([&] { return shown(item("numberFormattingReason")); }, 10s));
    EXPECT_EQ(itemText(item(item("numberFormattingTopRow"), "rowSubtitle")), QStringLiteral("Bundled ITN assets unavailable"));
    EXPECT_EQ(itemText(item("numberFormattingReason")), QStringLiteral("Checking bundled ITN assets…"));
    // The test sets the result of the asset check directly in the store, and the row has to
    // replace the first reason with the new one.
    settings->setITNInstallState(domain::ITNInstallState::unavailable("The number-formatting files are missing."));
    ASSERT_TRUE(pumpUntil([&] {
        return itemText(item("numberFormattingReason")) == QStringLiteral("The number-formatting files are missing.");
    }, 10s));

    // The replacement row counts the rules of the stored text.
    const auto defaultCount = domain::TextReplacementEngine(settings->textReplacementDSL()).rules().size();
    EXPECT_EQ(itemText(item(item("textReplacementsRow"), "rowTrailingText")),
              QString::number(defaultCount) + QStringLiteral(" rules"));
    // Of the three lines only `teh -> the` counts: the first is a comment and the last has no
    // separator. This gives 1 and also checks the singular form.
    transcribe->setTextReplacementRules("# mine\nteh -> the\nbroken line\n");
    EXPECT_EQ(itemText(item(item("textReplacementsRow"), "rowTrailingText")), QStringLiteral("1 rule"));
    // The expected text follows the current setting, so the test does not depend on its default.
    // The call below then forces the other wording.
    EXPECT_EQ(itemText(item(item("hotwordCorrectionRow"), "rowTrailingText")),
              hotwords->hotwordCorrectionEnabled() ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    hotwords->setHotwordCorrectionEnabled(false);
    EXPECT_EQ(itemText(item(item("hotwordCorrectionRow"), "rowTrailingText")), QStringLiteral("Disabled"));
    screenshot("transcribe-lower-sections");

    click(item("textReplacementsRow"));
    EXPECT_TRUE(transcribe->showTextReplacements());
    // Checked between the two clicks to show that the replacement row opens only its own page.
    EXPECT_FALSE(hotwords->showHotwordSettings());
    click(item("hotwordCorrectionRow"));
    EXPECT_TRUE(hotwords->showHotwordSettings());
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
