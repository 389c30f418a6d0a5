/*
 * Collects what happens in a compose session as flags, counts and a few chosen values, then copies
 * them into a summary. The note methods must be called in the order things happen, because some
 * facts compare a new event with flags set by earlier calls. makeSummary changes nothing, so it
 * can be called at any time and reports what is known so far.
 */
#include "quillo/inference/transcribe/session/ComposeSessionTraceSummaryBuilder.h"

#include <algorithm>

namespace quillo::inference::transcribe::session {



void ComposeSessionTraceSummaryBuilder::noteLifecycleEvent(RecognitionSessionLifecycleEventName event)
{
    switch (event) {
    case RecognitionSessionLifecycleEventName::sessionStart:
        sessionStarted = true;
        ++sessionStartCount;
        // Starts and reported attempt indexes both feed this count and the larger wins, so after
        // noteAttempt with index 3, two session starts still leave it at 3.
        attemptCount = std::max(attemptCount, sessionStartCount);
        break;
    case RecognitionSessionLifecycleEventName::wsConnected:
        wsConnected = true;
        break;
    case RecognitionSessionLifecycleEventName::firstAudioFrameSent:
        firstAudioFrameSent = true;
        break;
    case RecognitionSessionLifecycleEventName::firstProviderEvent:
        firstProviderEvent = true;
        break;
    case RecognitionSessionLifecycleEventName::firstASRText:
        firstASRText = true;
        break;
    case RecognitionSessionLifecycleEventName::endAudioCalled:
        endAudioCalled = true;
        break;
    case RecognitionSessionLifecycleEventName::finalizeSuccess:
    case RecognitionSessionLifecycleEventName::finalizeRecovered:
        // Success alone does not count as delivery: the flag stays set if it was, or is set when
        // the first visible text came from the complete result.
        finalTextDelivered = finalTextDelivered || firstVisibleTextSource == app::VisibleTextSource::complete;
        break;
    case RecognitionSessionLifecycleEventName::wsConnectStart:
    case RecognitionSessionLifecycleEventName::finalizeStart:
    case RecognitionSessionLifecycleEventName::finalizeTimeout:
    case RecognitionSessionLifecycleEventName::finalizeError:
    case RecognitionSessionLifecycleEventName::sessionError:
        break;
    }
}

void ComposeSessionTraceSummaryBuilder::noteVisibleText(app::VisibleTextSource source)
{
    // The first call fixes the source and the timing for good. Later calls can still mark the
    // final text as delivered.
    if (!firstVisibleText) {
        firstVisibleText = true;
        firstVisibleTextSource = source;
        // "After stop" is measured by endAudioCalled, not by stopRequested.
        firstVisibleTextAfterStop = endAudioCalled;
    }
    if (source == app::VisibleTextSource::complete)
        finalTextDelivered = true;
}

void ComposeSessionTraceSummaryBuilder::noteAttempt(std::int64_t attemptIndex, app::CaptureInput input)
{
    attemptCount = std::max(attemptCount, attemptIndex);
    captureInput = input;
}

void ComposeSessionTraceSummaryBuilder::noteStopRequested()
{
    stopRequested = true;
    // Judged at the moment of the request, so audio sent later does not clear the flag.
    if (!firstAudioFrameSent)
        stopRequestedBeforeFirstAudio = true;
}

void ComposeSessionTraceSummaryBuilder::noteTerminalOutcome(ComposeTerminalOutcome outcome)
{
    terminalOutcome = outcome;
}

ComposeSessionTraceSummary ComposeSessionTraceSummaryBuilder::makeSummary() const
{
    // The values are positional and many are bool, so their order must match the struct: two
    // swapped flags would still compile. A session with no noted outcome is reported as a failure.
    return ComposeSessionTraceSummary{
        sessionStarted,
        wsConnected,
        firstAudioFrameSent,
        firstProviderEvent,
        firstASRText,
        firstVisibleText,
        firstVisibleTextSource,
        firstVisibleTextAfterStop,
        endAudioCalled,
        finalTextDelivered,
        attemptCount,
        captureInput,
        stopRequestedBeforeFirstAudio,
        terminalOutcome.value_or(ComposeTerminalOutcome::failure),
    };
}

} // namespace quillo::inference::transcribe::session
