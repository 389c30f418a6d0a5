#pragma once
// The fixed English texts the user sees for a recognition failure, and the
// choice of how it is shown. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "quillo/inference/transcribe/TranscriptionFailure.h"
#include "quillo/inference/transcribe/TranscriptionFailureDecision.h"

namespace quillo::inference::transcribe {

struct TranscriptionErrorPresentation {
    // "<provider name>: " (only for a present, non-empty name), then the text
    // for the error; `isBuiltinProvider` picks the on-device wording.
    static std::string message(const TranscriptionFailure &error, const std::optional<std::string> &providerName,
                               bool isBuiltinProvider);

    // transient, report (with a fixed title) or ignore; the texts are message().
    static TranscriptionFailureDecision decision(const TranscriptionFailure &error,
                                                 const std::optional<std::string> &providerName, bool isBuiltinProvider);

    // The realtime service rejected a commit because no speech was buffered.
    static bool isNoSpeechCommitError(std::string_view message);
    // The recogniser ended without producing any text.
    static bool isNoASRResultError(std::string_view message);
};

} // namespace quillo::inference::transcribe
