// Failure handling: the one place that decides what the user sees and what is
// reported when a recognition pass fails. Cancellations stay silent; a kept
// partial transcript of the session is shown as the result instead of an
// error; expected trouble gets a short-lived message; genuine faults get an
// error card and, while error reporting runs, a report with the log file and
// an automatic feedback entry. The decision itself is the failure handler's;
// the model supplies what it works through.
#include "quillo/orchestrator/QuilloModel.h"

#include <QPointer>

#include "quillo/async/MainThread.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/inference/transcribe/TranscriptionFailureHandler.h"
#include "quillo/inference/transcribe/session/SessionTerminalReason.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

using inference::transcribe::TranscriptionFailure;

constexpr const char *kAutoFeedbackMessage = "Auto-reported error";

// A recording that could not be converted or read reaches the handling as a
// plain fault with its description.
TranscriptionFailure toFailure(const core::TranscriptionSessionError &error)
{
    // The two typed failures pass through unchanged, because isCancellation, terminalReason and
    // reportable later choose by the type held.
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return *inference;
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error))
        return *attempt;
    // The domain, code 0 and kind Internal are the same for each remaining case, so only the
    // description tells them apart.
    return async::Error{"quillo.transcription", 0, async::ErrorKind::Internal, core::describe(error)};
}

bool isCancellation(const TranscriptionFailure &error)
{
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return QuilloModel::isCancellationLike(*inference);
    if (const auto *uniform = std::get_if<async::Error>(&error))
        return QuilloModel::isCancellationLike(*uniform);
    // A realtime attempt failure ends here, so it is handled as a failure and not silently dropped
    // as a cancellation.
    return false;
}

app::SessionTerminalReason terminalReason(const TranscriptionFailure &error)
{
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return inference::transcribe::session::terminalReasonFrom(*inference);
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error))
        return inference::transcribe::session::terminalReasonFrom(*attempt);
    // A plain error carries nothing to map to a finer reason, so it counts as a failure.
    return app::SessionTerminalReason::failure;
}

reporting::ReportableError reportable(const TranscriptionFailure &error)
{
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return reporting::ReportableError::from(*inference);
    // The enumerator's number becomes the report's code, so reordering the enumeration would
    // change the codes of later reports.
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error))
        return {"RealtimeAttemptFailure", static_cast<int>(*attempt), std::string(core::describe(*attempt))};
    // std::get throws if the variant holds another type, so a new alternative of
    // TranscriptionFailure needs its own branch above.
    return reporting::ReportableError::from(std::get<async::Error>(error));
}

// The model setting of the provider's kind; none for a kind without one.
std::optional<std::string> providerModel(const AIProviderConfig &provider)
{
    return std::visit(
        [](const auto &config) -> std::optional<std::string> {
            // The check is made at compile time for each kind: a kind with a model member yields
            // it, and one without still compiles and yields none. A new kind with such a member is
            // therefore picked up without a change here.
            if constexpr (requires { config.model; })
                return config.model;
            else
                return std::nullopt;
        },
        provider.kind.value());
}

inference::transcribe::TranscriptionFailureContext failureContext(const std::optional<AIProviderConfig> &provider,
                                                                  std::optional<std::string> logFilePath,
                                                                  std::string reportEmail)
{
    inference::transcribe::TranscriptionFailureContext context;
    // Without a provider the three provider fields keep their defaults, while the log path and
    // e-mail below are still filled in.
    if (provider) {
        context.providerName = provider->name;
        context.providerModel = providerModel(*provider);
        // Built-in is decided by where the provider runs, not by its name.
        context.isBuiltinProvider = provider->capabilities().executionDomain == ProviderExecutionDomain::onDevice;
    }
    context.logFilePath = std::move(logFilePath);
    context.reportEmail = std::move(reportEmail);
    return context;
}

} // namespace

// Narrows the session's error to the types the overload below handles, then waits for that
// overload to finish.
QCoro::Task<> QuilloModel::handleTranscriptionFailure(core::TranscriptionSessionError error,
                                                      std::optional<AIProviderConfig> provider,
                                                      std::optional<std::uint64_t> sessionID)
{
    co_await handleTranscriptionFailure(toFailure(error), std::move(provider), sessionID);
}

// Works in a fixed order: cancellations leave first, then a kept partial result may replace the
// error, and only what is left reaches the failure handler with the closures built here.
QCoro::Task<> QuilloModel::handleTranscriptionFailure(TranscriptionFailure error, std::optional<AIProviderConfig> provider,
                                                      std::optional<std::uint64_t> sessionID)
{
    async::assertMainThread();
    // This comes before the partial result check, so a cancelled pass does not bring up a kept
    // transcript either.
    if (isCancellation(error))
        co_return;
    // A true answer ends the handling: no error card is shown and nothing is captured for this
    // failure.
    if (presentRecoveredPartialResult(terminalReason(error), sessionID, "transcription.failure"))
        co_return;

    auto context = failureContext(provider, m_logger.logFilePath(), m_settings.reportEmail());
    // The handler is awaited and may outlast the model, so closures that need the model lock this
    // reference when they are called.
    const auto weak = weakSelf();
    // The HUD and the reporting service live as long as the application,
    // longer than the model.
    auto *hud = &m_hud;
    auto *reportingService = m_env.errorReporting;

    inference::transcribe::TranscriptionFailureHandlingDependencies deps;
    deps.noSpeechErrorAutoHide = kNoSpeechErrorAutoHide;
    // With no reporting service the capture dependency stays unset.
    if (reportingService) {
        // The lambda is a coroutine whose captured pointer lives in the lambda object, not in the
        // coroutine frame. Reading reportingService after the first suspension would need that
        // object to be still alive.
        deps.capture = [reportingService](TranscriptionFailure failure, std::optional<std::string> providerName,
                                          std::optional<std::string> model,
                                          std::optional<std::string> logFilePath)
            -> QCoro::Task<std::optional<std::string>> {
            // The service is asked when the capture runs, not when the closure is built, so a
            // change of its state in between counts.
            if (!reportingService->isStarted())
                co_return std::nullopt;
            auto eventID = co_await reportingService->capture(reportable(failure),
                                                              reporting::ReportCategory::transcription,
                                                              std::move(providerName), std::move(model),
                                                              std::move(logFilePath));
            co_return eventID;
        };
    }
    // Returns at once. The model is locked only inside the posted function, so it may vanish in
    // between and the feedback is then dropped. The event identifier ties the feedback to the
    // captured report.
    deps.enqueueAutoFeedback = [weak](std::string eventID, std::optional<std::string> email) {
        async::postToMainThread([weak, eventID = std::move(eventID), email = std::move(email)] {
            auto model = weak.lock();
            if (!model || !model->m_env.errorReporting || !model->m_env.errorReporting->isStarted())
                return;
            model->m_env.errorReporting->captureFeedback(
                {kAutoFeedbackMessage, std::nullopt, email, "custom", eventID});
        });
    };
    deps.showTransientError = [hud](std::string message, async::Duration autoHide) {
        hud->showTransientError(QString::fromStdString(message), std::nullopt, autoHide);
    };
    // The card is set up by the model, so unlike the transient message above nothing appears once
    // the model is gone.
    deps.showError = [weak](std::string title, std::string message, std::function<void()>) {
        if (auto model = weak.lock())
            model->showTranscriptionFailureCard(
                hud::DynamicIslandPhase::error(QString::fromStdString(title), QString::fromStdString(message)));
    };
    deps.showErrorReport = [weak](std::string title, std::string detail, std::function<void()>) {
        if (auto model = weak.lock())
            model->showTranscriptionFailureCard(hud::DynamicIslandPhase::errorReport(
                QString::fromStdString(title), QString::fromStdString(detail), false));
    };
    deps.showMiniHUD = [hud] { hud->showMini(); };

    co_await inference::transcribe::TranscriptionFailureHandler::handle(std::move(error), std::move(context),
                                                                       std::move(deps));
}

QuilloModel::TranscriptionSessionFailureHandler QuilloModel::makeTranscriptionSessionFailureHandler(
    std::shared_ptr<core::TranscriptionTraceSpan> trace, std::optional<AIProviderConfig> selectedProvider,
    std::optional<std::uint64_t> sessionID, TranscriptionFailureInterceptor failureInterceptor)
{
    // The closure owns copies of what it needs and only a weak reference to the model, so it may
    // be called after the model is gone.
    return [weak = weakSelf(), trace = std::move(trace), selectedProvider = std::move(selectedProvider), sessionID,
            failureInterceptor = std::move(failureInterceptor)](core::TranscriptionSessionError error) -> QCoro::Task<> {
        // The trace is marked before the interceptor and the model are asked, so an intercepted or
        // cancelled failure also leaves the outcome "error".
        if (trace) {
            trace->setData("outcome", std::string("error"));
            trace->setData("error.message", core::describe(error));
        }
        // An interceptor that answers true takes over the failure, and the model's handling is
        // skipped. An empty interceptor counts as false.
        if (failureInterceptor && co_await failureInterceptor(error))
            co_return;
        // Locked after the interceptor's wait, so that wait does not keep the model alive. From
        // here the strong reference stays in the coroutine frame until the handling ends.
        auto model = weak.lock();
        if (!model)
            co_return;
        co_await model->handleTranscriptionFailure(std::move(error), selectedProvider, sessionID);
    };
}

void QuilloModel::showTranscriptionFailureCard(const hud::DynamicIslandPhase &phase)
{
    // Timers go first, so one left by an earlier transient message does not act on the new card.
    m_hud.invalidateTransientTimers();
    m_hud.ensurePanel(phase);
    m_hud.orderPanelFront();
    m_hud.preparePanelFrameForPhaseTransition(phase);
    auto &state = m_hud.state();
    // The action lives in the HUD's own state, so it cannot outlive the HUD.
    state.setOnDismiss(hud::HUDAction([hud = &m_hud] { hud->showMini(); }));
    // The state is shared by successive phases, so actions left by an earlier one are cleared or
    // this card would offer them.
    state.setOnRetry({});
    state.setOnSecondaryAction({});
    // The phase is set after the actions, so whatever reacts to the change already finds those of
    // this card. The frame update below reads the new phase back from the state.
    state.setPhase(phase);
    m_hud.updatePanelFrame(state.phase(), true);
    m_hud.updateMouseInteraction();
}

} // namespace quillo::orchestrator
