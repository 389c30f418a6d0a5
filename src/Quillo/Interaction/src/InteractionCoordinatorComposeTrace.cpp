// The compose session trace: notes routed to the live runtime or, after its
// teardown, to the archived copy; the summary and failure-bucket lines written
// once per compose session.
#include "quillo/core/InferenceTrace.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::interaction {

using rewrite::ComposeSessionTraceSummaryBuilder;
using rewrite::ComposeTerminalOutcome;

// Copies the runtime's trace builder and generation under its session id, replacing any earlier
// copy. The two maps are filled together here and erased together in emitComposeSummaryIfNeeded,
// so a trace can still be reported with its generation after the runtime has gone.
void InteractionCoordinator::archiveComposeTrace(const ActiveSessionRuntime &runtime)
{
    m_composeTraceArchive.insert_or_assign(runtime.sessionID(), runtime.composeTrace);
    m_composeGenerationBySessionID.insert_or_assign(runtime.sessionID(), runtime.sessionGeneration);
}

// A live compose runtime takes precedence over the archive. If the id matches neither, the
// operation is never called and the note is dropped silently, which lets callers send notes
// without first checking that the session still exists.
void InteractionCoordinator::updateComposeTrace(
    std::uint64_t sessionID, const std::function<void(ComposeSessionTraceSummaryBuilder &)> &operation)
{
    if (auto runtime = runtimeFor(sessionID); runtime && runtime->mode == app::InteractionMode::compose) {
        operation(runtime->composeTrace);
        // Refreshed after every note, so the archived copy already holds the latest one if the
        // runtime goes away before the next.
        archiveComposeTrace(*runtime);
        return;
    }
    if (auto found = m_composeTraceArchive.find(sessionID); found != m_composeTraceArchive.end())
        operation(found->second);
}

void InteractionCoordinator::noteComposeAttempt(std::uint64_t sessionID, std::int64_t attemptIndex,
                                                app::CaptureInput captureInput)
{
    updateComposeTrace(sessionID, [&](auto &trace) { trace.noteAttempt(attemptIndex, captureInput); });
}

void InteractionCoordinator::noteComposeVisibleText(std::uint64_t sessionID, app::VisibleTextSource source)
{
    updateComposeTrace(sessionID, [&](auto &trace) { trace.noteVisibleText(source); });
}

void InteractionCoordinator::noteComposeLifecycleEvent(std::uint64_t sessionID,
                                                       RecognitionSessionLifecycleEventName event)
{
    updateComposeTrace(sessionID, [&](auto &trace) { trace.noteLifecycleEvent(event); });
}

void InteractionCoordinator::noteTerminalOutcome(std::uint64_t sessionID, ComposeTerminalOutcome outcome)
{
    updateComposeTrace(sessionID, [&](auto &trace) { trace.noteTerminalOutcome(outcome); });
}

void InteractionCoordinator::noteStopRequested(std::uint64_t sessionID)
{
    updateComposeTrace(sessionID, [](auto &trace) { trace.noteStopRequested(); });
}

// Fills in an outcome only when none was noted earlier. A failure noted by the first-audio
// watchdog or by a stop therefore survives, even if the progress stage later reads finalized.
void InteractionCoordinator::noteFinishOutcome(ActiveSessionRuntime &runtime)
{
    if (runtime.composeTrace.terminalOutcome)
        return;
    // Either sign is enough: text marked as delivered in the trace, or progress that reached
    // finalized.
    const bool delivered = runtime.composeTrace.finalTextDelivered ||
                           runtime.progress.stage == app::SessionProgress::Stage::finalized;
    noteTerminalOutcome(runtime.sessionID(), delivered ? ComposeTerminalOutcome::completed : ComposeTerminalOutcome::failure);
}

// Two guards prevent a second report: the map of emitted summaries, keyed by session id, and a
// flag on the live runtime. A session with neither a live compose runtime nor an archived trace
// produces nothing.
void InteractionCoordinator::emitComposeSummaryIfNeeded(std::uint64_t sessionID)
{
    if (m_emittedComposeSummaries.contains(sessionID))
        return;
    ComposeSessionTraceSummaryBuilder trace;
    // Stays 0 in the log lines if an archived trace has no stored generation.
    std::uint64_t generation = 0;
    if (auto runtime = runtimeFor(sessionID); runtime && runtime->mode == app::InteractionMode::compose) {
        if (runtime->hasEmittedComposeSummary)
            return;
        runtime->hasEmittedComposeSummary = true;
        // The summary is built from a copy, so the runtime's own builder is left as it was.
        trace = runtime->composeTrace;
        generation = runtime->sessionGeneration;
    } else if (auto found = m_composeTraceArchive.find(sessionID); found != m_composeTraceArchive.end()) {
        trace = found->second;
        if (auto gen = m_composeGenerationBySessionID.find(sessionID); gen != m_composeGenerationBySessionID.end())
            generation = gen->second;
    } else {
        return;
    }
    const auto summary = trace.makeSummary();
    const auto bucket = rewrite::ComposeFailureClassifier::classify(summary);
    // Stored before the archive entries are erased, so a repeated call stops at the first check.
    m_emittedComposeSummaries.insert_or_assign(sessionID, summary);
    m_emittedComposeFailureBuckets.insert_or_assign(sessionID, bucket);
    m_composeTraceArchive.erase(sessionID);
    m_composeGenerationBySessionID.erase(sessionID);
    const auto prefix = core::InferenceTrace().prefix("DIAG");
    m_bridge->log(prefix + rewrite::ComposeSessionTraceLines::summaryLine(sessionID, generation, summary));
    m_bridge->log(prefix + rewrite::ComposeSessionTraceLines::failureBucketLine(sessionID, generation, bucket));
}

} // namespace quillo::interaction
