/*
 * Turns each HUD call into a line of text appended to one list, in call order. The show methods
 * then also set the matching phase on the owned state, while the panel, timer and finishing
 * methods leave the state alone. No timer is started and no callback passed in is run, so a phase
 * stays until the next show call or until the test changes the state itself.
 */
#include "quillo/hud/fakes/RecordingHUD.h"

#include <chrono>

namespace quillo::hud {

namespace {
std::string text(const QString &value)
{
    return value.toStdString();
}
std::string text(const std::optional<QString> &value)
{
    // An absent text reads "nil" and an empty one reads as nothing: `showBoot(nil)` against
    // `showBoot()`.
    return value ? value->toStdString() : std::string("nil");
}
std::string ms(async::Duration duration)
{
    // A delay of 1.5 seconds reads "1500ms"; fractions of a millisecond are cut off, not rounded.
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + "ms";
}
std::string phaseName(const DynamicIslandPhase &phase)
{
    // Just the case name: texts carried by the phase do not reach the recorded line.
    return phase.name().toStdString();
}
} // namespace

void RecordingHUD::showMini()
{
    record("showMini");
    m_state.setPhase(DynamicIslandPhase::mini());
}

void RecordingHUD::showListening(bool, SpectrumProvider spectrumProvider)
{
    // The active flag is left out of the line, so a test cannot tell its value from the calls.
    record("showListening");
    m_spectrumProvider = std::move(spectrumProvider);
    m_state.setPhase(DynamicIslandPhase::listening());
}

void RecordingHUD::showComposing(bool, SpectrumProvider spectrumProvider)
{
    record("showComposing");
    // Shares one slot with `showListening`, so the later of the two calls wins; other show methods
    // leave it in place.
    m_spectrumProvider = std::move(spectrumProvider);
    m_state.setPhase(DynamicIslandPhase::composing());
}

void RecordingHUD::showTranscribing(const QString &confirmed, const std::optional<QString> &provisional)
{
    record("showTranscribing(" + text(confirmed) + ", " + text(provisional) + ")");
    m_state.setPhase(DynamicIslandPhase::transcribing(confirmed, provisional));
}

void RecordingHUD::showTranscribingPending(const QString &confirmed)
{
    record("showTranscribingPending(" + text(confirmed) + ")");
    // Ends in the same phase as `showTranscribing` without a provisional text; the recorded line
    // is what tells the two apart.
    m_state.setPhase(DynamicIslandPhase::transcribing(confirmed, std::nullopt));
}

void RecordingHUD::showThinking(std::optional<double>, std::function<void()>)
{
    // Neither the duration nor the completion callback is kept, so code waiting for that callback
    // will not continue by itself.
    record("showThinking");
    m_state.setPhase(DynamicIslandPhase::processing());
}

void RecordingHUD::showComposeProcessing(std::optional<double>, std::function<void()>)
{
    record("showComposeProcessing");
    m_state.setPhase(DynamicIslandPhase::composeProcessing());
}

void RecordingHUD::showBoot(const std::optional<QString> &message)
{
    record("showBoot(" + text(message) + ")");
    m_state.setPhase(DynamicIslandPhase::boot(message));
}

// The parameter is called `value` because one named `text` would hide the helper used in the body.
void RecordingHUD::showHelloThenHide(const QString &value, async::Duration after)
{
    record("showHelloThenHide(" + text(value) + ", " + ms(after) + ")");
    m_state.setPhase(DynamicIslandPhase::hello(value));
}

void RecordingHUD::showPrompt(const QString &message, const QString &actionTitle, std::function<void()>)
{
    record("showPrompt(" + text(message) + ", " + text(actionTitle) + ")");
    m_state.setPhase(DynamicIslandPhase::prompt(message, actionTitle));
}

void RecordingHUD::showTransientError(const QString &title, const std::optional<QString> &message,
                                      async::Duration autoHideAfter)
{
    // Kept apart from the line, which omits the delay; a second error overwrites it.
    m_transientErrorAutoHide = autoHideAfter;
    record("showTransientError(" + text(title) + ", " + text(message) + ")");
    m_state.setPhase(DynamicIslandPhase::error(title, message));
}

void RecordingHUD::finishProcessingAndHide(async::Duration after)
{
    // Records the request without hiding: the phase stays what it was.
    record("finishProcessingAndHide(" + ms(after) + ")");
}

void RecordingHUD::ensurePanel(const DynamicIslandPhase &initialPhase)
{
    // Creates no panel and does not apply the given phase to the state.
    record("ensurePanel(" + phaseName(initialPhase) + ")");
}

void RecordingHUD::invalidateTransientTimers()
{
    record("invalidateTransientTimers");
}

void RecordingHUD::updateMouseInteraction()
{
    record("updateMouseInteraction");
}

void RecordingHUD::preparePanelFrameForPhaseTransition(const DynamicIslandPhase &phase)
{
    record("preparePanelFrameForPhaseTransition(" + phaseName(phase) + ")");
}

void RecordingHUD::updatePanelFrame(const DynamicIslandPhase &phase, bool animated)
{
    // Gives "updatePanelFrame(composeProcessing, animated)" or, without animation,
    // "updatePanelFrame(composeProcessing)".
    record("updatePanelFrame(" + phaseName(phase) + (animated ? ", animated)" : ")"));
}

void RecordingHUD::orderPanelFront()
{
    record("orderPanelFront");
}

void RecordingHUD::snapPanelFrame(const DynamicIslandPhase &phase)
{
    record("snapPanelFrame(" + phaseName(phase) + ")");
}

} // namespace quillo::hud
