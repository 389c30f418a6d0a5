/*
 * Maps the listed auth errors to fixed sentences; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "quillo/auth/AuthError.h"

namespace quillo::auth {

std::string_view describe(AuthError error)
{
    switch (error) {
    case AuthError::notConfigured:
        return "Auth is not configured. Set QUILLO_AUTH_BASE_URL.";
    case AuthError::invalidResponse:
        return "Auth server returned an invalid response.";
    case AuthError::invalidSession:
        return "Session is invalid or expired.";
    case AuthError::invalidCallbackURL:
        return "Invalid callback URL.";
    case AuthError::noCookieInCallback:
        return "No cookie found in callback.";
    case AuthError::missingSessionToken:
        return "Session token missing.";
    case AuthError::cancelled:
        return "Sign-in cancelled.";
    }
    // Reached by a value outside the listed cases, such as a cast integer, and worded like
    // invalidResponse.
    return "Auth server returned an invalid response.";
}

} // namespace quillo::auth
