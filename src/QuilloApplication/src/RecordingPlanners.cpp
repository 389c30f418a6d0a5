// The recording start and stop planners: every outcome is a fixed row of texts
// and flags. Error descriptions go into log lines unchanged; HUD texts are fixed.
#include <string>

#include "quillo/app/ComposeRecordingStartPlanner.h"
#include "quillo/app/ComposeRecordingStopErrorPlanner.h"
#include "quillo/app/ListeningSessionRealtimeStartPlanner.h"
#include "quillo/app/ListeningSessionRecordingStartPlanner.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/app/PushToTalkRecordingStopErrorPlanner.h"

namespace quillo::app {
namespace {

// The two texts below are shown when a start fails; the raw error goes only to the log.
constexpr const char *kMicRequired = "Microphone permission is required.";
constexpr const char *kStartFailed = "Recording failed to start.";
// A log line, shared by the push-to-talk and listening planners. Compose does not log a denied
// permission.
constexpr const char *kMicDenied = "Mic permission: DENIED";
constexpr const char *kNoSpeech = "No speech detected";
constexpr const char *kInputChanged = "Audio input changed. Recording stopped.";
// Also the text of the fallback row in both stop planners.
constexpr const char *kTryAgain = "Recording failed. Try again.";
constexpr const char *kMicDeniedTitle = "Microphone permission denied";
// Shared by push-to-talk and listening sessions, so a change here alters the log of both.
constexpr const char *kStreamingStarted = "AudioRecorder: started (streaming pcm16)";

// Keeps the compose log lines below short; the ID prints as a plain decimal number.
std::string sid(std::uint64_t sessionID) { return std::to_string(sessionID); }

} // namespace

// Push-to-talk start.

PushToTalkRecordingStartPlan PushToTalkRecordingStartPlanner::planNonStreaming(const RecordingStartOutcome &outcome)
{
    // The rows are filled by position, so their values have to follow the field order of the plan
    // type. Swapping two neighbouring flags would still compile.
    switch (outcome.kind) {
    case RecordingStartOutcome::Kind::started:
        return {true, {"AudioRecorder: started"}, std::nullopt, false, false};
    case RecordingStartOutcome::Kind::permissionDenied:
        return planPermissionDenied();
    case RecordingStartOutcome::Kind::failed:
        // The first flag stays true because permission was not the obstacle; only denied rows set
        // it to false.
        return {true, {"AudioRecorder: start failed: " + outcome.errorDescription}, kStartFailed, false, true};
    }
    // An outcome outside the enum is treated like a denied permission, so it never counts as
    // started.
    return planPermissionDenied();
}

// Separate from planNonStreaming() so that a caller that learns of the denial by another route
// gets the identical row.
PushToTalkRecordingStartPlan PushToTalkRecordingStartPlanner::planPermissionDenied()
{
    return {false, {kMicDenied}, kMicRequired, true, true};
}

// Matches the failed row of planNonStreaming() except for the log line, which names streaming.
PushToTalkRecordingStartPlan PushToTalkRecordingStartPlanner::planStreamingFailed(const std::string &errorDescription)
{
    return {true, {"AudioRecorder: start streaming failed: " + errorDescription}, kStartFailed, false, true};
}

// Both sources give the same plan and differ only in the log text, which tells whether pre-roll
// audio was flushed. An unknown source is logged as a fresh start.
PushToTalkRecordingStartPlan PushToTalkRecordingStartPlanner::planStreamingStarted(PushToTalkStreamingStartSource source)
{
    switch (source) {
    case PushToTalkStreamingStartSource::fresh:
        return {true, {kStreamingStarted}, std::nullopt, false, false};
    case PushToTalkStreamingStartSource::preRollFlushed:
        return {true, {"AudioRecorder: started (streaming pcm16, pre-roll flushed)"}, std::nullopt, false, false};
    }
    return {true, {kStreamingStarted}, std::nullopt, false, false};
}

// Compose start.

ComposeRecordingStartPlan ComposeRecordingStartPlanner::planNonStreaming(const RecordingStartOutcome &outcome,
                                                                         std::uint64_t sessionID)
{
    // Compose rows have one flag more than push-to-talk rows. The last two flags agree in each
    // start row: false when recording started, true when it did not.
    switch (outcome.kind) {
    case RecordingStartOutcome::Kind::started:
        return {true, {"Compose: recording started sid=" + sid(sessionID)}, std::nullopt, false, false, false};
    case RecordingStartOutcome::Kind::permissionDenied:
        // The session ID is not needed here, since the denied row logs nothing.
        return planStreamingPermissionDenied();
    case RecordingStartOutcome::Kind::failed:
        // For session 7 and the error "busy" the log line ends in sid=7 err=busy.
        return {true,
                {"Compose: recording start failed sid=" + sid(sessionID) + " err=" + outcome.errorDescription},
                kStartFailed,
                false,
                true,
                true};
    }
    return planStreamingPermissionDenied();
}

// Serves both the streaming and the non-streaming start. The log list is empty on purpose of the
// row, yet the permission text is still set.
ComposeRecordingStartPlan ComposeRecordingStartPlanner::planStreamingPermissionDenied()
{
    return {false, {}, kMicRequired, true, true, true};
}

// Differs from the non-streaming failure only in its log wording; text and flags are the same, so
// both failures are handled alike.
ComposeRecordingStartPlan ComposeRecordingStartPlanner::planStreamingFailed(std::uint64_t sessionID,
                                                                            const std::string &errorDescription)
{
    return {true,
            {"Compose: start streaming failed sid=" + sid(sessionID) + " err=" + errorDescription},
            kStartFailed,
            false,
            true,
            true};
}

// A success row carries no text to show and has its last three flags false.
ComposeRecordingStartPlan ComposeRecordingStartPlanner::planStreamingStarted(std::uint64_t sessionID)
{
    return {true, {"Compose: recording started (streaming pcm16) sid=" + sid(sessionID)}, std::nullopt, false, false, false};
}

// Listening sessions.

ListeningSessionRealtimeStartPlan ListeningSessionRealtimeStartPlanner::plan(const ListeningSessionRealtimeStartEvent &event)
{
    // Listening plans have no trailing flags: just the permission flag, the log lines and an
    // optional text.
    switch (event.kind) {
    case ListeningSessionRealtimeStartEvent::Kind::started:
        return {true, {kStreamingStarted}, std::nullopt};
    case ListeningSessionRealtimeStartEvent::Kind::permissionDenied:
        // Unlike the other two planners, a denied permission yields only a log line and no text to
        // show.
        return {false, {kMicDenied}, std::nullopt};
    case ListeningSessionRealtimeStartEvent::Kind::failed:
        return {true, {"AudioRecorder: start streaming failed: " + event.errorDescription}, kStartFailed};
    }
    // An unknown kind gives the denied row, never the started one.
    return {false, {kMicDenied}, std::nullopt};
}

// The non-streaming counterpart; started and failed each add a second log line about the
// permission.
ListeningSessionRecordingStartPlan ListeningSessionRecordingStartPlanner::plan(const RecordingStartOutcome &outcome)
{
    switch (outcome.kind) {
    case RecordingStartOutcome::Kind::started:
        return {true, {"AudioRecorder: started", "Mic permission: OK (audio-reactive waveform enabled)"}, std::nullopt};
    case RecordingStartOutcome::Kind::permissionDenied:
        return {false, {kMicDenied}, std::nullopt};
    case RecordingStartOutcome::Kind::failed:
        // The permission is logged as OK even though the start failed, because denial has its own
        // outcome.
        return {true, {"AudioRecorder: start failed: " + outcome.errorDescription, "Mic permission: OK"}, kStartFailed};
    }
    return {false, {kMicDenied}, std::nullopt};
}

// Stop failures.

PushToTalkRecordingStopErrorPlan PushToTalkRecordingStopErrorPlanner::plan(const RecordingStopFailure &failure,
                                                                           std::string_view hotkeyDisplayName)
{
    using Kind = RecordingStopFailure::Kind;
    // Each row holds log lines, a title, an optional hint and then four flags. The last flag is
    // true in all rows, while the third is true only for unclassified failures.
    switch (failure.kind) {
    case Kind::tooShort:
        // Only this row has a hint. With the display name "Fn" it reads "Hold Fn a bit longer and
        // speak." The name is copied into a std::string so that it can be joined with +.
        return {{"Recording stop too short: " + failure.description},
                kNoSpeech,
                "Hold " + std::string(hotkeyDisplayName) + " a bit longer and speak.",
                true,
                true,
                false,
                true};
    case Kind::captureInterrupted:
        // Has its own title, so a changed input is not reported as a general failure.
        return {{"Recording interrupted: " + failure.description}, kInputChanged, std::nullopt, false, false, false, true};
    case Kind::other:
        return {{"Recording stop failed: " + failure.description}, kTryAgain, std::nullopt, false, false, true, true};
    case Kind::microphonePermissionDenied:
        // Nothing is logged here, so the failure's description is dropped.
        return {{}, kMicDeniedTitle, std::nullopt, true, false, false, true};
    }
    // Same as the row for other failures, but without a log line.
    return {{}, kTryAgain, std::nullopt, false, false, true, true};
}

// Follows the push-to-talk rows with one extra flag at the end, which is true in every row. The
// session ID is used only in log lines.
ComposeRecordingStopErrorPlan ComposeRecordingStopErrorPlanner::plan(const RecordingStopFailure &failure,
                                                                     std::uint64_t sessionID)
{
    using Kind = RecordingStopFailure::Kind;
    switch (failure.kind) {
    case Kind::tooShort: // the description is not logged
        // The hint is fixed, because compose is started by a tap and has no key name to fill in.
        return {{}, kNoSpeech, "Tap compose and speak a short instruction.", true, true, false, true, true};
    case Kind::captureInterrupted:
        return {{"Compose: recording interrupted sid=" + sid(sessionID) + " err=" + failure.description},
                kInputChanged, std::nullopt, false, false, false, true, true};
    case Kind::other:
        // Title and first four flags equal those of push-to-talk; the log line adds the session
        // ID.
        return {{"Compose: recording stop failed sid=" + sid(sessionID) + " err=" + failure.description},
                kTryAgain, std::nullopt, false, false, true, true, true};
    case Kind::microphonePermissionDenied:
        return {{}, kMicDeniedTitle, std::nullopt, true, false, false, true, true};
    }
    // An unknown kind still gives a complete row with a title, so the failure does not pass
    // silently.
    return {{}, kTryAgain, std::nullopt, false, false, true, true, true};
}

} // namespace quillo::app
