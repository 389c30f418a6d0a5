/*
 * Turns a sign-in state into a short text, with the user's id or the failure message added where
 * the case has one.
 */
#include "quillo/auth/AuthStoreState.h"

namespace quillo::auth {

std::string describe(const AuthStoreState &state)
{
    switch (state.kind()) {
    case AuthStoreState::Case::signedOut:
        return "signedOut";
    case AuthStoreState::Case::signingIn:
        return "signingIn";
    case AuthStoreState::Case::restoringSession:
        return "restoringSession";
    case AuthStoreState::Case::signedIn:
        return "signedIn(" + state.user()->id + ")";
    case AuthStoreState::Case::failed:
        return "failed(" + state.message() + ")";
    }
    // Reached only when kind() matches none of the cases above.
    return "signedOut";
}

} // namespace quillo::auth
