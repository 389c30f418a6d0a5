/*
 * Shows each phase on a controller that starts without a panel and compares the panel's
 * click-through flag, shadow, hover rectangle and interactive rectangle with a table row, along
 * with whether the application was activated. In the table, click-through phases have neither
 * rectangle, pills that take the mouse have both at the same size, and cards have just the
 * interactive one. Because the panel is made for the phase under test, rectangles start at its
 * origin; the last test covers a panel that is larger than its content.
 */
#include "HUDTestFixture.h"

#include "quillo/hud/InteractionHUDCoordinator.h"

#include <functional>

namespace quillo::hud::testing {
namespace {

// One row of the table. Rectangles are given as sizes, and std::nullopt means the panel must have
// no rectangle at all, which differs from an empty one.
struct ClickCase {
    const char *name;
    std::function<void(HUDPanelController &)> show;
    bool ignoresMouse;
    bool shadow;
    // Both in panel coordinates; the panel is made for the phase, so the
    // content rectangle is the whole panel.
    std::optional<QSizeF> hoverRect;
    std::optional<QSizeF> interactiveRect;
    // Defaults to false, so a row that leaves it out also requires that the application is not
    // activated.
    bool activatesApplication = false;
};

class ClickThrough : public HUDFixture<>, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickThrough, PerPhase)
{
    const auto &c = GetParam();
    c.show(hud);
    settle();
    // Places the size at the panel's origin and passes std::nullopt through, so that a missing
    // rectangle is compared as missing.
    const auto rect = [](std::optional<QSizeF> size) {
        return size ? std::optional<QRectF>(QRectF(QPointF(0, 0), *size)) : std::nullopt;
    };
    EXPECT_EQ(panel().ignoresMouseEvents, c.ignoresMouse);
    EXPECT_EQ(panel().hasShadow, c.shadow);
    EXPECT_EQ(panel().hoverRect, rect(c.hoverRect));
    EXPECT_EQ(panel().interactiveRect, rect(c.interactiveRect));
    EXPECT_EQ(windows.activations > 0, c.activatesApplication);
}

// How the orchestrator shows an error report: it sets the card itself.
void showErrorReport(HUDPanelController &hud)
{
    // The phase is built up front and passed to each call, because the state still holds the
    // previous phase until showErrorReport() below.
    const auto phase = DynamicIslandPhase::errorReport("Quillo stopped", "details", true);
    hud.invalidateTransientTimers();
    // The panel has to exist before its frame can be prepared, and that preparation comes before
    // the state changes, so the card does not appear in a frame meant for another phase.
    hud.ensurePanel(phase);
    hud.preparePanelFrameForPhaseTransition(phase);
    hud.state().showErrorReport("Quillo stopped", "details", true);
    hud.updatePanelFrame(phase, true);
    hud.updateMouseInteraction();
}

void showResult(HUDPanelController &hud)
{
    // The coordinator is a temporary that is gone when this statement ends, so the result card has
    // to stand without it by the time the test checks the panel.
    InteractionHUDCoordinator(hud).present(intent::Result{"done", {}, {}, {}});
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ClickThrough,
    ::testing::Values(
        ClickCase{"hidden",
                  [](auto &hud) {
                      // Hiding alone makes no panel, so the pill is shown first. The checks then
                      // read the panel while it still waits for its delayed teardown.
                      hud.showMini();
                      hud.state().hide();
                  },
                  true, false, std::nullopt, std::nullopt},
        ClickCase{"mini", [](auto &hud) { hud.showMini(); }, false, false, QSizeF(80, 20), QSizeF(80, 20)},
        ClickCase{"toolbar", [](auto &hud) { hud.showToolbar(); }, false, true, QSizeF(206, 44), QSizeF(206, 44)},
        ClickCase{"toolbar_with_last_result",
                  [](auto &hud) {
                      // Set before the toolbar is shown, so the panel is created at the wider
                      // size: 244 instead of 206.
                      hud.state().setHasLastResult(true);
                      hud.showToolbar();
                  },
                  false, true, QSizeF(244, 44), QSizeF(244, 44)},
        ClickCase{"boot", [](auto &hud) { hud.showBoot(QString("Starting")); }, true, true, std::nullopt,
                  std::nullopt},
        ClickCase{"hello", [](auto &hud) { hud.showHelloThenHide("Hi", 1s); }, true, true, std::nullopt,
                  std::nullopt},
        ClickCase{"listening", [](auto &hud) { hud.showListening(true, nullptr); }, true, true, std::nullopt,
                  std::nullopt},
        ClickCase{"listening_in_a_compose_session",
                  [](auto &hud) {
                      // A compose session does not make the listening pill clickable; compare the
                      // transcript row below, where the same flag does.
                      hud.state().setComposeSessionActive(true);
                      hud.showListening(true, nullptr);
                  },
                  true, true, std::nullopt, std::nullopt},
        ClickCase{"composing", [](auto &hud) { hud.showComposing(true, nullptr); }, false, true, QSizeF(120, 44),
                  QSizeF(120, 44)},
        ClickCase{"transcribing", [](auto &hud) { hud.showTranscribing("text", std::nullopt); }, true, true,
                  std::nullopt, std::nullopt},
        ClickCase{"transcribing_in_a_compose_session",
                  [](auto &hud) {
                      // With the session active the transcript takes the mouse over the full 340 x
                      // 44 panel, while the plain transcript above lets clicks through.
                      hud.state().setComposeSessionActive(true);
                      hud.showTranscribing("text", std::nullopt);
                  },
                  false, true, QSizeF(340, 44), QSizeF(340, 44)},
        ClickCase{"processing", [](auto &hud) { hud.showThinking(1.0, nullptr); }, true, true, std::nullopt,
                  std::nullopt},
        ClickCase{"composeProcessing", [](auto &hud) { hud.showComposeProcessing(1.0, nullptr); }, true, true,
                  std::nullopt, std::nullopt},
        ClickCase{"result", showResult, false, true, std::nullopt, QSizeF(340, 180)},
        ClickCase{"prompt", [](auto &hud) { hud.showPrompt("Allow the microphone", "Open", [] {}); }, false, true,
                  std::nullopt, QSizeF(340, 120)},
        ClickCase{"error", [](auto &hud) { hud.showTransientError("Failed", std::nullopt, 2s); }, false, true,
                  std::nullopt, QSizeF(340, 120)},
        ClickCase{"errorReport_brings_the_app_forward", showErrorReport, false, true, std::nullopt,
                  QSizeF(340, 100), true}),
    [](const auto &row) { return std::string(row.param.name); });

using MouseInteraction = HUDFixture<>;

TEST_F(MouseInteraction, RectanglesStandOnTheBottomEdgeOfALargerPanel)
{
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    hud.showComposing(true, nullptr); // the panel keeps the prompt size
    settle();
    ASSERT_EQ(frame().size(), QSizeF(340, 133));
    // The 120 x 44 pill is centred and bottom-aligned in the 340 x 133 panel: x is (340 - 120) / 2
    // = 110 and y is 133 - 44 = 89.
    EXPECT_EQ(panel().interactiveRect, QRectF(110, 89, 120, 44));
    EXPECT_EQ(panel().hoverRect, QRectF(110, 89, 120, 44));
}

} // namespace
} // namespace quillo::hud::testing
