#pragma once
// The failures of one chat-completion rewrite, each with a fixed English
// description. Plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "quillo/async/Error.h"

namespace quillo::rewrite {

class RewriteError {
public:
    enum class Kind { truncated, networkError, noProvider, noAPIKey, invalidBaseURL, emptyResponse };

    // The answer was cut off; lengths in user-perceived characters.
    static RewriteError truncated(std::int64_t inputLength, std::int64_t outputLength,
                                  std::optional<std::string> finishReason);
    static RewriteError networkError(std::string message);
    static RewriteError noProvider() { return RewriteError(Kind::noProvider); }
    static RewriteError noAPIKey() { return RewriteError(Kind::noAPIKey); }
    static RewriteError invalidBaseURL() { return RewriteError(Kind::invalidBaseURL); }
    static RewriteError emptyResponse() { return RewriteError(Kind::emptyResponse); }

    Kind kind() const { return m_kind; }
    std::int64_t inputLength() const { return m_inputLength; }
    std::int64_t outputLength() const { return m_outputLength; }
    const std::optional<std::string> &finishReason() const { return m_finishReason; }
    // The network error's message; empty for the other kinds.
    const std::string &message() const { return m_message; }

    // "Rewrite truncated: input=10 output=4 finish_reason=nil", "Network error: ...",
    // "No rewrite provider configured", "API key not set for provider",
    // "Invalid base URL for provider", "LLM returned empty response".
    std::string errorDescription() const;
    // The uniform error: domain "quillo.rewrite", the kind's index as code.
    async::Error toError() const;

    friend bool operator==(const RewriteError &, const RewriteError &) = default;

private:
    explicit RewriteError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::int64_t m_inputLength = 0;
    std::int64_t m_outputLength = 0;
    std::optional<std::string> m_finishReason;
    std::string m_message;
};

} // namespace quillo::rewrite
