#pragma once
// Where the user's sign-in stands: signed out, signing in, restoring a stored
// session, signed in (with the user), or failed (with the message shown to the
// user). Equal when the case is the same and, for signedIn, the users, for
// failed, the messages are. A value.
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "quillo/auth/AuthUser.h"

namespace quillo::auth {

class AuthStoreState {
public:
    enum class Case { signedOut, signingIn, restoringSession, signedIn, failed };

    AuthStoreState() = default;
    static AuthStoreState signedOut() { return AuthStoreState(Case::signedOut); }
    static AuthStoreState signingIn() { return AuthStoreState(Case::signingIn); }
    static AuthStoreState restoringSession() { return AuthStoreState(Case::restoringSession); }
    static AuthStoreState signedIn(AuthUser user)
    {
        AuthStoreState state(Case::signedIn);
        state.m_user = std::move(user);
        return state;
    }
    static AuthStoreState failed(std::string message)
    {
        AuthStoreState state(Case::failed);
        state.m_message = std::move(message);
        return state;
    }

    Case kind() const { return m_case; }
    bool isSignedIn() const { return m_case == Case::signedIn; }
    // The user of signedIn; nothing otherwise.
    const AuthUser *user() const { return m_user ? &*m_user : nullptr; }
    // The message of failed; empty otherwise.
    const std::string &message() const { return m_message; }

    friend bool operator==(const AuthStoreState &, const AuthStoreState &) = default;

private:
    explicit AuthStoreState(Case c) : m_case(c) {}

    Case m_case = Case::signedOut;
    std::optional<AuthUser> m_user;
    std::string m_message;
};

// "signedOut", "signedIn(user-1)", "failed(Sign-in failed.)", ...
std::string describe(const AuthStoreState &state);
inline std::ostream &operator<<(std::ostream &out, const AuthStoreState &state) { return out << describe(state); }

} // namespace quillo::auth
