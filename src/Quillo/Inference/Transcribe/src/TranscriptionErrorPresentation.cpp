/*
 * Turns a transcription failure into user text and a decision to report it, show it briefly or
 * ignore it. decision() first builds the text through message(), then picks the treatment from the
 * error kind. Both steps use the same phrase matchers on the error detail, so changing a phrase
 * alters wording and treatment together. Failures other than InferenceError are reported.
 */
#include "quillo/inference/transcribe/TranscriptionErrorPresentation.h"

#include <string>

#include "quillo/bridge/Ascii.h"

namespace quillo::inference::transcribe {
namespace {

// ASCII lower-casing: the phrases searched for are ASCII, and no other
// character lower-cases to a sequence that could complete one of them.
using ascii::lowered;

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

constexpr std::string_view kTranscriptionFailedTitle = "Transcription failed";
constexpr std::string_view kUnavailableTitle = "Speech recognition unavailable";

// The builtin flag changes only the network and timeout wording. A server error with status 503
// and detail "busy" reads "Server error (503): busy".
std::string textFor(const InferenceError &error, bool builtin)
{
    switch (error.kind()) {
    case InferenceError::Kind::providerUnavailable:
        return error.detail();
    case InferenceError::Kind::transcriptionFailed:
        if (TranscriptionErrorPresentation::isNoSpeechCommitError(error.detail()))
            return "No speech detected. Hold the hotkey a bit longer and speak.";
        if (TranscriptionErrorPresentation::isNoASRResultError(error.detail()))
            return "No transcription received. Please try again.";
        return error.detail();
    case InferenceError::Kind::networkError:
        return (builtin ? "Built-in transcription failed: " : "Transcription server unavailable: ") + error.detail();
    case InferenceError::Kind::serverError:
        return "Server error (" + std::to_string(error.statusCode()) + "): " + error.detail();
    case InferenceError::Kind::timeout:
        return builtin ? "Built-in transcription timed out." : "Transcription server timed out. Check provider settings.";
    case InferenceError::Kind::cancelled:
        return "Transcription cancelled.";
    }
    // Reached only by a kind the switch does not list; with no default label, a compiler can warn
    // about a missing case.
    return error.describe();
}

// Takes the finished message, provider prefix included, and moves it into the decision; for a
// cancelled error the text is dropped.
TranscriptionFailureDecision decisionFor(const InferenceError &error, std::string message)
{
    switch (error.kind()) {
    case InferenceError::Kind::providerUnavailable:
        return TranscriptionFailureDecision::report(std::string(kUnavailableTitle), std::move(message));
    case InferenceError::Kind::transcriptionFailed:
        // Only "no result" is transient; a rejected empty commit is reported.
        if (TranscriptionErrorPresentation::isNoASRResultError(error.detail()))
            return TranscriptionFailureDecision::transient(std::move(message));
        return TranscriptionFailureDecision::report(std::string(kTranscriptionFailedTitle), std::move(message));
    // Network errors and timeouts are transient, whereas a server error, which carries a status
    // code, is reported.
    case InferenceError::Kind::networkError:
    case InferenceError::Kind::timeout:
        return TranscriptionFailureDecision::transient(std::move(message));
    case InferenceError::Kind::serverError:
        return TranscriptionFailureDecision::report(std::string(kTranscriptionFailedTitle), std::move(message));
    case InferenceError::Kind::cancelled:
        return TranscriptionFailureDecision::ignore();
    }
    return TranscriptionFailureDecision::report(std::string(kTranscriptionFailedTitle), std::move(message));
}

} // namespace

std::string localizedDescription(const TranscriptionFailure &failure)
{
    if (const auto *inference = std::get_if<InferenceError>(&failure))
        return inference->describe();
    if (const auto *attempt = std::get_if<core::RealtimeAttemptFailure>(&failure))
        return std::string(core::describe(*attempt));
    // std::get throws if the variant holds something else, so a new alternative in
    // TranscriptionFailure needs its own branch above.
    return std::get<async::Error>(failure).description;
}

bool TranscriptionErrorPresentation::isNoSpeechCommitError(std::string_view message)
{
    const auto text = lowered(message);
    // Both phrases must occur, in either order; one alone leaves the detail to be shown as it is.
    return contains(text, "committing input audio buffer") && contains(text, "audio stream");
}

bool TranscriptionErrorPresentation::isNoASRResultError(std::string_view message)
{
    const auto text = lowered(message);
    // Either phrase is enough. A match also makes the failure transient in decisionFor, not just
    // reworded.
    return contains(text, "no asr text received") || contains(text, "no realtime transcription events received");
}

std::string TranscriptionErrorPresentation::message(const TranscriptionFailure &error,
                                                    const std::optional<std::string> &providerName, bool isBuiltinProvider)
{
    std::string out;
    // A missing or empty name adds no prefix. For a builtin provider named "Local", a network
    // error with detail "refused" gives "Local: Built-in transcription failed: refused".
    if (providerName && !providerName->empty()) {
        out = *providerName;
        out += ": ";
    }
    if (const auto *inference = std::get_if<InferenceError>(&error))
        out += textFor(*inference, isBuiltinProvider);
    else
        out += (isBuiltinProvider ? "Built-in transcription failed: " : "Transcription failed: ") + localizedDescription(error);
    return out;
}

TranscriptionFailureDecision TranscriptionErrorPresentation::decision(const TranscriptionFailure &error,
                                                                      const std::optional<std::string> &providerName,
                                                                      bool isBuiltinProvider)
{
    // Built before the kind is examined, so the report and transient paths carry the same text
    // that message() returns.
    auto text = message(error, providerName, isBuiltinProvider);
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return decisionFor(*inference, std::move(text));
    return TranscriptionFailureDecision::report(std::string(kTranscriptionFailedTitle), std::move(text));
}

} // namespace quillo::inference::transcribe
