/*
 * Turns the session's lifecycle events, error codes and failures into the forms that leave the
 * session: fixed text names, an optional error code for a lifecycle event, and a single inference
 * error. Text is read back by running the writing function over a table of values and comparing,
 * so each spelling exists in one place. Failures are sorted by the type they hold and, for the
 * error code, by the stage they happened in. Nothing here keeps state, so calls may come in any
 * order.
 */
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"

#include <QString>

#include <array>

namespace quillo::inference::transcribe::session {

namespace {
// The values that can be read back from text. An event added to the switch below but not here
// would still be written, yet its text would come back as no value.
constexpr std::array kEventNames{
    RecognitionSessionLifecycleEventName::sessionStart,        RecognitionSessionLifecycleEventName::wsConnectStart,
    RecognitionSessionLifecycleEventName::wsConnected,         RecognitionSessionLifecycleEventName::firstAudioFrameSent,
    RecognitionSessionLifecycleEventName::firstProviderEvent,  RecognitionSessionLifecycleEventName::firstASRText,
    RecognitionSessionLifecycleEventName::endAudioCalled,      RecognitionSessionLifecycleEventName::finalizeStart,
    RecognitionSessionLifecycleEventName::finalizeSuccess,     RecognitionSessionLifecycleEventName::finalizeRecovered,
    RecognitionSessionLifecycleEventName::finalizeTimeout,     RecognitionSessionLifecycleEventName::finalizeError,
    RecognitionSessionLifecycleEventName::sessionError};
constexpr std::array kErrorCodes{
    RecognitionSessionErrorCode::wsConnectFailed,       RecognitionSessionErrorCode::wsConnectTimeout,
    RecognitionSessionErrorCode::noAudioFrameWithinThreshold, RecognitionSessionErrorCode::providerEventInvalid,
    RecognitionSessionErrorCode::finalizationTimeout,   RecognitionSessionErrorCode::missingCompletePart,
    RecognitionSessionErrorCode::providerUnresponsiveFinalize, RecognitionSessionErrorCode::noSpeechDetected};
} // namespace

std::string_view rawValue(RecognitionSessionLifecycleEventName name)
{
    using N = RecognitionSessionLifecycleEventName;
    switch (name) {
    case N::sessionStart: return "session_start";
    case N::wsConnectStart: return "ws_connect_start";
    case N::wsConnected: return "ws_connected";
    case N::firstAudioFrameSent: return "first_audio_frame_sent";
    case N::firstProviderEvent: return "first_provider_event";
    case N::firstASRText: return "first_asr_text";
    case N::endAudioCalled: return "end_audio_called";
    case N::finalizeStart: return "finalize_start";
    case N::finalizeSuccess: return "finalize_success";
    case N::finalizeRecovered: return "finalize_recovered";
    case N::finalizeTimeout: return "finalize_timeout";
    case N::finalizeError: return "finalize_error";
    case N::sessionError: return "session_error";
    }
    // Reached only by a value outside the cases above. Without a default label, a compiler can
    // warn when a new enumerator has no case.
    return "session_error";
}

std::optional<RecognitionSessionLifecycleEventName> lifecycleEventNameFromRawValue(std::string_view text)
{
    // The match is exact and case-sensitive: "ws_connected" is found, "WS_Connected" and empty
    // text are not.
    for (auto name : kEventNames)
        if (rawValue(name) == text)
            return name;
    return std::nullopt;
}

std::string_view rawValue(RecognitionSessionErrorCode code)
{
    using C = RecognitionSessionErrorCode;
    switch (code) {
    case C::wsConnectFailed: return "ws_connect_failed";
    case C::wsConnectTimeout: return "ws_connect_timeout";
    // This text is shorter than the enumerator's name, and reading back accepts only this
    // spelling.
    case C::noAudioFrameWithinThreshold: return "no_audio_frame_within_t";
    case C::providerEventInvalid: return "provider_event_invalid";
    case C::finalizationTimeout: return "finalization_timeout";
    case C::missingCompletePart: return "missing_complete_part";
    case C::providerUnresponsiveFinalize: return "provider_unresponsive_finalize";
    case C::noSpeechDetected: return "no_speech_detected";
    }
    return "ws_connect_failed";
}

std::optional<RecognitionSessionErrorCode> sessionErrorCodeFromRawValue(std::string_view text)
{
    for (auto code : kErrorCodes)
        if (rawValue(code) == text)
            return code;
    return std::nullopt;
}

// An empty result means the failure has no code of its own; failSession then still reports its
// event, just without one. The order of the checks matters: manager and attempt failures name
// their own cause, so they are settled before the stage is looked at. A connect timeout thus stays
// ws_connect_timeout instead of becoming ws_connect_failed.
std::optional<RecognitionSessionErrorCode> lifecycleErrorCode(const RecognitionSessionFailure &error, SessionRunStage stage)
{
    using C = RecognitionSessionErrorCode;
    if (const auto *manager = std::get_if<RecognitionSessionManagerError>(&error)) {
        switch (*manager) {
        case RecognitionSessionManagerError::wsConnectTimeout: return C::wsConnectTimeout;
        case RecognitionSessionManagerError::finalizationTimeout: return C::finalizationTimeout;
        case RecognitionSessionManagerError::providerEventInvalid: return C::providerEventInvalid;
        case RecognitionSessionManagerError::missingCompletePart: return std::nullopt;
        }
    }
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error)) {
        switch (*attempt) {
        case core::RealtimeAttemptFailure::noAudioFrameSent: return C::noAudioFrameWithinThreshold;
        case core::RealtimeAttemptFailure::providerUnresponsiveFinalize: return C::providerUnresponsiveFinalize;
        // failSession looks for this code to leave out the error event; the phase change and
        // onFailure still follow.
        case core::RealtimeAttemptFailure::noSpeechDetected: return C::noSpeechDetected;
        }
    }
    // Covers inference and state errors alike. An inference timeout gives ws_connect_failed while
    // connecting, but finalization_timeout in any other stage.
    if (stage == SessionRunStage::connecting)
        return C::wsConnectFailed;
    if (const auto *inference = std::get_if<InferenceError>(&error)) {
        if (inference->kind() == InferenceError::Kind::transcriptionFailed) {
            // Both words must occur, in any order and case: "Invalid JSON payload" gives
            // provider_event_invalid, "invalid token" gives no code.
            const auto lower = QString::fromStdString(inference->detail()).toLower();
            if (lower.contains(QStringLiteral("invalid")) && lower.contains(QStringLiteral("payload")))
                return C::providerEventInvalid;
            return std::nullopt;
        }
        if (inference->kind() == InferenceError::Kind::timeout)
            return C::finalizationTimeout;
    }
    return std::nullopt;
}

// Folding loses detail, so take the error code from the original failure. For example,
// providerEventInvalid becomes a text without the word "payload", which lifecycleErrorCode would
// no longer recognise outside the connecting stage.
InferenceError normalize(const RecognitionSessionFailure &error)
{
    // Passed on unchanged, so a cancellation can still be recognised as one.
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return *inference;
    if (const auto *manager = std::get_if<RecognitionSessionManagerError>(&error)) {
        switch (*manager) {
        case RecognitionSessionManagerError::wsConnectTimeout:
            return InferenceError::transcriptionFailed("Realtime connection timed out. Please try again.");
        case RecognitionSessionManagerError::finalizationTimeout:
            return InferenceError::timeout();
        case RecognitionSessionManagerError::missingCompletePart:
            return InferenceError::transcriptionFailed("No complete result received");
        case RecognitionSessionManagerError::providerEventInvalid:
            return InferenceError::transcriptionFailed("Received invalid realtime transcription event.");
        }
    }
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error)) {
        switch (*attempt) {
        case core::RealtimeAttemptFailure::noAudioFrameSent:
            return InferenceError::providerUnavailable("No audio frames reached the realtime session.");
        case core::RealtimeAttemptFailure::providerUnresponsiveFinalize:
            return InferenceError::transcriptionFailed(
                "The realtime provider stopped responding before a usable transcript was received. Please try again.");
        case core::RealtimeAttemptFailure::noSpeechDetected:
            return InferenceError::noSpeechDetected();
        }
    }
    // The other three kinds have returned by now. std::get throws if the variant holds anything
    // else, so a new kind of failure needs its own branch above.
    const auto &state = std::get<SessionStateError>(error);
    return InferenceError::providerUnavailable(state.describe());
}

} // namespace quillo::inference::transcribe::session
