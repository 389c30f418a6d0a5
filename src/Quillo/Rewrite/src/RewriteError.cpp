/*
 * Builds rewrite failures and turns them into text and into the general async::Error. The
 * factories fill only the fields their kind uses; errorDescription() picks its wording by kind,
 * and toError() embeds that wording beside a coarser category.
 */
#include "quillo/rewrite/RewriteError.h"

namespace quillo::rewrite {

RewriteError RewriteError::truncated(std::int64_t inputLength, std::int64_t outputLength,
                                     std::optional<std::string> finishReason)
{
    RewriteError error(Kind::truncated);
    error.m_inputLength = inputLength;
    error.m_outputLength = outputLength;
    error.m_finishReason = std::move(finishReason);
    return error;
}

RewriteError RewriteError::networkError(std::string message)
{
    RewriteError error(Kind::networkError);
    error.m_message = std::move(message);
    return error;
}

std::string RewriteError::errorDescription() const
{
    switch (m_kind) {
    case Kind::truncated:
        // A missing finish reason prints as "nil": lengths 1200 and 300 without one give
        // "input=1200 output=300 finish_reason=nil". A present but empty reason prints nothing
        // after the equals sign.
        return "Rewrite truncated: input=" + std::to_string(m_inputLength) + " output=" +
               std::to_string(m_outputLength) + " finish_reason=" + m_finishReason.value_or("nil");
    case Kind::networkError:
        return "Network error: " + m_message;
    case Kind::noProvider:
        return "No rewrite provider configured";
    case Kind::noAPIKey:
        return "API key not set for provider";
    case Kind::invalidBaseURL:
        return "Invalid base URL for provider";
    case Kind::emptyResponse:
        return "LLM returned empty response";
    }
    // Reached only by a kind that has no case above.
    return {};
}

async::Error RewriteError::toError() const
{
    async::ErrorKind kind = async::ErrorKind::Internal;
    switch (m_kind) {
    case Kind::networkError:
        kind = async::ErrorKind::Network;
        break;
    case Kind::noProvider:
    case Kind::noAPIKey:
        kind = async::ErrorKind::Unavailable;
        break;
    case Kind::invalidBaseURL:
        kind = async::ErrorKind::InvalidInput;
        break;
    case Kind::truncated:
    case Kind::emptyResponse:
        kind = async::ErrorKind::Internal;
        break;
    }
    // The numeric code is the enumerator's value, so reordering Kind changes the codes; it also
    // separates noProvider from noAPIKey, which share Unavailable.
    return async::Error{"quillo.rewrite", static_cast<int>(m_kind), kind, errorDescription()};
}

} // namespace quillo::rewrite
