/*
 * Each warm-up event is logged first, then shown on the HUD if one is set. A failure takes a
 * longer path: handleFailure logs it and writes the report synchronously, then queues
 * presentFailure on the event loop, which captures the error, queues the user feedback and ends in
 * showCard. That later half holds the handler through a QPointer, since the handler may be
 * destroyed while the work is queued or suspended. Apart from the spectrum provider, dependencies
 * are tested before use, so an unset one drops its step or falls back to a default.
 */
#include "quillo/inference/transcribe/BuiltinWarmupFeedbackHandler.h"

#include "quillo/core/Logger.h"
#include "quillo/diagnostics/DiagnosticsReport.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/startup/WarmupErrorDescription.h"

namespace quillo::inference::transcribe {

namespace {

std::string sourceFields(startup::WarmupSource source, const std::string &modelId)
{
    return "(source=" + std::string(rawValue(source)) + ", model=" + modelId + ")";
}

QString qt(std::string_view text)
{
    // The length is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

BuiltinWarmupFeedbackHandler::BuiltinWarmupFeedbackHandler(Dependencies deps, QObject *parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

// Fills only the two entries that are still empty, so a caller's own functions are kept.
BuiltinWarmupFeedbackHandler::Dependencies BuiltinWarmupFeedbackHandler::withSystemDefaults(Dependencies deps)
{
    if (!deps.backendDiagnostics)
        deps.backendDiagnostics = [] { return models::MLXMetalLibraryLocator::diagnosticsString(); };
    if (!deps.writeFailureReport)
        deps.writeFailureReport = [](const std::string &error, const std::string &model) {
            return diagnostics::DiagnosticsReport::writeWarmupFailureReport(error, model);
        };
    return deps;
}

void BuiltinWarmupFeedbackHandler::log(const std::string &line)
{
    if (m_deps.logger)
        m_deps.logger->log(line);
}

void BuiltinWarmupFeedbackHandler::handleStart(const std::string &modelId, startup::WarmupSource source)
{
    log("Warmup: starting " + sourceFields(source, modelId));
    if (m_deps.hud && (source == startup::WarmupSource::foreground || source == startup::WarmupSource::manual))
        m_deps.hud->showBoot(qt(kBootMessage));
    if (!m_deps.backendDiagnostics)
        return;
    const auto text = m_deps.backendDiagnostics();
    std::size_t begin = 0;
    // Logs each non-empty line separately. For "a\n\nb" (size 4), begin goes 0, 2, 3, 5: it logs
    // "a", skips the empty line, logs "b" and stops. Empty text logs nothing.
    while (begin <= text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            log(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

void BuiltinWarmupFeedbackHandler::handleSuccess(const std::string &modelId, startup::WarmupSource source)
{
    log("Warmup: complete " + sourceFields(source, modelId));
    if (!m_deps.hud)
        return;
    // These are the two sources for which handleStart showed the boot message, so success replaces
    // it; other sources leave the HUD alone.
    if (source == startup::WarmupSource::foreground)
        m_deps.hud->showListening(true, m_deps.spectrumProvider);
    else if (source == startup::WarmupSource::manual)
        m_deps.hud->showHelloThenHide(qt(kHelloText), kHelloDuration);
}

void BuiltinWarmupFeedbackHandler::handleFailure(const std::string &modelId, const InferenceError &error,
                                                 startup::WarmupSource source)
{
    const auto isCancellation = m_deps.isCancellationLike ? m_deps.isCancellationLike(error) : error.isCancelled();
    // A cancellation ends here: no report is written and no card is shown.
    if (isCancellation) {
        log("Warmup cancelled " + sourceFields(source, modelId));
        return;
    }
    const auto description = startup::warmupErrorDescription(error);
    log("Warmup failed " + sourceFields(source, modelId) + ": " + description);
    if (m_deps.writeFailureReport) {
        if (auto report = m_deps.writeFailureReport(description, modelId))
            log("Warmup diagnostics: " + report->string());
    }
    QPointer<BuiltinWarmupFeedbackHandler> self(this);
    // Using this as context drops the call if the handler is destroyed first. The model and error
    // are copied because the caller's references may be gone by then. Discarding the returned task
    // does not stop the coroutine, which has already started.
    QMetaObject::invokeMethod(
        this, [self, modelId, error] { [[maybe_unused]] auto running = presentFailure(self, modelId, error); },
        Qt::QueuedConnection);
}

QCoro::Task<> BuiltinWarmupFeedbackHandler::presentFailure(QPointer<BuiltinWarmupFeedbackHandler> self,
                                                           std::string modelId, InferenceError error)
{
    if (!self)
        co_return;
    auto providerName = self->m_deps.selectedProviderName ? self->m_deps.selectedProviderName() : std::nullopt;
    // The log and the written report get the raw description; the cards get this sanitized one.
    const auto sanitized = diagnostics::DiagnosticsReport::sanitizeForDisplay(startup::warmupErrorDescription(error));
    const auto detail = modelId + ": " + sanitized;
    auto logFilePath = self->m_deps.logger ? self->m_deps.logger->logFilePath() : std::nullopt;

    const auto &reporting = self->m_deps.reporting;
    // Without a started service there is nothing to capture, so the plain error card is shown,
    // without the model name.
    if (!reporting.isStarted || !reporting.isStarted()) {
        self->showCard(hud::DynamicIslandPhase::error(qt(kErrorTitle), QString::fromStdString(sanitized)));
        co_return;
    }
    std::optional<std::string> eventId;
    // The local copy keeps the callable alive across the suspension, even if the handler and its
    // dependencies are destroyed meanwhile.
    if (auto capture = reporting.capture)
        eventId = co_await capture(error, "warmup", providerName, modelId, logFilePath);
    // The handler may have gone during the await, so it is checked again before any member is
    // touched.
    if (!self)
        co_return;
    if (eventId) {
        WarmupUserFeedback feedback{std::string(kFeedbackMessage), std::nullopt, std::nullopt, *eventId};
        if (self->m_deps.reportEmail) {
            auto email = self->m_deps.reportEmail();
            if (!email.empty())
                feedback.email = std::move(email);
        }
        // Queued, so the card below is shown before the feedback is sent. The service is tested
        // again because it may have stopped in between.
        QMetaObject::invokeMethod(
            self.data(),
            [self, feedback] {
                if (!self)
                    return;
                const auto &service = self->m_deps.reporting;
                if (service.isStarted && service.isStarted() && service.sendFeedback)
                    service.sendFeedback(feedback);
            },
            Qt::QueuedConnection);
    }
    self->showCard(hud::DynamicIslandPhase::errorReport(qt(kErrorReportTitle), QString::fromStdString(detail), false));
}

void BuiltinWarmupFeedbackHandler::showCard(const hud::DynamicIslandPhase &phase)
{
    auto *hud = m_deps.hud;
    if (!hud)
        return;
    // The panel is prepared for the new phase before the state changes, and the final frame is
    // computed from the state afterwards.
    hud->invalidateTransientTimers();
    hud->ensurePanel(phase);
    hud->orderPanelFront();
    hud->preparePanelFrameForPhaseTransition(phase);
    auto &state = hud->state();
    // The action lives in the HUD's own state, so it cannot outlive the HUD.
    state.setOnDismiss(hud::HUDAction([hud] { hud->showMini(); }));
    // Clears actions left by an earlier card, leaving dismissal as the only one set here.
    state.setOnRetry({});
    state.setOnSecondaryAction({});
    state.setPhase(phase);
    hud->updatePanelFrame(state.phase(), true);
    hud->updateMouseInteraction();
}

} // namespace quillo::inference::transcribe
