// Creates the real HUD panel on an X display, shows every phase in turn and
// writes a screenshot of each to the build folder. Skips without a display.
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <functional>

#include "HUD/HUDPanelController.h"
#include "HUD/InteractionHUDCoordinator.h"
#include "HUD/QuickHUDWindowSystem.h"

namespace quillo::hud {
namespace {

using namespace std::chrono_literals;
using Phase = DynamicIslandPhase;

bool g_hasDisplay = false;

void pump(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

QQuickWindow *panelWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->property("quilloHUDPanel").toBool())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

struct Step {
    const char *name;
    std::function<void()> show;
};

TEST(HUDPanelSmoke, CyclesEveryPhaseOnTheRealPanel)
{
    if (!g_hasDisplay)
        GTEST_SKIP() << "No X display";

    QuickHUDWindowSystem windows;
    HUDPanelController hud(windows, async::SystemClock::shared());
    InteractionHUDCoordinator coordinator(hud);
    const QString folder = QStringLiteral(QUILLO_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));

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
        pump(150ms);
        EXPECT_EQ(hud.state().phase().name(), QString::fromLatin1(step.name));
        ASSERT_NE(hud.panel(), nullptr);
        QQuickWindow *window = panelWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_EQ(QRectF(window->geometry()), hud.panel()->frame());

        // The panel is at least the phase's size and stands 24 above the bottom of the usable area.
        const QRectF frame = hud.panel()->frame();
        const QSizeF needed = hud.panelSize(hud.state().phase());
        EXPECT_GE(frame.width(), needed.width());
        EXPECT_GE(frame.height(), needed.height());
        const QRect available = window->screen()->availableGeometry();
        EXPECT_EQ(frame.bottom(), available.y() + available.height() - 24);

        auto *label = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("phaseName"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), QString::fromLatin1(step.name));

        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral("%1/hud-%2-%3.png").arg(folder).arg(index, 2, 10, QChar(u'0')).arg(
            QString::fromLatin1(step.name))));
        if (std::string_view(step.name) == "result") {
            const QPixmap screen = window->screen()->grabWindow(0);
            EXPECT_TRUE(screen.save(folder + QStringLiteral("/hud-screen-result.png")));
        }
        ++index;
    }

    // Hidden: the panel goes away after the phase animation.
    pump(600ms);
    EXPECT_EQ(hud.panel(), nullptr);
    EXPECT_EQ(panelWindow(), nullptr);
}

// X is reachable: checked before Qt connects, which would abort without it.
bool displayReachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

} // namespace
} // namespace quillo::hud

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const bool reachable = quillo::hud::displayReachable();
    // The test runner sets the offscreen platform for every test; this one
    // wants the real X server when there is one.
    qputenv("QT_QPA_PLATFORM", reachable ? "xcb" : "offscreen");
    QGuiApplication app(argc, argv);
    quillo::hud::g_hasDisplay = reachable && QGuiApplication::platformName() == QLatin1String("xcb");
    return RUN_ALL_TESTS();
}
