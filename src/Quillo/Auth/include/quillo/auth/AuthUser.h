#pragma once
// The signed-in user as the authentication server reports it, and the
// session reply that carries it. Values; compared by every member.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "quillo/auth/AuthClientError.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

struct AuthUser {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;

    friend bool operator==(const AuthUser &, const AuthUser &) = default;
};

struct AuthSession {
    AuthUser user;

    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

// {"id": ..., "email": ..., "name": ...}, absent members left out.
nlohmann::json toJson(const AuthUser &user);
// `id` required text; `email` and `name` text, missing or null.
Result<AuthUser, AuthDecodingError> authUserFromJson(const nlohmann::json &json);
// An object with a `user`; other members are ignored.
Result<AuthSession, AuthDecodingError> authSessionFromJson(const nlohmann::json &json);

} // namespace quillo::auth
