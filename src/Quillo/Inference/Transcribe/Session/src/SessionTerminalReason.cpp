#include "quillo/inference/transcribe/session/SessionTerminalReason.h"

#include <QString>

#include <array>

namespace quillo::inference::transcribe::session {

namespace {
constexpr std::array kAllReasons{SessionTerminalReason::completed,        SessionTerminalReason::cancelled,
                                 SessionTerminalReason::watchdogTimeout,  SessionTerminalReason::finalizationTimeout,
                                 SessionTerminalReason::providerNotReady, SessionTerminalReason::startupGated,
                                 SessionTerminalReason::missingCompleteResult, SessionTerminalReason::failure};
}

std::string_view rawValue(SessionTerminalReason reason)
{
    switch (reason) {
    case SessionTerminalReason::completed:
        return "completed";
    case SessionTerminalReason::cancelled:
        return "cancelled";
    case SessionTerminalReason::watchdogTimeout:
        return "watchdogTimeout";
    case SessionTerminalReason::finalizationTimeout:
        return "finalizationTimeout";
    case SessionTerminalReason::providerNotReady:
        return "providerNotReady";
    case SessionTerminalReason::startupGated:
        return "startupGated";
    case SessionTerminalReason::missingCompleteResult:
        return "missingCompleteResult";
    case SessionTerminalReason::failure:
        return "failure";
    }
    return "failure";
}

std::optional<SessionTerminalReason> sessionTerminalReasonFromRawValue(std::string_view text)
{
    for (auto reason : kAllReasons)
        if (rawValue(reason) == text)
            return reason;
    return std::nullopt;
}

SessionTerminalReason terminalReasonFrom(const InferenceError &error)
{
    switch (error.kind()) {
    case InferenceError::Kind::providerUnavailable:
        return SessionTerminalReason::providerNotReady;
    case InferenceError::Kind::transcriptionFailed: {
        // Case-insensitive over the whole of Unicode, not only ASCII.
        const auto message = QString::fromStdString(error.detail());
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
    return SessionTerminalReason::failure;
}

} // namespace quillo::inference::transcribe::session
