/*
 * Reduces the trace of one compose session to a single failure bucket and formats both the trace
 * and the bucket as log lines. The classifier is a chain of tests in which the first match wins,
 * so their order is part of the result. The functions keep no state and work only on the values
 * passed in.
 */
#include "quillo/rewrite/ComposeFailureClassifier.h"

namespace quillo::rewrite {
namespace {

const char *flag(bool value) { return value ? "1" : "0"; }

} // namespace

ComposeFailureBucket ComposeFailureClassifier::classify(const ComposeSessionTraceSummary &s)
{
    // Comes first so that a cancelled session is not blamed on missing audio or a silent provider.
    if (s.terminalOutcome == ComposeTerminalOutcome::cancelled)
        return ComposeFailureBucket::cancelled;
    // Beats the timeout tests below: a connected session that timed out without sending audio is
    // connectedNoAudioSent.
    if (s.wsConnected && !s.firstAudioFrameSent)
        return ComposeFailureBucket::connectedNoAudioSent;
    // The first visible text came from the complete source and after the stop, so nothing was
    // shown while recording. This holds even if the session also timed out.
    if (s.firstProviderEvent && s.firstVisibleText && s.firstVisibleTextSource == app::VisibleTextSource::complete &&
        s.firstVisibleTextAfterStop)
        return ComposeFailureBucket::providerEventNoVisibleTextUntilFinal;
    // The provider never answered the audio; the terminal outcome tells a timeout from other
    // endings.
    if (s.firstAudioFrameSent && !s.firstProviderEvent) {
        return s.terminalOutcome == ComposeTerminalOutcome::timeout ? ComposeFailureBucket::processingTimeoutNoResult
                                                                    : ComposeFailureBucket::audioSentNoProviderEvent;
    }
    if (s.terminalOutcome == ComposeTerminalOutcome::timeout && !s.finalTextDelivered)
        return ComposeFailureBucket::processingTimeoutNoResult;
    // Takes whatever is left, so it does not prove success: a session that never connected and
    // sent no audio lands here unless it timed out or was cancelled.
    return ComposeFailureBucket::completedNormally;
}

// Builds one line of space-separated key=value pairs, with booleans as 1 or 0 and an absent
// capture input as "none", so each key is present in every line.
std::string ComposeSessionTraceLines::summaryLine(std::uint64_t sessionID, std::uint64_t generation,
                                                  const ComposeSessionTraceSummary &s)
{
    std::string line = "compose.summary sid=" + std::to_string(sessionID);
    line += " generation=" + std::to_string(generation);
    line += std::string(" session_started=") + flag(s.sessionStarted);
    line += std::string(" ws_connected=") + flag(s.wsConnected);
    line += std::string(" first_audio_frame_sent=") + flag(s.firstAudioFrameSent);
    line += std::string(" first_provider_event=") + flag(s.firstProviderEvent);
    line += std::string(" first_asr_text=") + flag(s.firstASRText);
    line += std::string(" first_visible_text=") + flag(s.firstVisibleText);
    line += " first_visible_source=" + std::string(app::rawValue(s.firstVisibleTextSource));
    line += std::string(" first_visible_after_stop=") + flag(s.firstVisibleTextAfterStop);
    line += std::string(" end_audio_called=") + flag(s.endAudioCalled);
    line += std::string(" final_text_delivered=") + flag(s.finalTextDelivered);
    line += " attempt_count=" + std::to_string(s.attemptCount);
    line += " capture_input=" + std::string(s.captureInput ? app::rawValue(*s.captureInput) : "none");
    line += std::string(" stop_requested_before_first_audio=") + flag(s.stopRequestedBeforeFirstAudio);
    line += " terminal_outcome=" + std::string(rawValue(s.terminalOutcome));
    return line;
}

std::string ComposeSessionTraceLines::failureBucketLine(std::uint64_t sessionID, std::uint64_t generation,
                                                        ComposeFailureBucket bucket)
{
    return "compose.failure_bucket sid=" + std::to_string(sessionID) + " generation=" + std::to_string(generation) +
           " bucket=" + std::string(rawValue(bucket));
}

} // namespace quillo::rewrite
