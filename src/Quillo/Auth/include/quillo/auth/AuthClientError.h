#pragma once
// How a call to the authentication server fails: an AuthError, or the
// transport's or the reply decoding's own error, kept apart from it.
#include <string>
#include <variant>

#include "quillo/auth/AuthError.h"

namespace quillo::auth {

struct AuthTransportError {
    enum class Kind {
        cancelled, // the caller's token was cancelled
        timedOut,  // no answer within the client's timeout
        network,   // offline, host not found, refused, TLS, ...
    };
    Kind kind = Kind::network;
    int code = 0;            // QNetworkReply::NetworkError
    std::string description; // the transport's message

    friend bool operator==(const AuthTransportError &, const AuthTransportError &) = default;
};

struct AuthDecodingError {
    std::string description; // what did not decode, never the body itself

    friend bool operator==(const AuthDecodingError &, const AuthDecodingError &) = default;
};

using AuthClientError = std::variant<AuthError, AuthTransportError, AuthDecodingError>;

bool isCancelled(const AuthClientError &error);
// The AuthError's text, or the transport's or decoder's description.
std::string describe(const AuthClientError &error);

} // namespace quillo::auth
