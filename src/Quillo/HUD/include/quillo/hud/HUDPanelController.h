#pragma once
// Owns the HUD's floating panel and its one DynamicIslandState: creates the
// panel on the first show and tears it down 0.42 s after the HUD became hidden,
// sizes and places it per phase (growing at once, shrinking 0.42 s later),
// decides per phase which clicks it takes, and runs the HUD's timers (greeting,
// transient error, return to mini, the progress ring, the 16 ms spectrum poll
// and the live-transcript width follower) on the injected clock. It also runs
// the pointer's side of the HUD: the resting pill's hover, click (the toolbar)
// and vertical drag, the toolbar's exit check, the two delayed hint cards above
// the panel, and the compose-mode menu above the toolbar. Main thread only; the window system and the clock
// must outlive it.
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/bridge/ComposeMode.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/hud/HUDPanelGeometry.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/hud/HUDTimer.h"
#include "quillo/hud/HUDWindowSystem.h"
#include "quillo/hud/TranscriptWidthFollower.h"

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
        // A processing phase whose return to the pill is already scheduled
        // (the short hold after the result), so it ends by itself.
        bool isProcessingEnding = false;
        friend bool operator==(const RuntimeSnapshot &, const RuntimeSnapshot &) = default;
    };

    // Delay of a deferred shrink and of the tear-down after hiding.
    static constexpr async::Duration kPhaseAnimationDuration = std::chrono::milliseconds(420);
    static constexpr async::Duration kToolbarHoverExitDelay = std::chrono::milliseconds(120);
    // Spectrum poll and progress ring.
    static constexpr async::Duration kTick = std::chrono::milliseconds(16);
    // From the end of a greeting to the mini pill.
    static constexpr async::Duration kGreetingToMiniDelay = std::chrono::milliseconds(180);
    // From a hint card's request to its showing, and its fades.
    static constexpr async::Duration kTooltipShowDelay = std::chrono::milliseconds(400);
    static constexpr async::Duration kTooltipFadeDuration = std::chrono::milliseconds(150);
    // How far the pointer moves vertically before a press on the pill drags it.
    static constexpr double kMiniDragThreshold = 3;

    // A press in progress on the mini pill, in global coordinates (y down).
    struct MiniDragState {
        double startMouseY = 0;
        // The panel frame's bottom edge when the button went down.
        double startPanelBottom = 0;
        // Moved at least 3 points vertically at some point; never reset.
        bool hasDragged = false;
        friend bool operator==(const MiniDragState &, const MiniDragState &) = default;
    };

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
    const std::optional<MiniDragState> &miniDragState() const { return m_miniDragState; }
    // Moves the pill for a drag of `deltaY` points from the press (positive
    // downwards): its bottom edge stays 12 to 272 points above the bottom of
    // the visible area, and its top edge at least 12 points below the middle.
    // The placement is kept for every later phase.
    void applyMiniDrag(double deltaY);
    void scheduleToolbarHoverExitCheck();
    // `point` in global coordinates: inside the toolbar or the open compose
    // menu (each grown by 6), or in the band between them.
    bool isCursorInsideToolbarSessionBounds(QPointF point) const;
    void teardownPanel();

    // The hint cards. Each shows 0.4 s after it was asked for, while its
    // condition still holds, and then ignores further requests until it is
    // dismissed.
    bool shouldShowMiniHoverTooltip() const;
    void showMiniHoverTooltip();
    void dismissMiniHoverTooltip();
    void teardownMiniHoverTooltipPanel();
    void showComposeHoverTooltip();
    void dismissComposeHoverTooltip();
    void teardownComposeHoverTooltipPanel();
    bool isMiniHoverTooltipVisible() const { return m_miniTooltip.isVisible; }
    bool isComposeHoverTooltipVisible() const { return m_composeTooltip.isVisible; }
    HUDTooltipWindow *miniHoverTooltipPanel() const { return m_miniTooltip.panel.get(); }
    HUDTooltipWindow *composeHoverTooltipPanel() const { return m_composeTooltip.panel.get(); }
    // Centred above `anchor`, `gap` points from its top edge, kept 6 points
    // inside the anchor's screen's visible area.
    static void positionTooltipPanel(HUDTooltipWindow &tooltip, const HUDFloatingWindow &anchor, double gap);

    // The compose-mode menu above the toolbar: opens, or closes when open.
    void showComposeDropdownMenu();
    // Harmless when nothing is open.
    void dismissComposeDropdown();
    HUDDropdownWindow *dropdownPanel() const { return m_dropdownPanel.get(); }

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

    // One hint card's window and its pending show.
    struct TooltipSlot {
        TooltipSlot(async::Clock &clock, HUDTooltipCard kind) : card(kind), showTask(clock) {}
        HUDTooltipCard card;
        std::unique_ptr<HUDTooltipWindow> panel;
        bool isVisible = false;
        // A show was requested and not dismissed since (also once it has run).
        bool showRequested = false;
        HUDTimer showTask;
    };
    void showTooltip(TooltipSlot &slot, std::function<bool()> condition);
    void dismissTooltip(TooltipSlot &slot);
    void teardownTooltip(TooltipSlot &slot);
    HUDTooltipWindow &ensureTooltipPanel(TooltipSlot &slot);
    void updateTooltipContent(TooltipSlot &slot);
    bool composeHoverTooltipConditionHolds() const;

    // The mini pill's press, drag and release; true swallows the event.
    bool handleMiniMouseEvent(const HUDMouseEvent &event);
    // Closes the compose menu on a press in any other window of ours.
    bool handleDropdownClick(const HUDMouseEvent &event);
    void selectComposeMode(const Uuid &id);
    void removeMiniMouseMonitor();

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
    TranscriptWidthFollower m_transcriptWidthFollower;
    std::unique_ptr<HUDPanelWindow> m_panel;

    SpectrumProvider m_spectrumProvider;
    HUDTimer m_spectrumUpdate;
    HUDTimer m_autoHide;
    std::uint64_t m_transientToken = 0;
    // The transient token of the last scheduled return to the pill.
    std::uint64_t m_returnToMiniToken = 0;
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

    std::optional<MiniDragState> m_miniDragState;
    std::optional<HUDMouseMonitorId> m_miniMouseMonitor;
    TooltipSlot m_miniTooltip;
    TooltipSlot m_composeTooltip;
    std::unique_ptr<HUDDropdownWindow> m_dropdownPanel;
    std::optional<HUDMouseMonitorId> m_dropdownClickMonitor;
};

} // namespace quillo::hud
