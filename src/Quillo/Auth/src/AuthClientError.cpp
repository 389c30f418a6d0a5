/*
 * Sorts the client's error variant by trying its alternatives in turn, to tell a cancelled
 * transport apart from other failures and to give an error its text.
 */
#include "quillo/auth/AuthClientError.h"

namespace quillo::auth {

bool isCancelled(const AuthClientError &error)
{
    const auto *transport = std::get_if<AuthTransportError>(&error);
    return transport && transport->kind == AuthTransportError::Kind::cancelled;
}

std::string describe(const AuthClientError &error)
{
    if (const auto *auth = std::get_if<AuthError>(&error))
        return std::string(describe(*auth));
    if (const auto *transport = std::get_if<AuthTransportError>(&error))
        return transport->description;
    return std::get<AuthDecodingError>(error).description;
}

} // namespace quillo::auth
