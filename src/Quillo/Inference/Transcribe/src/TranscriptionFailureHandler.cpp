/*
 * Carries out the decision for a failed transcription. Transient failures only show a short
 * notice, and ignored ones end silently. A reported failure is captured first, because the
 * resulting event id selects between the error report with automatic feedback and the plain error
 * display. Each callback may be empty and is then skipped.
 */
#include "quillo/inference/transcribe/TranscriptionFailureHandler.h"

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/inference/transcribe/TranscriptionErrorPresentation.h"

namespace quillo::inference::transcribe {

QCoro::Task<> TranscriptionFailureHandler::handle(TranscriptionFailure error, TranscriptionFailureContext context,
                                                  TranscriptionFailureHandlingDependencies deps)
{
    async::assertMainThread();
    const auto decision = TranscriptionErrorPresentation::decision(error, context.providerName, context.isBuiltinProvider);

    if (const auto *transient = std::get_if<TranscriptionFailureDecision::Transient>(&decision.value())) {
        if (deps.showTransientError)
            deps.showTransientError(transient->message, deps.noSpeechErrorAutoHide);
        co_return;
    }
    const auto *report = std::get_if<TranscriptionFailureDecision::Report>(&decision.value());
    if (!report)
        co_return; // ignore

    // Stays empty when there is no capture callback or capture yields no id; both lead to
    // showError.
    std::optional<std::string> eventID;
    if (deps.capture)
        eventID = co_await deps.capture(error, context.providerName, context.providerModel, context.logFilePath);
    if (!async::isMainThread())
        co_await async::resumeOnMainThread(); // the HUD is only touched from the main thread

    // Copies the callback, so dismissal still works after this coroutine and its deps are gone.
    auto onDismiss = [showMiniHUD = deps.showMiniHUD] {
        if (showMiniHUD)
            showMiniHUD();
    };
    if (eventID) {
        // A blank address such as "  " trims to empty and is passed as nullopt.
        auto email = unicode::trimmed(context.reportEmail);
        if (deps.enqueueAutoFeedback)
            deps.enqueueAutoFeedback(*eventID, email.empty() ? std::nullopt : std::optional<std::string>(std::move(email)));
        if (deps.showErrorReport)
            deps.showErrorReport(report->title, report->detail, std::move(onDismiss));
    } else if (deps.showError) {
        deps.showError(report->title, report->detail, std::move(onDismiss));
    }
}

} // namespace quillo::inference::transcribe
