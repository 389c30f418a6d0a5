#pragma once
// The prompt offered once per launch after the previous run crashed: an
// automatic feedback entry tied to the crash report, and the crash card.
// The decision is pure; the caller supplies what it reads and what it does.
// Main thread.
#include <functional>
#include <optional>
#include <string>

namespace quillo::app {

// The settings the prompt reads.
struct PreviousCrashPromptContext {
    bool showHUD = true;
    std::string reportEmail;
};

struct PreviousCrashPromptDependencies {
    // Whether the previous run ended in a crash.
    std::function<bool()> didCrashInPreviousSession;
    // The identifier of the crash report of the previous run.
    std::function<std::optional<std::string>()> previousCrashEventID;
    // Sends the automatic feedback for the crash report (when reporting runs).
    std::function<void(const std::string &eventID, const std::optional<std::string> &email)> enqueueAutoFeedback;
    // Shows the crash card; `onDismiss` runs when the user dismisses it.
    std::function<void(const std::string &title, const std::string &detail, std::function<void()> onDismiss)>
        showCrashErrorReport;
    std::function<void()> showMiniHUD;
};

struct PreviousCrashPrompt {
    PreviousCrashPrompt() = delete;

    static constexpr const char *kTitle = "Quillo quit unexpectedly";
    static constexpr const char *kDetail = "Help us fix this by sending a report.";
    static constexpr const char *kFeedbackMessage = "Auto-reported crash";

    // Nothing with the HUD off, without a crash or without its identifier;
    // otherwise the feedback (with the e-mail unless it is blank), then the
    // card. True when the card was shown.
    static bool run(const PreviousCrashPromptContext &context, const PreviousCrashPromptDependencies &deps);
};

} // namespace quillo::app
