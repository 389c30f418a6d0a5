#pragma once
// The best transcript a streaming session has seen, kept so that a usable text
// survives when the session's finalisation fails. Partial parts are pieces
// that add up: the kept text is the concatenation of every piece since the
// last complete result, trimmed. A part that carries no text leaves a kept
// transcript as it was.
#include <optional>
#include <string>

#include "quillo/bridge/TranscriptionPart.h"

namespace quillo::inference::transcribe::session {

struct SessionRecoveredTranscript {
    std::string text; // trimmed, never empty
    std::optional<std::string> language;
    // The untrimmed partial pieces since the last complete result.
    std::string partialPieces;

    friend bool operator==(const SessionRecoveredTranscript &, const SessionRecoveredTranscript &) = default;

    // The trimmed text with the trimmed language, or the language of
    // `existing` when none is given; nothing for a blank text.
    static std::optional<SessionRecoveredTranscript> normalized(const std::string &text,
                                                                const std::optional<std::string> &language,
                                                                const std::optional<SessionRecoveredTranscript> &existing);

    // The transcript after `part`, given the one kept so far.
    static std::optional<SessionRecoveredTranscript> record(const TranscriptionPart &part,
                                                            const std::optional<SessionRecoveredTranscript> &existing);
};

} // namespace quillo::inference::transcribe::session
