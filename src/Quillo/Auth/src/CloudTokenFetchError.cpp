/*
 * Reads a fetch error holding either a CloudTokenError or an async::Error; only the latter can
 * count as a cancellation.
 */
#include "quillo/auth/CloudTokenFetchError.h"

namespace quillo::auth {

bool isCancelled(const CloudTokenFetchError &error)
{
    const auto *clientError = std::get_if<async::Error>(&error);
    return clientError && clientError->isCancellation();
}

std::string describe(const CloudTokenFetchError &error)
{
    if (const auto *tokenError = std::get_if<CloudTokenError>(&error))
        return tokenError->description();
    return std::get<async::Error>(error).description;
}

} // namespace quillo::auth
