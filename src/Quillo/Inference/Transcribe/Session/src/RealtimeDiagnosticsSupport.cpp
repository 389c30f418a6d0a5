/*
 * Builds one-line diagnostic messages about realtime socket events and about the first text a user
 * sees. Each line starts with the trace prefix and continues as key=value pairs, taking the
 * provider, session and generation from the trace and the kind and character counts from the part.
 * The transcript text itself is not written, just its length.
 */
#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"

#include "quillo/bridge/Unicode.h"
#include "quillo/core/TranscriptTextJoiner.h"

namespace quillo::inference::transcribe::session {

namespace {
// Counts graphemes after trimming, not bytes: " né " counts as 2, although "é" takes at least two
// bytes in UTF-8.
std::size_t trimmedCount(std::string_view text)
{
    return unicode::graphemeCount(unicode::trimmed(text));
}
} // namespace

RealtimeDiagnosticsSupport::PartMetrics RealtimeDiagnosticsSupport::partMetrics(const std::optional<TranscriptionPart> &part)
{
    if (!part)
        return {};
    return std::visit(
        [](const auto &value) -> PartMetrics {
            using V = std::decay_t<decltype(value)>;
            // The branch is chosen at compile time because a streaming part has confirmed and
            // provisional text, while the other kinds have a single text field.
            if constexpr (std::is_same_v<V, TranscriptionPart::Streaming>) {
                const auto confirmed = unicode::trimmed(value.confirmed);
                const auto provisional = unicode::trimmed(value.provisional);
                // The display count is measured on the joined text, so it follows whatever the
                // joiner does at the seam instead of assuming that the two counts add up.
                return {unicode::graphemeCount(confirmed), unicode::graphemeCount(provisional), 0,
                        unicode::graphemeCount(core::TranscriptTextJoiner::append(confirmed, provisional))};
            } else {
                // The text counts as both transcript and display: 12 characters give {0, 0, 12,
                // 12}.
                const auto count = trimmedCount(value.text);
                return {0, 0, count, count};
            }
        },
        part->value());
}

std::string_view RealtimeDiagnosticsSupport::partKindName(const std::optional<TranscriptionPart> &part)
{
    if (!part)
        return "none";
    return std::visit(
        [](const auto &value) -> std::string_view {
            using V = std::decay_t<decltype(value)>;
            // The last branch takes whatever is not one of the three named kinds, so a new kind of
            // part would be reported as "complete" until it gets its own branch.
            if constexpr (std::is_same_v<V, TranscriptionPart::Partial>)
                return "partial";
            else if constexpr (std::is_same_v<V, TranscriptionPart::Streaming>)
                return "streaming";
            else if constexpr (std::is_same_v<V, TranscriptionPart::Segment>)
                return "segment";
            else
                return "complete";
        },
        part->value());
}

std::string RealtimeDiagnosticsSupport::provider(const core::InferenceTrace &trace)
{
    // A trace without a context gives "unknown" here, while the session and generation fields use
    // "nil".
    return trace.context() ? trace.context()->provider : std::string("unknown");
}

std::string RealtimeDiagnosticsSupport::sessionID(const core::InferenceTrace &trace)
{
    // "nil" covers two cases: the trace has no context, or its context yields no parsed session
    // id.
    const auto parsed = trace.context() ? trace.context()->parsedSessionID() : std::nullopt;
    return parsed.value_or("nil");
}

std::string RealtimeDiagnosticsSupport::generation(const core::InferenceTrace &trace)
{
    const auto parsed = trace.context() ? trace.context()->parsedGeneration() : std::nullopt;
    return parsed.value_or("nil");
}

std::optional<std::string> RealtimeDiagnosticsSupport::makeWSEventMessage(std::string_view rawType,
                                                                         const std::optional<TranscriptionPart> &parsedPart,
                                                                         bool completionSignal,
                                                                         const core::InferenceTrace &trace)
{
    // An event is worth a line if its type contains "transcription", if it produced a part, or if
    // it signals completion. A type such as "session.created" with neither of the others gives no
    // message.
    if (rawType.find("transcription") == std::string_view::npos && !parsedPart && !completionSignal)
        return std::nullopt;
    const auto metrics = partMetrics(parsedPart);
    std::string line = trace.prefix("DIAG");
    line += "ws.event provider=" + provider(trace);
    line += " sid=" + sessionID(trace);
    line += " generation=" + generation(trace);
    line += " raw_type=";
    line += rawType;
    line += " parsed_part_kind=";
    line += partKindName(parsedPart);
    line += " confirmed_chars=" + std::to_string(metrics.confirmedChars);
    line += " provisional_chars=" + std::to_string(metrics.provisionalChars);
    line += " transcript_chars=" + std::to_string(metrics.transcriptChars);
    // Given the filter above, ignored=1 marks an event whose type mentions transcription but which
    // led to neither a part nor a completion.
    line += (!parsedPart && !completionSignal) ? " ignored=1" : " ignored=0";
    return line;
}

std::string RealtimeDiagnosticsSupport::makeSessionFirstVisibleTextMessage(std::string_view stage,
                                                                           const TranscriptionPart &part,
                                                                           bool endAudioCalled,
                                                                           const core::InferenceTrace &trace)
{
    // The part converts to a temporary optional holding a copy, so the helpers for optional parts
    // serve here too.
    const auto metrics = partMetrics(part);
    std::string line = trace.prefix("DIAG");
    line += "session.first_visible_text provider=" + provider(trace);
    line += " sid=" + sessionID(trace);
    line += " generation=" + generation(trace);
    line += " stage=";
    line += stage;
    line += " part_kind=";
    line += partKindName(part);
    line += " confirmed_chars=" + std::to_string(metrics.confirmedChars);
    line += " provisional_chars=" + std::to_string(metrics.provisionalChars);
    // This line reports the display count, confirmed and provisional text joined, where the socket
    // event line reports the transcript count.
    line += " display_chars=" + std::to_string(metrics.displayChars);
    line += endAudioCalled ? " end_audio_called=1" : " end_audio_called=0";
    return line;
}

} // namespace quillo::inference::transcribe::session
