#pragma once
// Carries out the decision for a recognition failure through operations the
// central model supplies: a transient HUD message, or a report (sent when
// error reporting is on, with automatic feedback) and an error card, or
// nothing for a cancellation. Main thread.
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/inference/transcribe/TranscriptionFailure.h"

namespace quillo::inference::transcribe {

// What is known about the failed recognition besides the error.
struct TranscriptionFailureContext {
    std::optional<std::string> providerName;  // the configuration's display name
    std::optional<std::string> providerModel; // absent for a kind without a model
    bool isBuiltinProvider = false;           // the provider runs on the device
    std::optional<std::string> logFilePath;   // the current daily log file
    std::string reportEmail;                  // as the user entered it; may be empty or blank
};

// The operations the handler uses; each runs on the main thread. An operation
// left empty is skipped (an empty `capture` counts as reporting being off).
struct TranscriptionFailureHandlingDependencies {
    using Capture = std::function<QCoro::Task<std::optional<std::string>>(
        TranscriptionFailure error, std::optional<std::string> providerName, std::optional<std::string> providerModel,
        std::optional<std::string> logFilePath)>;

    async::Duration noSpeechErrorAutoHide = std::chrono::milliseconds(2200); // how long a transient error stays
    // Sends the error to the error-reporting service; the event identifier, or
    // nothing when reporting is off.
    Capture capture;
    std::function<void(std::string eventID, std::optional<std::string> email)> enqueueAutoFeedback;
    std::function<void(std::string message, async::Duration autoHide)> showTransientError;
    std::function<void(std::string title, std::string message, std::function<void()> onDismiss)> showError;
    std::function<void(std::string title, std::string detail, std::function<void()> onDismiss)> showErrorReport;
    std::function<void()> showMiniHUD;
};

struct TranscriptionFailureHandler {
    // Never fails. The dismiss operations handed to the HUD only call
    // showMiniHUD, and stay valid after this returns.
    static QCoro::Task<> handle(TranscriptionFailure error, TranscriptionFailureContext context,
                                TranscriptionFailureHandlingDependencies deps);
};

} // namespace quillo::inference::transcribe
