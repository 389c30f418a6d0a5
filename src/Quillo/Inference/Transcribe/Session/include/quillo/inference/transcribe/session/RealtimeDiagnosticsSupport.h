#pragma once
// Character counts of a recognised part, the diagnostic line about a service
// event of a realtime socket and the one about the first text a streaming
// session shows. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/core/InferenceTrace.h"

namespace quillo::inference::transcribe::session {

struct RealtimeDiagnosticsSupport {
    // Counts in user-perceived characters of the trimmed texts.
    struct PartMetrics {
        std::size_t confirmedChars = 0;   // streaming: the confirmed text
        std::size_t provisionalChars = 0; // streaming: the provisional text
        std::size_t transcriptChars = 0;  // partial, segment, complete: the text
        std::size_t displayChars = 0;     // what the part would show
        friend bool operator==(const PartMetrics &, const PartMetrics &) = default;
    };

    static PartMetrics partMetrics(const std::optional<TranscriptionPart> &part);

    // "partial", "streaming", "segment", "complete"; "none" without a part.
    static std::string_view partKindName(const std::optional<TranscriptionPart> &part);

    // "[DIAG] ... ws.event provider=... sid=... generation=... raw_type=...
    // parsed_part_kind=... confirmed_chars=N provisional_chars=N
    // transcript_chars=N ignored=1|0", prefixed and filled from `trace`; none
    // for an event whose type does not mention "transcription" and that
    // carried no part and no completion.
    static std::optional<std::string> makeWSEventMessage(std::string_view rawType,
                                                         const std::optional<TranscriptionPart> &parsedPart,
                                                         bool completionSignal, const core::InferenceTrace &trace);

    // "[DIAG] ... session.first_visible_text provider=... sid=... generation=...
    // stage=... part_kind=... confirmed_chars=N provisional_chars=N
    // display_chars=N end_audio_called=1|0", prefixed and filled from `trace`.
    static std::string makeSessionFirstVisibleTextMessage(std::string_view stage, const TranscriptionPart &part,
                                                          bool endAudioCalled, const core::InferenceTrace &trace);

    // The trace's provider, or "unknown" when it is unbound.
    static std::string provider(const core::InferenceTrace &trace);
    // The trace's session number and generation digits, or "nil".
    static std::string sessionID(const core::InferenceTrace &trace);
    static std::string generation(const core::InferenceTrace &trace);
};

} // namespace quillo::inference::transcribe::session
