#pragma once
// Turns the start, success and failure of a built-in model warm-up into log
// lines, HUD feedback, a diagnostics report and an error report. What the HUD
// shows depends on why the warm-up ran: foreground shows "Preparing model…"
// and then the listening pill, manual the greeting, background and provider
// switches nothing; every failure that is not a cancellation ends with a card
// whose only action is dismissal. Keeps no state between calls. Main thread only.
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillo/bridge/InferenceError.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/startup/WarmupSource.h"

namespace quillo::core {
class Logger;
}

namespace quillo::inference::transcribe {

// A user-feedback record sent by the application itself, tied to an event.
struct WarmupUserFeedback {
    std::string message;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::string associatedEventId;
};

// The error-reporting service as the handler uses it.
struct WarmupErrorReporting {
    // Whether the service has been started.
    std::function<bool()> isStarted;
    // Captures the error under the category "warmup" with the provider's name
    // and model (absent ones are reported as unknown) and the log file; the
    // event identifier, or nothing when nothing was captured.
    std::function<QCoro::Task<std::optional<std::string>>(
        InferenceError error, std::string category, std::optional<std::string> providerName,
        std::optional<std::string> providerModel, std::optional<std::string> logFilePath)>
        capture;
    std::function<void(const WarmupUserFeedback &feedback)> sendFeedback;
};

class BuiltinWarmupFeedbackHandler : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view kBootMessage = "Preparing model…";
    static constexpr std::string_view kHelloText = "Hello";
    static constexpr std::string_view kErrorTitle = "Warmup failed";
    static constexpr std::string_view kErrorReportTitle = "Model failed to load";
    static constexpr std::string_view kFeedbackMessage = "Auto-reported warmup error";
    static constexpr async::Duration kHelloDuration = std::chrono::milliseconds(2100);

    struct Dependencies {
        core::Logger *logger = nullptr;
        hud::HUDPresenting *hud = nullptr;
        // The e-mail address the user gave for problem reports (may be empty).
        std::function<std::string()> reportEmail;
        hud::SpectrumProvider spectrumProvider;
        // Name of the selected transcription provider, if one is selected.
        std::function<std::optional<std::string>()> selectedProviderName;
        std::function<bool(const InferenceError &)> isCancellationLike = defaultIsCancellationLike;
        WarmupErrorReporting reporting;
        // Where the tensor backend and resources were looked for; several lines.
        std::function<std::string()> backendDiagnostics;
        // Writes the warm-up failure report and returns its path.
        std::function<std::optional<std::filesystem::path>(const std::string &error, const std::string &model)>
            writeFailureReport;
    };

    explicit BuiltinWarmupFeedbackHandler(Dependencies deps, QObject *parent = nullptr);

    // The real report writer and backend description for the dependencies left unset.
    static Dependencies withSystemDefaults(Dependencies deps);

    void handleStart(const std::string &modelId, startup::WarmupSource source);
    void handleSuccess(const std::string &modelId, startup::WarmupSource source);
    // Logs and writes the report at once; the HUD and the error report follow
    // in a later turn of the main loop.
    void handleFailure(const std::string &modelId, const InferenceError &error, startup::WarmupSource source);

    static bool defaultIsCancellationLike(const InferenceError &error) { return error.isCancelled(); }

private:
    static QCoro::Task<> presentFailure(QPointer<BuiltinWarmupFeedbackHandler> self, std::string modelId,
                                        InferenceError error);
    void showCard(const hud::DynamicIslandPhase &phase);
    void log(const std::string &line);

    Dependencies m_deps;
};

} // namespace quillo::inference::transcribe
