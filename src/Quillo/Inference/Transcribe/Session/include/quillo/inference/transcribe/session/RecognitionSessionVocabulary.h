#pragma once
// The words a recognition session reports in: lifecycle event names, failure
// codes, the stages a failure can arise in, and the two mappings from an
// error to a failure code and to the InferenceError shown for it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "quillo/bridge/InferenceError.h"
#include "quillo/core/RealtimeAttemptFailure.h"
#include "quillo/inference/transcribe/session/SessionState.h"

namespace quillo::inference::transcribe::session {

enum class RecognitionSessionLifecycleEventName {
    sessionStart,
    wsConnectStart,
    wsConnected,
    firstAudioFrameSent,
    firstProviderEvent,
    firstASRText,
    endAudioCalled,
    finalizeStart,
    finalizeSuccess,
    finalizeRecovered,
    finalizeTimeout,
    finalizeError,
    sessionError,
};
std::string_view rawValue(RecognitionSessionLifecycleEventName name);
std::optional<RecognitionSessionLifecycleEventName> lifecycleEventNameFromRawValue(std::string_view text);

enum class RecognitionSessionErrorCode {
    wsConnectFailed,
    wsConnectTimeout,
    noAudioFrameWithinThreshold,
    providerEventInvalid,
    finalizationTimeout,
    missingCompletePart,
    providerUnresponsiveFinalize,
    noSpeechDetected,
};
std::string_view rawValue(RecognitionSessionErrorCode code);
std::optional<RecognitionSessionErrorCode> sessionErrorCodeFromRawValue(std::string_view text);

struct RecognitionSessionLifecycleEvent {
    RecognitionSessionLifecycleEventName name;
    std::int64_t elapsedMs = 0;
    std::optional<RecognitionSessionErrorCode> errorCode;
    std::optional<std::int64_t> thresholdMs;
    friend bool operator==(const RecognitionSessionLifecycleEvent &, const RecognitionSessionLifecycleEvent &) = default;
};

enum class RecognitionSessionManagerError { wsConnectTimeout, finalizationTimeout, missingCompletePart, providerEventInvalid };

enum class SessionRunStage { starting, connecting, streaming, finalizing, completing };

// Whatever can end a recognition session.
using RecognitionSessionFailure =
    std::variant<InferenceError, core::RealtimeAttemptFailure, RecognitionSessionManagerError, SessionStateError>;

std::optional<RecognitionSessionErrorCode> lifecycleErrorCode(const RecognitionSessionFailure &error, SessionRunStage stage);
InferenceError normalize(const RecognitionSessionFailure &error);

} // namespace quillo::inference::transcribe::session
