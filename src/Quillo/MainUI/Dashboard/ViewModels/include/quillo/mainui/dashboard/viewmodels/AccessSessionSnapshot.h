#pragma once
// What the account page renders: where the account stands and the cloud
// engine's status. Compared member by member (two signed-in phases by the
// users' id, e-mail and name), so its publisher can skip equal values. A plain
// value; any thread.
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/auth/AuthUser.h"
#include "quillo/mainui/dashboard/viewmodels/CloudEngineStatusPresentation.h"

namespace quillo::mainui::dashboard::viewmodels {

struct AccessSessionSnapshot {
    // The sign-in state one to one, without a failure's message.
    class AccountPhase {
    public:
        struct SignedIn {
            auth::AuthUser user;
            friend bool operator==(const SignedIn &, const SignedIn &) = default;
        };
        struct SignedOut {
            friend bool operator==(const SignedOut &, const SignedOut &) = default;
        };
        struct SigningIn {
            friend bool operator==(const SigningIn &, const SigningIn &) = default;
        };
        struct RestoringSession {
            friend bool operator==(const RestoringSession &, const RestoringSession &) = default;
        };
        struct Failed {
            friend bool operator==(const Failed &, const Failed &) = default;
        };
        using Value = std::variant<SignedIn, SignedOut, SigningIn, RestoringSession, Failed>;

        AccountPhase() : m_value(SignedOut{}) {}
        template <class T>
            requires std::is_constructible_v<Value, T &&>
        AccountPhase(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
        {
        }

        static AccountPhase signedIn(auth::AuthUser user) { return SignedIn{std::move(user)}; }
        static AccountPhase signedOut() { return SignedOut{}; }
        static AccountPhase signingIn() { return SigningIn{}; }
        static AccountPhase restoringSession() { return RestoringSession{}; }
        static AccountPhase failed() { return Failed{}; }

        const Value &value() const { return m_value; }
        bool isSignedIn() const { return std::holds_alternative<SignedIn>(m_value); }

        friend bool operator==(const AccountPhase &, const AccountPhase &) = default;

    private:
        Value m_value;
    };

    AccountPhase accountPhase;
    CloudEngineStatusPresentation cloudEngine;

    friend bool operator==(const AccessSessionSnapshot &, const AccessSessionSnapshot &) = default;
};

} // namespace quillo::mainui::dashboard::viewmodels
