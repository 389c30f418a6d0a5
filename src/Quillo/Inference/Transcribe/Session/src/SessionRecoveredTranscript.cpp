/*
 * Folds transcription parts one by one into the best text so far, so something can be kept if no
 * final result comes. `record` takes the previous value and returns the next one without changing
 * its input. Blank parts never erase text already held. `partialPieces` is the raw run of appended
 * pieces, kept apart from the trimmed text so that spaces between pieces survive.
 */
#include "quillo/inference/transcribe/session/SessionRecoveredTranscript.h"

#include "quillo/bridge/Unicode.h"
#include "quillo/core/TranscriptTextJoiner.h"

namespace quillo::inference::transcribe::session {

namespace {

std::optional<std::string> existingLanguage(const std::optional<SessionRecoveredTranscript> &existing)
{
    return existing ? existing->language : std::nullopt;
}

// `text` (already trimmed) in place of the kept text; a blank one keeps what was there.
std::optional<SessionRecoveredTranscript> replaced(std::string text, std::optional<std::string> language,
                                                   std::string pieces,
                                                   const std::optional<SessionRecoveredTranscript> &existing)
{
    if (text.empty()) {
        if (!existing)
            return std::nullopt;
        auto kept = *existing;
        // The run is updated even though text and language stay. After a complete "Hi", a piece "
        // " leaves "Hi" in place but stores " " for the next piece to join.
        kept.partialPieces = std::move(pieces);
        return kept;
    }
    return SessionRecoveredTranscript{std::move(text), std::move(language), std::move(pieces)};
}

} // namespace

std::optional<SessionRecoveredTranscript>
SessionRecoveredTranscript::normalized(const std::string &text, const std::optional<std::string> &language,
                                       const std::optional<SessionRecoveredTranscript> &existing)
{
    auto t = unicode::trimmed(text);
    if (t.empty())
        return std::nullopt;
    if (language) {
        auto l = unicode::trimmed(*language);
        // A blank language counts as none given and falls through to the language already known.
        if (!l.empty())
            return SessionRecoveredTranscript{std::move(t), std::move(l), {}};
    }
    return SessionRecoveredTranscript{std::move(t), existingLanguage(existing), {}};
}

std::optional<SessionRecoveredTranscript>
SessionRecoveredTranscript::record(const TranscriptionPart &part, const std::optional<SessionRecoveredTranscript> &existing)
{
    const std::string pieces = existing ? existing->partialPieces : std::string();
    return std::visit(
        [&](const auto &value) -> std::optional<SessionRecoveredTranscript> {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, TranscriptionPart::Complete>) {
                // A complete result starts a new run of pieces.
                if (auto result = normalized(value.text, value.language, existing))
                    return result;
                // A blank complete result keeps the old text and language but still empties the
                // run of pieces.
                return replaced({}, {}, {}, existing);
            } else if constexpr (std::is_same_v<V, TranscriptionPart::Segment>) {
                // A segment replaces the text but not the run: with pieces "ab", a segment "X"
                // gives "X", and a following piece "c" gives "abc".
                return replaced(unicode::trimmed(value.text), existingLanguage(existing), pieces, existing);
            } else if constexpr (std::is_same_v<V, TranscriptionPart::Streaming>) {
                auto joined = unicode::trimmed(core::TranscriptTextJoiner::append(unicode::trimmed(value.confirmed),
                                                                                 unicode::trimmed(value.provisional)));
                return replaced(std::move(joined), existingLanguage(existing), pieces, existing);
            } else {
                // Joined untrimmed: "good" then " day" gives "good day", whereas trimming each
                // piece first would give "goodday".
                auto all = pieces + value.text;
                auto text = unicode::trimmed(all);
                return replaced(std::move(text), existingLanguage(existing), std::move(all), existing);
            }
        },
        part.value());
}

} // namespace quillo::inference::transcribe::session
