// Creates the real HUD panel on an X display, shows every phase in turn through
// the controller (its timers on a manual clock) and writes a screenshot of each
// to the build folder. Skips without a display.
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

#include "HUDViewTestSupport.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/InteractionHUDCoordinator.h"
#include "quillo/hud/QuickHUDWindowSystem.h"

namespace quillo::hud {
namespace {

using namespace std::chrono_literals;
using Phase = DynamicIslandPhase;

using namespace viewtest;

struct Step {
    const char *name;
    std::function<void()> show;
};

TEST(HUDPanelSmoke, CyclesEveryPhaseOnTheRealPanel)
{
    if (!hasDisplay())
        GTEST_SKIP() << "No X display";

    async::ManualClock clock;
    QuickHUDWindowSystem windows;
    HUDPanelController hud(windows, clock);
    InteractionHUDCoordinator coordinator(hud);

    const std::vector<Step> steps{
        {"mini", [&] { hud.showMini(); }},
        {"boot", [&] { hud.showBoot(QStringLiteral("Starting Quillo")); }},
        {"hello", [&] { hud.showHelloThenHide(QStringLiteral("Hello"), 60s); }},
        {"listening", [&] { hud.showListening(true, [] { return QList<float>{0.2f, 0.6f, 0.4f}; }); }},
        {"composing", [&] { hud.showComposing(true, [] { return QList<float>{0.5f}; }); }},
        {"transcribing", [&] { hud.showTranscribing(QStringLiteral("Hello wor"), QStringLiteral("ld")); }},
        {"processing", [&] { hud.showThinking(60.0, nullptr); }},
        {"composeProcessing", [&] { hud.showComposeProcessing(60.0, nullptr); }},
        {"result", [&] { coordinator.present(intent::Result{QStringLiteral("Hello world."), {}, {}, {}}); }},
        {"prompt",
         [&] {
             hud.showPrompt(QStringLiteral("Permissions required to use Quillo:\n\u2022 Microphone (for recording)\n"
                                           "\u2022 \u2713 Accessibility (for inserting text)"),
                            QStringLiteral("Open Settings"), [] {});
         }},
        {"error", [&] { hud.showTransientError(QStringLiteral("Recording failed"), std::nullopt, 60s); }},
        {"errorReport",
         [&] {
             const auto phase = Phase::errorReport(QStringLiteral("Quillo stopped"), QStringLiteral("Details"), false);
             hud.invalidateTransientTimers();
             hud.preparePanelFrameForPhaseTransition(phase);
             hud.state().showErrorReport(QStringLiteral("Quillo stopped"), QStringLiteral("Details"), false);
             hud.updatePanelFrame(phase, true);
             hud.updateMouseInteraction();
         }},
        {"toolbar", [&] { hud.showToolbar(); }},
        {"hidden", [&] { hud.state().hide(); }},
    };

    int index = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.show();
        async::drainEvents(); // the phase handler
        // Deferred shrinks apply; the hidden panel stays until the clock moves on.
        if (std::string_view(step.name) != "hidden")
            clock.advance(HUDPanelController::kPhaseAnimationDuration);
        EXPECT_EQ(hud.state().phase().name(), QString::fromLatin1(step.name));
        ASSERT_NE(hud.panel(), nullptr);
        QQuickWindow *window = panelWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        // The X server applies a new frame in its own time; then the view takes its size.
        EXPECT_TRUE(waitForFrame(window, hud.panel()->frame()));
        EXPECT_TRUE(settle(window));

        // The panel is at least the phase's size and stands 24 above the bottom of the usable area.
        const QRectF frame = hud.panel()->frame();
        const QSizeF needed = hud.panelSize(hud.state().phase());
        EXPECT_GE(frame.width(), needed.width());
        EXPECT_GE(frame.height(), needed.height());
        const QRect available = window->screen()->availableGeometry();
        EXPECT_EQ(frame.bottom(), available.y() + available.height() - 24);

        // The island stands on the panel's bottom edge, centred (to the pixel).
        QQuickItem *shape = findItem(window, QStringLiteral("islandShape"));
        ASSERT_NE(shape, nullptr);
        const QRectF island = shape->mapRectToScene(QRectF(0, 0, shape->width(), shape->height()));
        EXPECT_NEAR(island.bottom(), frame.height(), 1e-6);
        EXPECT_NEAR(island.center().x(), frame.width() / 2, 0.5);

        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("hud-%1-%2").arg(index, 2, 10, QChar(u'0')).arg(
                                               QString::fromLatin1(step.name))));
        if (std::string_view(step.name) == "result") {
            const QPixmap screen = window->screen()->grabWindow(0);
            EXPECT_TRUE(screen.save(QStringLiteral(QUILLO_SCREENSHOT_DIR "/hud-screen-result.png")));
        }
        ++index;
    }

    // Hidden: the panel goes away after the phase animation.
    clock.advance(HUDPanelController::kPhaseAnimationDuration);
    EXPECT_EQ(hud.panel(), nullptr);
    EXPECT_TRUE(pumpUntil([] { return panelWindow() == nullptr; }, 5000ms));
}

} // namespace
} // namespace quillo::hud

