#pragma once
// How a recognition failure is shown: a transient HUD message that hides
// itself, a reported error with a card that stays until dismissed, or nothing.
#include <string>
#include <utility>
#include <variant>

namespace quillo::inference::transcribe {

class TranscriptionFailureDecision {
public:
    struct Transient {
        std::string message;
        friend bool operator==(const Transient &, const Transient &) = default;
    };
    struct Report {
        std::string title;
        std::string detail;
        friend bool operator==(const Report &, const Report &) = default;
    };
    struct Ignore {
        friend bool operator==(const Ignore &, const Ignore &) = default;
    };
    using Value = std::variant<Transient, Report, Ignore>;

    static TranscriptionFailureDecision transient(std::string message) { return {Transient{std::move(message)}}; }
    static TranscriptionFailureDecision report(std::string title, std::string detail)
    {
        return {Report{std::move(title), std::move(detail)}};
    }
    static TranscriptionFailureDecision ignore() { return {Ignore{}}; }

    const Value &value() const { return m_value; }

    friend bool operator==(const TranscriptionFailureDecision &, const TranscriptionFailureDecision &) = default;

private:
    TranscriptionFailureDecision(Value value) : m_value(std::move(value)) {}
    Value m_value;
};

} // namespace quillo::inference::transcribe
