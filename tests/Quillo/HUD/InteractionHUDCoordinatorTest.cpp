/*
 * Sends intents through the coordinator to a controller on fake windows and a manual clock, then
 * checks the resulting phase, frame and callbacks. Phases change within present itself, so several
 * tests read them at once. Frame changes and timers need more: the tests drain the event queue
 * first and then advance the clock, in that order, so that work started by the phase handler is in
 * place before time passes.
 */
#include "HUDTestFixture.h"

#include "quillo/hud/InteractionHUDCoordinator.h"

namespace quillo::hud::testing {
namespace {

// Counts the mouse-interaction updates the coordinator asks for.
class CountingController : public HUDPanelController {
public:
    using HUDPanelController::HUDPanelController;
    // Counts and then runs the real update, so the controller behaves as usual. Calls that the
    // controller makes to itself are counted as well.
    void updateMouseInteraction() override
    {
        ++mouseUpdates;
        HUDPanelController::updateMouseInteraction();
    }
    int mouseUpdates = 0;
};

using Coordinator = HUDFixture<CountingController>;

TEST_F(Coordinator, ComposeSessionFlagIsSetOnlyOnChange)
{
    InteractionHUDCoordinator coordinator(hud);
    hud.showMini();
    settle();
    // Showing the pill may have asked for updates of its own, so the count starts afresh here.
    hud.mouseUpdates = 0;
    coordinator.present(intent::ComposeSessionActive{true});
    EXPECT_TRUE(hud.state().isComposeSessionActive());
    EXPECT_EQ(hud.mouseUpdates, 1);
    coordinator.present(intent::ComposeSessionActive{true});
    EXPECT_EQ(hud.mouseUpdates, 1);
    coordinator.present(intent::ComposeSessionActive{false});
    EXPECT_FALSE(hud.state().isComposeSessionActive());
    EXPECT_EQ(hud.mouseUpdates, 2);
}

TEST_F(Coordinator, ResultTakesItsSizeBeforeThePhaseAndKeepsTheSpectrum)
{
    InteractionHUDCoordinator coordinator(hud);
    coordinator.present(intent::Listening{true, [] { return QList<float>{0.4f}; }});
    settle();
    QRectF frameAtChange;
    // The slot runs inside the phase change, so it captures the frame as it was at that moment.
    // Reading the frame after present would also pass if the resize came too late.
    QObject::connect(&hud.state(), &DynamicIslandState::phaseChanged, [&] { frameAtChange = frame(); });
    int dismissed = 0, copied = 0, asked = 0;
    coordinator.present(intent::Result{"hello world", [&] { ++dismissed; }, [&] { ++copied; }, [&] { ++asked; }});
    EXPECT_EQ(frameAtChange, placed(Phase::result("")));
    EXPECT_EQ(frameAtChange.size(), QSizeF(340, 180));
    EXPECT_EQ(hud.state().phase(), Phase::result("hello world"));
    EXPECT_EQ(hud.state().audioSpectrum(), QList<float>{0.4f});
    hud.state().onDismiss().call();
    hud.state().onCopy().call();
    hud.state().onAskAI().call();
    EXPECT_EQ(dismissed + copied + asked, 3);
    advance(1min);
    EXPECT_EQ(hud.state().phase(), Phase::result("hello world")); // no timer
}

TEST_F(Coordinator, AResultShownSoonAfterFinishProcessingStays)
{
    InteractionHUDCoordinator coordinator(hud);
    coordinator.present(intent::Thinking{std::nullopt, nullptr});
    settle();
    coordinator.present(intent::FinishProcessing{500ms});
    // The return to mini is due at 500 ms and the result arrives at 200. The later second passes
    // that moment, so a timer left running would replace the result.
    advance(200ms);
    coordinator.present(intent::Result{"text", {}, {}, {}});
    settle();
    advance(1s);
    EXPECT_EQ(hud.state().phase(), Phase::result("text"));
}

TEST_F(Coordinator, FinishProcessingReturnsToMini)
{
    InteractionHUDCoordinator coordinator(hud);
    coordinator.present(intent::Transcribing{"partial", QString("more")});
    settle();
    coordinator.present(intent::FinishProcessing{500ms});
    // Exactly the given delay is enough to return to mini.
    advance(500ms);
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(Coordinator, EachIntentReachesItsOperation)
{
    InteractionHUDCoordinator coordinator(hud);
    coordinator.present(intent::Composing{true, nullptr});
    EXPECT_EQ(hud.state().phase(), Phase::composing());
    coordinator.present(intent::TranscribingPending{"draft"});
    EXPECT_EQ(hud.state().phase(), Phase::transcribing("draft", std::nullopt));
    EXPECT_TRUE(hud.state().isTranscribingPendingRewrite());
    int completions = 0;
    coordinator.present(intent::ComposeProcessing{0.5, [&] { ++completions; }});
    EXPECT_EQ(hud.state().phase(), Phase::composeProcessing());
    settle();
    // The duration is in seconds, so 0.5 ends at 500 ms and 600 is past it. The callback must have
    // run once, not again on the next phase.
    advance(600ms);
    EXPECT_EQ(completions, 1);
    coordinator.present(intent::TransientError{"Rewrite failed", std::nullopt, 2s});
    EXPECT_EQ(hud.state().phase(), Phase::error("Rewrite failed", std::nullopt));
    settle();
    advance(2s);
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(Coordinator, MiniBehavesLikeShowMini)
{
    InteractionHUDCoordinator coordinator(hud);
    coordinator.present(intent::Listening{true, nullptr});
    settle();
    // Listening was given no spectrum source, so a value is set by hand to show that mini clears
    // it.
    hud.state().setAudioSpectrum({0.2f});
    coordinator.present(intent::Mini{});
    EXPECT_EQ(hud.state().phase(), Phase::mini());
    EXPECT_TRUE(hud.state().audioSpectrum().isEmpty());
    EXPECT_EQ(frame().size(), QSizeF(120, 44)); // the shrink to the pill waits
    settle();
    // Listening leaves a 120 x 44 frame, which is kept for the animation so that the content isn't
    // cut off; after 420 ms the panel takes the pill's 80 x 20.
    advance(420ms);
    EXPECT_EQ(frame(), QRectF(680, 831, 80, 20));
}

} // namespace
} // namespace quillo::hud::testing
