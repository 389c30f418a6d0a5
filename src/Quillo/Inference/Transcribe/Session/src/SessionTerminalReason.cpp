/*
 * Reduces the different errors that can end a session to one terminal reason. The variant overload
 * unpacks the error and passes it to the overload for its type; whatever no case covers becomes
 * `failure`.
 */
#include "quillo/inference/transcribe/session/SessionTerminalReason.h"

#include <QString>

namespace quillo::inference::transcribe::session {

SessionTerminalReason terminalReasonFrom(const InferenceError &error)
{
    switch (error.kind()) {
    case InferenceError::Kind::providerUnavailable:
        return SessionTerminalReason::providerNotReady;
    case InferenceError::Kind::transcriptionFailed: {
        // Case-insensitive over the whole of Unicode, not only ASCII.
        const auto message = QString::fromStdString(error.detail());
        // This case is told apart by its message text alone, so rewording that phrase where the
        // error is created would silently turn the reason into plain `failure`.
        return message.contains(QStringLiteral("No complete result received"), Qt::CaseInsensitive)
                   ? SessionTerminalReason::missingCompleteResult
                   : SessionTerminalReason::failure;
    }
    case InferenceError::Kind::networkError:
    case InferenceError::Kind::serverError:
        return SessionTerminalReason::failure;
    case InferenceError::Kind::timeout:
        return SessionTerminalReason::finalizationTimeout;
    case InferenceError::Kind::cancelled:
        return SessionTerminalReason::cancelled;
    }
    return SessionTerminalReason::failure;
}

SessionTerminalReason terminalReasonFrom(core::RealtimeAttemptFailure failure)
{
    switch (failure) {
    case core::RealtimeAttemptFailure::noAudioFrameSent:
        return SessionTerminalReason::failure;
    case core::RealtimeAttemptFailure::providerUnresponsiveFinalize:
        return SessionTerminalReason::finalizationTimeout;
    // An attempt without speech ends as `cancelled`, not as a failure.
    case core::RealtimeAttemptFailure::noSpeechDetected:
        return SessionTerminalReason::cancelled;
    }
    return SessionTerminalReason::failure;
}

SessionTerminalReason terminalReasonFrom(const core::TranscriptionSessionError &error)
{
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return terminalReasonFrom(*inference);
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&error))
        return terminalReasonFrom(*attempt);
    // Reached when the variant holds neither of the two types tested above.
    return SessionTerminalReason::failure;
}

} // namespace quillo::inference::transcribe::session
