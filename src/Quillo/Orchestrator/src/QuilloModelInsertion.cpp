// Insertion and the processing display: the final text of an interaction is
// typed into the focused application once, remembered with its pipeline
// context in the recent history, measured and reported, and the processing
// HUD that waited for it is finished. The same text again within one
// interaction (same trace) is a duplicate and is not inserted; an insertion
// the pipeline could not confirm still counts as done; any other failure
// leaves the text on the result card to copy.
#include "quillo/orchestrator/QuilloModel.h"

#include <cmath>
#include <cstdio>

#include "quillo/bridge/Unicode.h"
#include "quillo/core/Logger.h"
#include "quillo/diagnostics/InsertionDiagnosticsReporter.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/RunningApplications.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// Passed to finishProcessingHUD on the endings without a result card: duplicate, success and
// unverified.
constexpr auto kProcessingFinishDelay = std::chrono::milliseconds(180);
// Compared with the time measured around the insert call. The next constant is the same limit in
// milliseconds (0.6 s = 600 ms), compared with the pipeline's own total after a failure, so change
// the two together.
constexpr double kSlowInsertionSeconds = 0.6;
constexpr double kSlowDiagnosticsMs = 600;
// From this visible time on, finishProcessingHUD logs the duration even with debug tracing off.
constexpr double kLongProcessingDisplaySeconds = 1.2;

// Three decimals, rounded: 1.23456 gives "1.235". snprintf cuts an overlong number to the buffer
// and still terminates it.
std::string formatFixed3(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// The double representation keeps the fraction, so 180 ms becomes 0.18 and not 0.
double secondsOf(async::Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Sets one datum on the insertion's own span, then on the interaction's.
void markBoth(const std::shared_ptr<core::TranscriptionTraceSpan> &child,
              const std::shared_ptr<core::TranscriptionTraceSpan> &trace, const std::string &key,
              const core::SpanValue &value)
{
    // Without a child span nothing is written to either span, even when the interaction's span is
    // there.
    if (!child)
        return;
    child->setData(key, value);
    if (trace)
        trace->setData(key, value);
}

} // namespace

// Control runs through the duplicate claim, focus restore and insertion into one of four endings:
// duplicate, success, unverified or error. Each ending sets the outcome on both spans and finishes
// the child span it started; the interaction's span is left open here. The text is taken by value
// because it is still needed after the waits, for the history or the result card.
QCoro::Task<> QuilloModel::insertTranscriptionAndFinish(std::string text,
                                                        std::optional<core::TranscriptionPipelineContext> context,
                                                        std::shared_ptr<core::TranscriptionTraceSpan> trace,
                                                        core::InferenceTrace inferenceTrace)
{
    // The insertion and its bookkeeping finish even when the last outside
    // owner lets go of the model meanwhile.
    auto self = shared_from_this();
    // Counts what a reader sees as characters, not bytes: an "e" followed by a combining accent is
    // three bytes in UTF-8 but one grapheme.
    const auto chars = static_cast<std::int64_t>(unicode::graphemeCount(text));

    std::shared_ptr<core::TranscriptionTraceSpan> child;
    if (trace)
        child = trace->startChild("quillo.insert", "insert text to focused app");
    if (child)
        child->setData("text.chars", chars);

    if (m_interactionCoordinator)
        m_interactionCoordinator->inferenceCompleted();
    // Runs ahead of the duplicate check and the insertion, so the last transcription is cached
    // whatever the outcome.
    cacheLastTranscription(text);

    auto &sessionState = m_interactionDomain.sessionState;
    // A duplicate uses up an attempt number too, so its log line can be told from the first
    // attempt's.
    const auto attemptID = sessionState.nextInsertionAttemptID();
    const auto digest = inference::transcribe::ProviderCacheKeyBuilder::shortSHA256(text, 4);
    // The trace id limits duplicate detection to one interaction. Without a trace context the
    // interaction generation takes its place: in generation 7 the key starts with "generation:7|",
    // and the same text in generation 8 has a new key and is inserted again.
    const auto traceID = inferenceTrace.context()
                             ? inferenceTrace.context()->id
                             : "generation:" + std::to_string(sessionState.currentInteractionGeneration());
    const auto attemptLabel = "attempt=" + std::to_string(attemptID) + " trace=" + traceID;
    // The reference capture holds across the waits because inferenceTrace is a by-value coroutine
    // parameter and lives in the frame; self keeps the captured model alive.
    const auto log = [this, &inferenceTrace](std::string_view category, const std::string &message) {
        m_logger.log(inferenceTrace.prefix(category) + message);
    };

    // Claimed before the first suspension: a second call for the same text
    // while this one still inserts is already a duplicate.
    if (!sessionState.claimRecentInsertionKey(traceID + "|" + digest)) {
        markBoth(child, trace, "outcome", std::string("duplicate"));
        // Sent directly and not through emitInsertionMetrics, since no insertion ran: the count
        // carries the outcome alone, with no duration.
        if (auto *reporting = m_env.errorReporting; reporting && reporting->isStarted())
            reporting->metricCount("quillo.insert.count", 1, {{"outcome", "duplicate"}});
        log("INSERT", "duplicate suppressed " + attemptLabel + " digest=" + digest);
        finishProcessingHUD("insert-duplicate", kProcessingFinishDelay);
        if (child)
            child->finish();
        co_return;
    }

    if (m_settings.debugTraceEnabled()) {
        std::optional<std::string> app;
        // In the log line pid=0 means that no process id was known. The values are read before the
        // focus restore, so they may show this application in front.
        std::int32_t pid = 0;
        if (auto *applications = m_env.runningApplications) {
            app = applications->frontmostApplicationIdentifier();
            pid = applications->frontmostProcessId().value_or(0);
        }
        log("INSERT", "begin " + attemptLabel + " chars=" + std::to_string(chars) + " digest=" + digest +
                          " app=" + app.value_or("(nil)") + " pid=" + std::to_string(pid));
    }

    // Must come before the insertion, which types into whatever has the focus at that moment. With
    // this application still in front, the text would not reach the user's target.
    co_await restoreTargetFocusIfNeeded();

    // Without an insertion service the text stays on the result card.
    Result<platform::InsertOutcome, platform::InsertionError> result =
        tl::unexpected(platform::InsertionError::failed("Text insertion is not available."));
    std::optional<platform::InsertionDiagnostics> diagnostics;
    // Started after the focus restore, so its settling time does not count towards a slow
    // insertion.
    const auto start = m_clock.now();
    if (auto *pipeline = m_env.insertion) {
        result = co_await pipeline->insert(text, platform::InsertionTarget::currentFocus);
        // Read right after the insertion and on failure as well, since the failure branch takes
        // its duration from here. Without an insertion service it stays empty.
        diagnostics = pipeline->lastDiagnostics();
    }

    if (result) {
        const double elapsed = secondsOf(m_clock.now() - start);
        if (child)
            child->setData("insert.seconds", elapsed);
        markBoth(child, trace, "outcome", std::string("success"));
        // Metrics are in milliseconds while the span and the log use seconds: 0.75 s is sent as
        // 750.
        emitInsertionMetrics("success", elapsed * 1000, diagnostics);
        log("INSERT", "success " + attemptLabel + " outcome=" + std::string(platform::describe(*result)));
        // A slow insertion is logged even with debug tracing off; a fast one only with it on.
        if (m_settings.debugTraceEnabled() || elapsed >= kSlowInsertionSeconds) {
            log("PERF", "insert " + attemptLabel + " secs=" + formatFixed3(elapsed) + " chars=" + std::to_string(chars));
            if (diagnostics)
                logInsertionDiagnostics(attemptID, traceID, *diagnostics, inferenceTrace);
        }
        // History is written on success and on an unverified insertion, but not on the error
        // ending, where the text goes to the result card.
        if (m_recentHistoryStore)
            m_recentHistoryStore->append(text, context, m_clock.wallNow());
        finishProcessingHUD("insert-success", kProcessingFinishDelay);
        if (child)
            child->finish();
        co_return;
    }

    // Refers into result, which stays in the coroutine frame until the end.
    const auto &error = result.error();
    const auto description = error.localizedDescription();
    markBoth(child, trace, "outcome", std::string("error"));
    markBoth(child, trace, "error.message", description);
    log("INSERT", "failed " + attemptLabel + " err=" + description);
    if (diagnostics && (m_settings.debugTraceEnabled() || diagnostics->totalMs >= kSlowDiagnosticsMs))
        logInsertionDiagnostics(attemptID, traceID, *diagnostics, inferenceTrace);
    // A failure reports the pipeline's own total. Without diagnostics there is no duration, and
    // emitInsertionMetrics then sends only the count.
    const auto failureMs = diagnostics ? std::optional<double>(diagnostics->totalMs) : std::nullopt;

    // This check has to precede the error ending: the text may already be in the application, and
    // a result card would invite the user to paste it a second time.
    if (error.isUnverifiedInsertion()) {
        log("INSERT", "unverified " + attemptLabel + " -> suppress popup");
        // Sets the outcome again under the same key, after the "error" written above;
        // error.message is not removed.
        markBoth(child, trace, "outcome", std::string("unverified"));
        emitInsertionMetrics("unverified", failureMs, diagnostics);
        if (m_recentHistoryStore)
            m_recentHistoryStore->append(text, context, m_clock.wallNow());
        finishProcessingHUD("insert-unverified", kProcessingFinishDelay);
        if (child)
            child->finish();
        co_return;
    }

    // The result card takes the processing display's place; its copy action
    // still offers the text.
    emitInsertionMetrics("error", failureMs, diagnostics);
    showResultPopup(text);
    if (child)
        child->finish();
}

// Sends one count for each call while reporting is started, then those durations that are known.
// The same attributes go on every metric, so counts and timings can be grouped alike.
void QuilloModel::emitInsertionMetrics(const std::string &outcome, std::optional<double> durationMs,
                                       const std::optional<platform::InsertionDiagnostics> &diagnostics)
{
    auto *reporting = m_env.errorReporting;
    if (!reporting || !reporting->isStarted())
        return;
    const auto attributes = diagnostics::InsertionDiagnosticsReporter::metricAttributes(outcome, diagnostics);
    reporting->metricCount("quillo.insert.count", 1, attributes);
    // Leaves out a phase that has no value as well as NaN and infinity, so a missing phase is not
    // recorded as 0 ms.
    const auto distribution = [&](const std::string &key, std::optional<double> valueMs) {
        if (valueMs && std::isfinite(*valueMs))
            reporting->metricDistributionMs(key, *valueMs, attributes);
    };
    distribution("quillo.insert.ms", durationMs);
    if (durationMs && std::isfinite(*durationMs))
        reporting->metricGauge("quillo.insert.last_ms", *durationMs, attributes);
    if (diagnostics) {
        distribution("quillo.insert.paste.ms", diagnostics->pasteInsertMs);
        distribution("quillo.insert.keyboard.ms", diagnostics->keyboardInsertMs);
        distribution("quillo.insert.verify.ms", diagnostics->verifyTotalMs);
    }
}

// Writes one PERF line for the phases, then a TRACE line for each verification payload. The
// attempt and trace ids go into all of them, which ties them to the INSERT lines. The caller
// decides whether the insertion deserves this detail.
void QuilloModel::logInsertionDiagnostics(std::uint64_t attemptID, const std::string &traceID,
                                          const platform::InsertionDiagnostics &diagnostics,
                                          const core::InferenceTrace &inferenceTrace)
{
    using Reporter = diagnostics::InsertionDiagnosticsReporter;
    m_logger.log(inferenceTrace.prefix("PERF") + Reporter::phasePayload(attemptID, traceID, diagnostics));
    for (const auto &line : Reporter::verifyPayloads(attemptID, traceID, diagnostics))
        m_logger.log(inferenceTrace.prefix("TRACE") + line);
}

void QuilloModel::showThinkingHUD(const std::string &reason)
{
    // Uses the boot clock, as finishProcessingHUD does; the visible time is the difference of the
    // two readings, so both must stay on the same clock.
    m_interactionDomain.presentationState.markProcessingHUDStarted(m_clock.bootNow());
    if (m_settings.debugTraceEnabled())
        m_logger.log(interactionTrace().prefix("TRACE") + "hud.processing show reason=" + reason);
    m_hud.showThinking(std::nullopt, nullptr);
}

// Closes the measurement that showThinkingHUD opened and asks the HUD to hide after the given
// delay. It also works without a recorded start: the HUD is still told to finish, there is just no
// duration to log.
void QuilloModel::finishProcessingHUD(const std::string &reason, async::Duration after)
{
    auto &presentation = m_interactionDomain.presentationState;
    const auto now = m_clock.bootNow();
    const auto bound = interactionTrace();
    const auto trace = bound.prefix("TRACE");
    // With debug tracing off, a display of 1.5 s is logged as "visible=1.500s" and one of 0.8 s is
    // not logged.
    if (const auto start = presentation.processingHUDStart()) {
        const double visible = secondsOf(now - *start);
        if (m_settings.debugTraceEnabled() || visible >= kLongProcessingDisplaySeconds)
            m_logger.log(bound.prefix("PERF") + "hud.processing finish reason=" + reason +
                         " visible=" + formatFixed3(visible) + "s");
    } else if (m_settings.debugTraceEnabled()) {
        logInteractionSnapshot("hud.processing.finish_without_start reason=" + reason, "hud_finish_without_start");
        m_logger.log(trace + "hud.processing finish without start reason=" + reason);
    }
    // Cleared on both paths, so a later finish cannot measure from an old start.
    presentation.clearProcessingHUDStarted();
    m_hud.finishProcessingAndHide(after);
}

} // namespace quillo::orchestrator
