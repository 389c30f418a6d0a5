#pragma once
// Owns the HUD's floating panel and its one DynamicIslandState: creates the
// panel on the first show and tears it down 0.42 s after the HUD became hidden,
// sizes and places it per phase (growing at once, shrinking 0.42 s later),
// decides per phase which clicks it takes, and runs the HUD's timers (greeting,
// transient error, return to mini, the progress ring and the 16 ms spectrum
// poll) on the injected clock. Main thread only; the window system and the
// clock must outlive it.
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "HUD/DynamicIslandState.h"
#include "HUD/HUDPanelGeometry.h"
#include "HUD/HUDPresenting.h"
#include "HUD/HUDTimer.h"
#include "HUD/HUDWindowSystem.h"
#include "quillo/bridge/ComposeMode.h"

namespace quillo::hud {

class HUDPanelController : public QObject, public HUDPresenting {
    Q_OBJECT

public:
    using Phase = DynamicIslandPhase;

    // A copy of the state for diagnostics.
    struct RuntimeSnapshot {
        Phase phase;
        bool isComposeSessionActive = false;
        bool isTranscribingComposeContext = false;
        bool isTranscribingPendingRewrite = false;
        friend bool operator==(const RuntimeSnapshot &, const RuntimeSnapshot &) = default;
    };

    // Delay of a deferred shrink and of the tear-down after hiding.
    static constexpr async::Duration kPhaseAnimationDuration = std::chrono::milliseconds(420);
    static constexpr async::Duration kToolbarHoverExitDelay = std::chrono::milliseconds(120);
    // Spectrum poll and progress ring.
    static constexpr async::Duration kTick = std::chrono::milliseconds(16);
    // From the end of a greeting to the mini pill.
    static constexpr async::Duration kGreetingToMiniDelay = std::chrono::milliseconds(180);

    HUDPanelController(HUDWindowSystem &windows, async::Clock &clock, QObject *parent = nullptr);
    ~HUDPanelController() override;

    DynamicIslandState &state() override { return m_state; }
    const DynamicIslandState &state() const { return m_state; }
    // The panel while it exists.
    HUDPanelWindow *panel() const { return m_panel.get(); }

    // Panel and phase handling.
    void ensurePanel(const Phase &initialPhase) override;
    void updateMouseInteraction() override;
    void invalidateTransientTimers() override;
    void refreshMiniPlacementForActiveDisplayChange();
    RuntimeSnapshot runtimeSnapshot() const;
    bool isPointerInsidePanelFrame() const { return m_isPointerInsidePanelFrame; }

    // Geometry and placement.
    QSizeF panelSize(const Phase &phase) const;
    std::optional<HUDScreen> activeScreen() const;
    void updatePanelFrame(const Phase &phase, bool animated) override;
    void preparePanelFrameForPhaseTransition(const Phase &phase) override;
    void cancelPendingPanelFrameSnap();
    void orderPanelFront() override;
    void snapPanelFrame(const Phase &phase) override;
    VerticalPlacement verticalPlacement() const { return m_verticalPlacement; }
    void setVerticalPlacement(VerticalPlacement placement) { m_verticalPlacement = placement; }
    bool hasPendingFrameSnap() const { return m_pendingFrameSnap.isPending(); }

    // The show operations.
    void showMini() override;
    void showListening(bool active, SpectrumProvider spectrumProvider) override;
    void showComposing(bool active, SpectrumProvider spectrumProvider) override;
    void showTranscribing(const QString &confirmed, const std::optional<QString> &provisional) override;
    void showTranscribingPending(const QString &confirmed) override;
    void showThinking(std::optional<double> durationSeconds, std::function<void()> onComplete) override;
    void showComposeProcessing(std::optional<double> durationSeconds, std::function<void()> onComplete) override;
    void showBoot(const std::optional<QString> &message) override;
    void showHelloThenHide(const QString &text, async::Duration after) override;
    void showPrompt(const QString &message, const QString &actionTitle, std::function<void()> onAction) override;
    void showTransientError(const QString &title, const std::optional<QString> &message,
                            async::Duration autoHideAfter) override;
    void showToolbar();
    void dismissToolbar();
    void finishProcessingAndHide(async::Duration after) override;

    // Compose modes as the toolbar shows them.
    const std::vector<ComposeMode> &composeModes() const { return m_composeModes; }
    void setComposeModes(std::vector<ComposeMode> modes) { m_composeModes = std::move(modes); }
    const std::optional<Uuid> &currentComposeModeId() const { return m_currentComposeModeId; }
    // Told after the user picks a mode.
    std::function<void(const Uuid &)> onComposeModeSelected;
    void updateComposeMode(const ComposeMode &mode);
    const QString &composeHoverTooltipShortcutLabel() const { return m_composeHoverTooltipShortcutLabel; }
    void setComposeTooltipShortcutLabel(const QString &label);
    // Compose recording, or a transcript of a compose session.
    bool shouldEnableComposeHoverTooltip() const;

    // Pointer over the panel.
    void setMiniHover(bool hovered, bool animated);
    void reconcileMiniHoverWithCursor();
    void scheduleToolbarHoverExitCheck();
    // `point` in global coordinates: inside the toolbar, grown by 6.
    bool isCursorInsideToolbarSessionBounds(QPointF point) const;
    void teardownPanel();

private:
    std::optional<QRectF> targetPanelRect(const Phase &phase) const;
    void scheduleDelayedPanelFrameSnap(const Phase &phase);
    void setPanelFrameNow(const QRectF &frame);
    void startPhaseObservationIfNeeded();
    void phaseDidChange();
    void handlePhaseChanged();
    void startActiveDisplayObservationIfNeeded();
    void stopActiveDisplayObservation();
    void handlePanelMouseEntered();
    void handlePanelMouseExited();
    void scheduleOrderOutIfStillHidden();
    void scheduleAutoReturnToMini(async::Duration after, std::function<bool(const Phase &)> predicate);
    void startSpectrumUpdates();
    void pollSpectrum();
    void stopSpectrum();
    void startProgressLoop(const Phase &phase, double durationSeconds, std::function<void()> onComplete);
    // Shared steps of the show operations.
    void prepare(const Phase &phase);
    void finish();
    // The compose flag a transcript takes over from the state before it.
    bool transcriptBelongsToCompose() const;

    // One run of the processing ring; several may run while the phase stays.
    struct ProgressLoop {
        explicit ProgressLoop(async::Clock &clock) : timer(clock) {}
        HUDTimer timer;
        Phase phase;
        async::MonotonicTime start;
        double durationSeconds = 0;
        std::function<void()> onComplete;
    };

    HUDWindowSystem &m_windows;
    async::Clock &m_clock;
    DynamicIslandState m_state;
    std::unique_ptr<HUDPanelWindow> m_panel;

    SpectrumProvider m_spectrumProvider;
    HUDTimer m_spectrumUpdate;
    HUDTimer m_autoHide;
    std::uint64_t m_transientToken = 0;
    HUDTimer m_pendingFrameSnap;
    std::uint64_t m_pendingFrameSnapToken = 0;
    HUDTimer m_orderOut;
    HUDTimer m_toolbarHoverExit;
    std::map<std::uint64_t, std::unique_ptr<ProgressLoop>> m_progressLoops;
    std::uint64_t m_nextProgressLoop = 0;

    // The phase observer: armed while the panel exists, reacting once per
    // change in a later turn of the main thread.
    bool m_observingPhase = false;
    bool m_phaseHandlerPending = false;
    std::uint64_t m_phaseObserverGeneration = 0;
    bool m_observingActiveDisplay = false;

    VerticalPlacement m_verticalPlacement = VerticalPlacement::bottom(24);
    std::vector<ComposeMode> m_composeModes;
    std::optional<Uuid> m_currentComposeModeId;
    QString m_composeHoverTooltipShortcutLabel = QStringLiteral("Fn");
    bool m_isPointerInsidePanelFrame = false;
};

} // namespace quillo::hud
