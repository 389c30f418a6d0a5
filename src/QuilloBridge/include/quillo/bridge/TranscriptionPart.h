#pragma once
// One element of a recogniser's output stream: a piece of new text, the whole
// text so far split into confirmed and provisional text, a finished timed
// segment, or the complete result.
#include <string>
#include <variant>

#include "quillo/bridge/TranscriptionResult.h"
#include "quillo/bridge/TranscriptionSegment.h"

namespace quillo {

class TranscriptionPart {
public:
    // Newly recognised text; consumers append successive pieces.
    struct Partial {
        std::string text;
    };
    // The whole text so far: the part that will not be revised, then the part
    // that may still be (empty when there is none).
    struct Streaming {
        std::string confirmed;
        std::string provisional;
    };
    using Segment = TranscriptionSegment;
    using Complete = TranscriptionResult;
    using Value = std::variant<Partial, Streaming, Segment, Complete>;

    static TranscriptionPart partial(std::string text) { return TranscriptionPart(Partial{std::move(text)}); }
    static TranscriptionPart streaming(std::string confirmed, std::string provisional)
    {
        return TranscriptionPart(Streaming{std::move(confirmed), std::move(provisional)});
    }
    static TranscriptionPart segment(TranscriptionSegment segment) { return TranscriptionPart(std::move(segment)); }
    static TranscriptionPart complete(TranscriptionResult result) { return TranscriptionPart(std::move(result)); }

    const Value &value() const { return m_value; }
    Value &value() { return m_value; }

    bool isComplete() const { return std::holds_alternative<Complete>(m_value); }
    // The result of a `complete` part, otherwise null.
    const TranscriptionResult *completeResult() const { return std::get_if<Complete>(&m_value); }
    TranscriptionResult *completeResult() { return std::get_if<Complete>(&m_value); }

    // partial: its text; streaming: confirmed + provisional (no separator);
    // segment: its text; complete: the result's text.
    std::string displayText() const;

private:
    explicit TranscriptionPart(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

} // namespace quillo
