#pragma once
// The HUD as the rest of the application holds it. HUDPanelController is its
// one implementation; tests may substitute their own. Main thread only.
#include <QString>

#include <functional>
#include <optional>

#include "quillo/async/Clock.h"
#include "quillo/hud/DynamicIslandState.h"

namespace quillo::hud {

using SpectrumProvider = std::function<QList<float>()>;

class HUDPresenting {
public:
    virtual ~HUDPresenting() = default;

    virtual DynamicIslandState &state() = 0;

    virtual void showMini() = 0;
    // `active` is accepted for the callers' convenience and not consulted.
    virtual void showListening(bool active, SpectrumProvider spectrumProvider) = 0;
    virtual void showComposing(bool active, SpectrumProvider spectrumProvider) = 0;
    virtual void showTranscribing(const QString &confirmed, const std::optional<QString> &provisional) = 0;
    virtual void showTranscribingPending(const QString &confirmed) = 0;
    // With a positive duration the ring fills over it and `onComplete` runs
    // once at the end, if the phase is still showing.
    virtual void showThinking(std::optional<double> durationSeconds, std::function<void()> onComplete) = 0;
    virtual void showComposeProcessing(std::optional<double> durationSeconds, std::function<void()> onComplete) = 0;
    virtual void showBoot(const std::optional<QString> &message) = 0;
    virtual void showHelloThenHide(const QString &text, async::Duration after) = 0;
    virtual void showPrompt(const QString &message, const QString &actionTitle, std::function<void()> onAction) = 0;
    virtual void showTransientError(const QString &title, const std::optional<QString> &message,
                                    async::Duration autoHideAfter) = 0;
    // Back to the mini pill after `after`, unless a card shows by then.
    virtual void finishProcessingAndHide(async::Duration after) = 0;

    virtual void ensurePanel(const DynamicIslandPhase &initialPhase) = 0;
    virtual void invalidateTransientTimers() = 0;
    virtual void updateMouseInteraction() = 0;
    virtual void preparePanelFrameForPhaseTransition(const DynamicIslandPhase &phase) = 0;
    virtual void updatePanelFrame(const DynamicIslandPhase &phase, bool animated) = 0;
    // Shows the panel in front without activating the application.
    virtual void orderPanelFront() = 0;
    // Places the panel for `phase` at once (a pending deferred shrink is called off).
    virtual void snapPanelFrame(const DynamicIslandPhase &phase) = 0;
};

} // namespace quillo::hud
