#pragma once
// A HUD without panels, for tests of code that holds the HUD as HUDPresenting:
// every call is recorded as one line ("showBoot(Preparing model…)"), and the
// show operations move the state's phase the way the panel controller does,
// so a test can read both what was asked and where the state ended.
#include <string>
#include <vector>

#include "quillo/hud/HUDPresenting.h"

namespace quillo::hud {

class RecordingHUD final : public HUDPresenting {
public:
    DynamicIslandState &state() override { return m_state; }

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
    void finishProcessingAndHide(async::Duration after) override;

    void ensurePanel(const DynamicIslandPhase &initialPhase) override;
    void invalidateTransientTimers() override;
    void updateMouseInteraction() override;
    void preparePanelFrameForPhaseTransition(const DynamicIslandPhase &phase) override;
    void updatePanelFrame(const DynamicIslandPhase &phase, bool animated) override;
    void orderPanelFront() override;
    void snapPanelFrame(const DynamicIslandPhase &phase) override;

    const std::vector<std::string> &calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    // The spectrum provider of the last listening or composing call.
    const SpectrumProvider &lastSpectrumProvider() const { return m_spectrumProvider; }
    // The auto-hide delay of the last transient error.
    async::Duration lastTransientErrorAutoHide() const { return m_transientErrorAutoHide; }

private:
    void record(std::string call) { m_calls.push_back(std::move(call)); }

    DynamicIslandState m_state;
    std::vector<std::string> m_calls;
    SpectrumProvider m_spectrumProvider;
    async::Duration m_transientErrorAutoHide{};
};

} // namespace quillo::hud
