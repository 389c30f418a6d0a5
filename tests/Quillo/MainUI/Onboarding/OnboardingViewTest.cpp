// The onboarding on a real X display, on a fake permission client and a
// manual clock: the three steps with nothing and everything granted, each
// engine card selected, the try-it step with the default and a long key
// label, and real clicks on "Grant", the cards, "Continue" and "Back".
// Writes screenshots of each state. Skips without a display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quillo/async/ManualClock.h"
#include "quillo/mainui/onboarding/OnboardingQmlTypes.h"
#include "quillo/mainui/onboarding/OnboardingViewModel.h"
#include "quillo/mainui/onboarding/PermissionRowHelp.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::onboarding {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using Status = platform::fakes::FakePermissionClient::Status;

const app::MLXCompatibilityStatus kCompatible = app::MLXCompatibilityStatus::Compatible{};

// Loads the real QML view over the flow and clicks it like a user, while permissions and time
// remain under the test's control. Each test grants what it needs and then calls show, because the
// view starts the flow as it loads.
class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown still runs, with the view, engine
        // and flow pointers still null.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerOnboardingQmlTypes();
    }

    void TearDown() override
    {
        // Taken down from the outside in: the view's items are bound to the flow and live in the
        // engine, so both must outlast it. Objects waiting for deferred deletion are flushed while
        // the engine still exists, as no event loop runs here to do it.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.reset();
        flow.reset();
    }

    // Builds the flow, engine and window and returns once the animations have settled. The status
    // argument affects only the flow, as the provider store keeps its own callback.
    void show(app::MLXCompatibilityStatus onDevice = kCompatible)
    {
        flow = std::make_unique<OnboardingViewModel>(permissions, settings, providers, clock, onDevice);
        // Records the program instead of starting it, and returns true to say that the launch
        // worked.
        flow->setSoundSettings(soundSettings, [this](const SoundSettingsProgram &program) {
            launched.push_back(program);
            return true;
        });
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Initial properties are applied when the root object is created, so they have to be set
        // before the source is loaded.
        view->setInitialProperties({{QStringLiteral("flow"), QVariant::fromValue<QObject *>(flow.get())}});
        view->resize(960, 640);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Onboarding/OnboardingView.qml")));
        // Reports each QML error by itself before the check on the root object ends the helper.
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        view->setPosition(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // Nothing in this fixture starts the flow, so this confirms that the loaded view did.
        ASSERT_TRUE(flow->isStarted());
        settle();
    }

    // The ASSERT macros return without a value, so helpers that use them must return void.
    void settle() { ASSERT_TRUE(settleAnimations(view.get())); }
    QQuickItem *item(const char *name) { return findItem(view.get(), QString::fromLatin1(name)); }
    // Searches below one item only. The rows and cards reuse the same child names, so a search of
    // the whole window could not tell them apart.
    QQuickItem *item(QQuickItem *root, const char *name) { return findItem(root, QString::fromLatin1(name)); }
    // A missing item counts as not shown, so expecting false covers both hidden and absent items.
    // Visibility in Qt Quick includes the parents, so an item inside a hidden step is not shown
    // either.
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    // Sends a mouse click to the window at the item's centre, so a disabled or covered control
    // behaves as it would for a user.
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        const auto centre = sceneCentre(target);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    }
    // A missing item gives an empty string, so a comparison fails with a readable message instead
    // of a crash.
    QString text(QQuickItem *item) const { return item ? item->property("text").toString() : QString(); }
    void screenshot(const char *name) { EXPECT_TRUE(saveScreenshot(view.get(), QString::fromLatin1(name))); }
    void grantAll()
    {
        permissions.microphone = Status::authorized;
        permissions.accessibility = true;
        permissions.inputMonitoring = true;
    }

    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{*defaults, [] { return kCompatible; }, nullptr};
    settings::SettingsStore settings{*defaults, providers};
    platform::fakes::FakePermissionClient permissions;
    async::ManualClock clock;
    // The desktop's sound settings the microphone row offers.
    std::optional<SoundSettingsProgram> soundSettings = SoundSettingsProgram{QStringLiteral("/usr/bin/pavucontrol"), {}};
    // Programs the flow asked to launch, in order. Tests wait for its size to change.
    std::vector<SoundSettingsProgram> launched;
    std::unique_ptr<OnboardingViewModel> flow;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

TEST_F(OnboardingViewTest, PermissionsStepWithNothingGranted)
{
    show();
    ASSERT_TRUE(shown(item("onboardingPermissionsStep")));
    // What each row needs on this desktop, and a button only where one helps.
    struct Row {
        const char *name;
        const char *need;
        const char *action; // empty: no button
    };
    for (const Row row : {Row{"microphoneRow", "Start PulseAudio or PipeWire", "Open Sound Settings"},
                          Row{"accessibilityRow", "Quillo needs an X11 session", ""},
                          Row{"inputMonitoringRow", "Quillo needs an X11 session", ""}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(item(item(row.name), "permissionRowNeed")), QString::fromUtf8(row.need));
        EXPECT_TRUE(shown(item(item(row.name), "permissionRowNeed")));
        // True for the microphone row, whose action has text, and false for the two rows where it
        // is empty.
        EXPECT_EQ(shown(item(item(row.name), "permissionRowGrant")), *row.action != '\0');
        EXPECT_FALSE(shown(item(item(row.name), "permissionRowGranted")));
    }
    EXPECT_EQ(text(item(item("microphoneRow"), "permissionRowDescription")),
              QStringLiteral("Record your voice for transcription"));
    EXPECT_EQ(text(item(item("inputMonitoringRow"), "permissionRowDescription")),
              QStringLiteral("Detect hotkey press (Right ⌘)"));
    EXPECT_FALSE(shown(item("onboardingBack")));
    EXPECT_EQ(text(item("onboardingContinueLabel")), QStringLiteral("Continue"));
    const auto labels = findItems(view.get(), QStringLiteral("onboardingStepLabel"));
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(text(labels[0]), QStringLiteral("PERMISSIONS"));
    EXPECT_EQ(text(labels[2]), QStringLiteral("TRY IT"));
    screenshot("onboarding-permissions-none-granted");

    click(item("onboardingContinue")); // disabled
    EXPECT_EQ(flow->step(), OnboardingStep::permissions);

    // A real click on the microphone's button while the server still
    // refuses opens the sound settings.
    permissions.grantOnRequest = false;
    click(item(item("microphoneRow"), "permissionRowGrant"));
    // The launch follows from the click through the event loop, so the test pumps events until it
    // has arrived or ten seconds have passed.
    ASSERT_TRUE(pumpUntil([&] { return launched.size() == 1; }, 10s));
    EXPECT_EQ(launched[0], *soundSettings);
    EXPECT_EQ(permissions.microphoneRequests, 1);
    // Once the server accepts, the row turns green at the next poll.
    permissions.microphone = Status::authorized;
    // The poll runs on the manual clock and cannot happen until this line. The pumping afterwards
    // uses real time and only lets the view catch up.
    clock.advance(1s);
    ASSERT_TRUE(pumpUntil([&] { return shown(item(item("microphoneRow"), "permissionRowGranted")); }, 10s));
    EXPECT_FALSE(shown(item(item("microphoneRow"), "permissionRowNeed")));
    EXPECT_EQ(permissions.inputMonitoringPaneOpens, 0);
    screenshot("onboarding-permissions-microphone-granted");
}

TEST_F(OnboardingViewTest, PermissionsStepAllGrantedAfterBack)
{
    // Granted before the view loads, so the flow's first check already finds everything in place.
    grantAll();
    show();
    ASSERT_TRUE(shown(item("onboardingSetupStep"))); // the gate moved on at once
    click(item("onboardingBack"));
    // The manual clock is not moved after "Back", so the gate cannot send the flow to setup again
    // before the checks and the screenshot.
    ASSERT_TRUE(pumpUntil([&] { return shown(item("onboardingPermissionsStep")); }, 10s));
    settle();
    for (const char *row : {"microphoneRow", "accessibilityRow", "inputMonitoringRow"})
        EXPECT_TRUE(shown(item(item(row), "permissionRowGranted"))) << row;
    EXPECT_TRUE(flow->canContinue());
    screenshot("onboarding-permissions-all-granted");
}

TEST_F(OnboardingViewTest, SetupStepWithEachCardSelected)
{
    grantAll();
    show();
    ASSERT_TRUE(shown(item("onboardingSetupStep")));
    auto *dash = item("engineCard_dashscope");
    auto *volc = item("engineCard_volcengine");
    auto *local = item("engineCard_mlx");
    ASSERT_TRUE(dash && volc && local);
    // The badge is visible while its card is selected. After the click on the other card below it
    // must be gone.
    EXPECT_TRUE(shown(item(dash, "engineCardBadge")));
    // The on-device card shows its note in place of the description.
    EXPECT_FALSE(shown(item(local, "engineCardDescription")));
    EXPECT_TRUE(shown(item(local, "engineCardNote")));
    screenshot("onboarding-setup-lirant");

    click(volc);
    settle();
    EXPECT_EQ(flow->setupStep()->selectedEngine(), QStringLiteral("volcengine"));
    EXPECT_FALSE(shown(item(dash, "engineCardBadge")));
    screenshot("onboarding-setup-ondrix");

    click(local); // dimmed: nothing changes
    settle();
    EXPECT_EQ(flow->setupStep()->selectedEngine(), QStringLiteral("volcengine"));
    EXPECT_TRUE(flow->canContinue());
}

TEST_F(OnboardingViewTest, SetupStepWithoutTheOnDeviceCard)
{
    grantAll();
    // One byte under 8 GiB, which is 8,589,934,591 bytes and the largest size that still leaves
    // the card out.
    show(app::MLXCompatibilityStatus::evaluate(true, (std::uint64_t{1} << 33) - 1));
    ASSERT_NE(item("engineCard_dashscope"), nullptr);
    // The item must not exist at all, which is stricter than being hidden.
    EXPECT_EQ(item("engineCard_mlx"), nullptr);
    screenshot("onboarding-setup-no-on-device");
}

TEST_F(OnboardingViewTest, TryItStepFollowsTheHotkeyAndKeepsItsKeyBoxWidth)
{
    grantAll();
    show();
    click(item("onboardingContinue"));
    ASSERT_TRUE(pumpUntil([&] { return shown(item("onboardingTryItStep")); }, 10s));
    settle();
    EXPECT_EQ(text(item("tryItKeyLabel")), QStringLiteral("Right ⌘"));
    EXPECT_EQ(text(item("tryItSubtitle")), QStringLiteral("Hold Right ⌘ and speak, then release"));
    EXPECT_EQ(text(item(item("instructionHold"), "instructionTitle")), QStringLiteral("Hold Right ⌘ and speak"));
    const auto numbers = findItems(view.get(), QStringLiteral("instructionNumber"));
    ASSERT_EQ(numbers.size(), 3);
    EXPECT_EQ(text(numbers[0]), QStringLiteral("1"));
    EXPECT_EQ(text(numbers[2]), QStringLiteral("3"));
    // The same button serves all steps, and on the last one only its label changes.
    EXPECT_EQ(text(item("onboardingContinueLabel")), QStringLiteral("Finish"));
    screenshot("onboarding-tryit-default-key");

    // Changes only the display name in a copy of the current hotkey, which is enough to update the
    // texts of the step.
    auto config = settings.hotkeyConfig();
    config.displayName = "Right Control + Mouse Button 5 (long name)";
    settings.setHotkeyConfig(config);
    ASSERT_TRUE(pumpUntil([&] { return text(item("tryItKeyLabel")) == QString::fromStdString(config.displayName); },
                          10s));
    settle();
    // The box keeps its width of 160 with a label far too long for it. The subtitle still carries
    // the full name.
    EXPECT_EQ(item("tryItKeyBox")->width(), 160.0);
    EXPECT_EQ(text(item("tryItSubtitle")),
              QStringLiteral("Hold Right Control + Mouse Button 5 (long name) and speak, then release"));
    screenshot("onboarding-tryit-long-key");

    // On this step the button finishes, so one click has to set the stored flag.
    click(item("onboardingContinue"));
    EXPECT_TRUE(settings.onboardingCompleted());
}

} // namespace
} // namespace quillo::mainui::onboarding
