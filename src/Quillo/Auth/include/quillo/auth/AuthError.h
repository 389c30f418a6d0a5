#pragma once
// The errors of the sign-in road, each with one fixed user-facing sentence.
#include <string_view>

namespace quillo::auth {

enum class AuthError {
    notConfigured,
    invalidResponse,
    invalidSession,
    invalidCallbackURL,
    noCookieInCallback,
    missingSessionToken,
    cancelled,
};

std::string_view describe(AuthError error);

} // namespace quillo::auth
