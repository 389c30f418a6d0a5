#pragma once
// The error of recognition. Each alternative has a fixed English description
// (what logs and technical details show); the failure presentation maps the
// alternatives to user messages of its own. A recognition that was cancelled
// always ends with `cancelled`, so that alone tells cancellation from failure.
#include <cstdint>
#include <string>

namespace quillo {

class InferenceError {
public:
    enum class Kind {
        providerUnavailable, // carries a reason
        transcriptionFailed, // carries a message
        networkError,        // carries the underlying text
        serverError,         // carries a status code and a message
        timeout,
        cancelled,
    };

    static InferenceError providerUnavailable(std::string reason) { return {Kind::providerUnavailable, std::move(reason)}; }
    static InferenceError transcriptionFailed(std::string message) { return {Kind::transcriptionFailed, std::move(message)}; }
    static InferenceError networkError(std::string underlying) { return {Kind::networkError, std::move(underlying)}; }
    static InferenceError serverError(std::int64_t statusCode, std::string message)
    {
        return {Kind::serverError, std::move(message), statusCode};
    }
    // A recognition that ended without recognised speech: the transcription
    // failure "No speech detected.", which isNoSpeech() recognises wherever the
    // error is carried, so that silence stays silence.
    static constexpr const char *kNoSpeechDetail = "No speech detected.";
    static InferenceError noSpeechDetected() { return {Kind::transcriptionFailed, kNoSpeechDetail}; }
    static InferenceError timeout() { return {Kind::timeout}; }
    static InferenceError cancelled() { return {Kind::cancelled}; }

    Kind kind() const { return m_kind; }
    bool isCancelled() const { return m_kind == Kind::cancelled; }
    bool isNoSpeech() const { return m_kind == Kind::transcriptionFailed && m_detail == kNoSpeechDetail; }
    // The reason, message or underlying text; empty for timeout and cancelled.
    const std::string &detail() const { return m_detail; }
    // The HTTP status of a server error; 0 otherwise.
    std::int64_t statusCode() const { return m_statusCode; }

    // "Inference provider unavailable: <reason>", "Transcription failed: <message>",
    // "Network error: <underlying>", "Server error (<code>): <message>",
    // "Request timed out.", "Request was cancelled."
    std::string describe() const;

private:
    InferenceError(Kind kind, std::string detail = {}, std::int64_t statusCode = 0)
        : m_kind(kind), m_detail(std::move(detail)), m_statusCode(statusCode)
    {
    }

    Kind m_kind;
    std::string m_detail;
    std::int64_t m_statusCode = 0;
};

} // namespace quillo
