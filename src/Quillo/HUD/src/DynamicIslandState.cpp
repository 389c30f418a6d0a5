/*
 * Holds the observable state of the island and signals its changes. Plain fields go through
 * assign, which skips equal values; the fields that affect the island's size go through
 * assignSized, which recomputes that size as well. Show operations that reset leftover values set
 * the phase first and the values after it. Action setters are the exception to the equality check.
 * hide and returnToMini end with a common reset of hover, progress, spectrum and transcript flags.
 */
#include "quillo/hud/DynamicIslandState.h"

#include "quillo/async/MainThread.h"

namespace quillo::hud {
namespace {

// Stores `value` and tells the observers, unless it equals what is stored.
template <class T, class Signal>
void assign(DynamicIslandState *self, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(self->*signal)();
}

} // namespace

DynamicIslandState::DynamicIslandState(QObject *parent) : QObject(parent)
{
    // The size is derived from the fields' initial values, and the notified copy starts equal to
    // it, so islandSizeChanged is first sent when the size really moves.
    m_islandSize = hud::islandSize(m_phase, {m_hasLastResult, m_isMiniHovered, m_transcriptPillWidth});
    m_notifiedIslandSize = m_islandSize;
}

// The new size is stored before the field's own signal goes out, so a handler of that signal
// already reads a size that fits the new value. The size signal follows, and only if the size
// differs from the last one announced: a new transcript text changes m_phase but leaves the size
// alone.
template <class T>
void DynamicIslandState::assignSized(T &field, const T &value, void (DynamicIslandState::*signal)())
{
    if (field == value)
        return;
    field = value;
    m_islandSize = hud::islandSize(m_phase, {m_hasLastResult, m_isMiniHovered, m_transcriptPillWidth});
    Q_EMIT(this->*signal)();
    notifyIslandSize();
}

void DynamicIslandState::notifyIslandSize()
{
    // A handler of the first signal may have moved the size again and
    // announced it already.
    if (m_islandSize == m_notifiedIslandSize)
        return;
    // Recorded before emitting, so a handler that changes the size again compares against the
    // value being announced now.
    m_notifiedIslandSize = m_islandSize;
    Q_EMIT islandSizeChanged();
}

void DynamicIslandState::setPhase(const Phase &phase)
{
    async::assertMainThread();
    if (phase == m_phase)
        return;
    // Runs before the phase is stored, while the pill width does not yet count towards the island
    // size. The size computed for the phase change then already uses the minimum width instead of
    // the last transcript's. Later texts within Transcribing skip this and keep the width reached.
    if (phase.kind() == Phase::Kind::Transcribing && m_phase.kind() != Phase::Kind::Transcribing) {
        // A new transcript: its pill starts narrow and waits for its own row.
        assign(this, m_transcriptContentWidth, 0.0, &DynamicIslandState::transcriptContentWidthChanged);
        setTranscriptPillWidth(kTranscribingMinWidth);
    }
    assignSized(m_phase, phase, &DynamicIslandState::phaseChanged);
}

void DynamicIslandState::setAudioSpectrum(const QList<float> &levels)
{
    assign(this, m_audioSpectrum, levels, &DynamicIslandState::audioSpectrumChanged);
}

void DynamicIslandState::setProgress(double progress)
{
    assign(this, m_progress, progress, &DynamicIslandState::progressChanged);
}

void DynamicIslandState::setTranscribingPendingRewrite(bool pending)
{
    assign(this, m_isTranscribingPendingRewrite, pending, &DynamicIslandState::isTranscribingPendingRewriteChanged);
}

// Actions have no equality: every write notifies, even none over none.
#define QUILLO_HUD_ACTION_SETTER(Setter, field, signal)                                                                \
    void DynamicIslandState::Setter(const HUDAction &action)                                                           \
    {                                                                                                                  \
        field = action;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }
QUILLO_HUD_ACTION_SETTER(setOnDismiss, m_onDismiss, onDismissChanged)
QUILLO_HUD_ACTION_SETTER(setOnCopy, m_onCopy, onCopyChanged)
QUILLO_HUD_ACTION_SETTER(setOnRetry, m_onRetry, onRetryChanged)
QUILLO_HUD_ACTION_SETTER(setOnAskAI, m_onAskAI, onAskAIChanged)
QUILLO_HUD_ACTION_SETTER(setOnSecondaryAction, m_onSecondaryAction, onSecondaryActionChanged)
QUILLO_HUD_ACTION_SETTER(setOnComposeSelect, m_onComposeSelect, onComposeSelectChanged)
QUILLO_HUD_ACTION_SETTER(setOnTeleprompter, m_onTeleprompter, onTeleprompterChanged)
QUILLO_HUD_ACTION_SETTER(setOnCopyLastResult, m_onCopyLastResult, onCopyLastResultChanged)
QUILLO_HUD_ACTION_SETTER(setOnToolbarDismiss, m_onToolbarDismiss, onToolbarDismissChanged)
#undef QUILLO_HUD_ACTION_SETTER

void DynamicIslandState::setHasLastResult(bool has)
{
    // Matters for the size of the toolbar, which is 244 wide with a last result and 206 without;
    // in other phases the size stays and just the field's signal is sent.
    assignSized(m_hasLastResult, has, &DynamicIslandState::hasLastResultChanged);
}

void DynamicIslandState::setMiniHovered(bool hovered)
{
    assignSized(m_isMiniHovered, hovered, &DynamicIslandState::isMiniHoveredChanged);
}

void DynamicIslandState::setToolbarModeName(const QString &name)
{
    assign(this, m_toolbarModeName, name, &DynamicIslandState::toolbarModeNameChanged);
}

void DynamicIslandState::setToolbarModeIconSystemName(const std::optional<QString> &name)
{
    assign(this, m_toolbarModeIconSystemName, name, &DynamicIslandState::toolbarModeIconSystemNameChanged);
}

QVariant DynamicIslandState::toolbarModeIconSystemNameValue() const
{
    return m_toolbarModeIconSystemName ? QVariant(*m_toolbarModeIconSystemName) : QVariant();
}

void DynamicIslandState::setToolbarModeColor(const QColor &color)
{
    assign(this, m_toolbarModeColor, color, &DynamicIslandState::toolbarModeColorChanged);
}

void DynamicIslandState::setUsesSubtleMiniModeBorder(bool subtle)
{
    assign(this, m_usesSubtleMiniModeBorder, subtle, &DynamicIslandState::usesSubtleMiniModeBorderChanged);
}

void DynamicIslandState::setComposeSessionActive(bool active)
{
    assign(this, m_isComposeSessionActive, active, &DynamicIslandState::isComposeSessionActiveChanged);
}

void DynamicIslandState::setTranscribingComposeContext(bool compose)
{
    assign(this, m_isTranscribingComposeContext, compose, &DynamicIslandState::isTranscribingComposeContextChanged);
}

void DynamicIslandState::setTranscriptContentWidth(double width)
{
    // Zero marks a transcript with no measured row yet. setPhase writes it directly through
    // assign, so this check does not get in its way.
    if (width <= 0)
        return;
    assign(this, m_transcriptContentWidth, width, &DynamicIslandState::transcriptContentWidthChanged);
}

void DynamicIslandState::setTranscriptPillWidth(double width)
{
    assignSized(m_transcriptPillWidth, width, &DynamicIslandState::transcriptPillWidthChanged);
}

void DynamicIslandState::showBoot(const std::optional<QString> &message)
{
    // The phase goes first, so direct handlers of phaseChanged still see the old spectrum and
    // progress; HUDPanelController reacts through a queued call and sees the final values.
    setPhase(Phase::boot(message));
    setAudioSpectrum({});
    setProgress(0);
}

void DynamicIslandState::showHello(const QString &text)
{
    setPhase(Phase::hello(text));
    setAudioSpectrum({});
    setProgress(0);
}

void DynamicIslandState::showListening()
{
    setPhase(Phase::listening());
    setAudioSpectrum({});
    setProgress(0);
}

void DynamicIslandState::showComposing()
{
    setPhase(Phase::composing());
    setAudioSpectrum({});
    setProgress(0);
}

void DynamicIslandState::showTranscribing(const QString &confirmed, const std::optional<QString> &provisional)
{
    setPhase(Phase::transcribing(confirmed, provisional));
    // Cleared explicitly, because showTranscribingPending uses the same phase kind and leaves the
    // flag set.
    setTranscribingPendingRewrite(false);
    setProgress(0);
}

void DynamicIslandState::showTranscribingPending(const QString &confirmed)
{
    setPhase(Phase::transcribing(confirmed, std::nullopt));
    setTranscribingPendingRewrite(true);
    setProgress(0);
}

void DynamicIslandState::showProcessing()
{
    // Does nothing if this phase is already showing, but progress still goes back to zero.
    setPhase(Phase::processing());
    setProgress(0);
}

void DynamicIslandState::showComposeProcessing()
{
    setPhase(Phase::composeProcessing());
    setProgress(0);
}

void DynamicIslandState::showResult(const QString &text) { setPhase(Phase::result(text)); }

void DynamicIslandState::showPrompt(const QString &message, const QString &actionTitle)
{
    setPhase(Phase::prompt(message, actionTitle));
}

void DynamicIslandState::showError(const QString &title, const std::optional<QString> &message)
{
    setPhase(Phase::error(title, message));
}

void DynamicIslandState::showErrorReport(const QString &title, const QString &detail, bool isCrash)
{
    setPhase(Phase::errorReport(title, detail, isCrash));
}

void DynamicIslandState::showToolbar() { setPhase(Phase::toolbar()); }

void DynamicIslandState::hide()
{
    if (m_phase.kind() != Phase::Kind::Hidden)
        setPhase(Phase::hidden());
    // Runs even when the phase was Hidden already, so values set since then are cleared too.
    resetTransientState();
}

void DynamicIslandState::returnToMini()
{
    if (m_phase.kind() != Phase::Kind::Mini)
        setPhase(Phase::mini());
    resetTransientState();
}

void DynamicIslandState::resetTransientState()
{
    setAudioSpectrum({});
    setProgress(0);
    // Through assignSized this also shrinks a hovered mini island from 80 by 20 back to 55 by 10.
    setMiniHovered(false);
    setTranscribingPendingRewrite(false);
    setTranscribingComposeContext(false);
}

} // namespace quillo::hud
