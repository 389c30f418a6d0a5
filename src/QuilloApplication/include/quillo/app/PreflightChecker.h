#pragma once
// Whether a hotkey press may start a dictation: the first blocking outcome in
// a fixed order (permissions, provider, set-up, on-device model, cloud access),
// or ready. Pure and total; any thread.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/app/StartupState.h"

namespace quillo::app {

struct PreflightChecker {
    PreflightChecker() = delete;

    class Outcome {
    public:
        // The list as given.
        struct NeedsPermissions {
            std::vector<StartupPermission> permissions;
            friend bool operator==(const NeedsPermissions &, const NeedsPermissions &) = default;
        };
        struct NeedsProviderSetup {
            Uuid providerId;
            friend bool operator==(const NeedsProviderSetup &, const NeedsProviderSetup &) = default;
        };
        struct CloudAccessUnavailable {
            CloudAccessBootstrapIssue issue = CloudAccessBootstrapIssue::missingToken;
            std::optional<CloudAccessSnapshot> snapshot;
            friend bool operator==(const CloudAccessUnavailable &, const CloudAccessUnavailable &) = default;
        };
        struct CloudAccessBlocked {
            CloudAccessBlockReason reason;
            std::optional<CloudAccessSnapshot> snapshot;
            friend bool operator==(const CloudAccessBlocked &, const CloudAccessBlocked &) = default;
        };
        struct BuiltinIncompatible {
            MLXCompatibilityStatus status;
            friend bool operator==(const BuiltinIncompatible &, const BuiltinIncompatible &) = default;
        };
        struct Ready {
            friend bool operator==(const Ready &, const Ready &) = default;
        };
        struct NeedsProvider {
            friend bool operator==(const NeedsProvider &, const NeedsProvider &) = default;
        };
        // Cloud access is still being prepared, or no access state exists yet.
        struct CloudAccessPreparing {
            friend bool operator==(const CloudAccessPreparing &, const CloudAccessPreparing &) = default;
        };
        struct NeedsBuiltinModelSetup {
            friend bool operator==(const NeedsBuiltinModelSetup &, const NeedsBuiltinModelSetup &) = default;
        };
        using Value = std::variant<NeedsPermissions, NeedsProviderSetup, CloudAccessUnavailable, CloudAccessBlocked,
                                   BuiltinIncompatible, Ready, NeedsProvider, CloudAccessPreparing,
                                   NeedsBuiltinModelSetup>;

        // Implicit from any case, so that a case value reads as the outcome.
        template <class T>
            requires std::is_constructible_v<Value, T &&>
        Outcome(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
        {
        }

        const Value &value() const { return m_value; }
        template <class Case>
        bool is() const
        {
            return std::holds_alternative<Case>(m_value);
        }
        template <class Case>
        const Case *as() const
        {
            return std::get_if<Case>(&m_value);
        }
        // The case name with its values, for log lines: "ready",
        // "needsPermissions([microphone])", "cloudAccessUnavailable(missingToken)".
        std::string debugDescription() const;

        friend bool operator==(const Outcome &, const Outcome &) = default;

    private:
        Value m_value;
    };

    // First rule that matches: missing permissions; no provider; a provider
    // that needs set-up (on-device ones too); an on-device provider that is
    // incompatible, ready or lacks its model; a cloud provider by its access
    // (absent counts as preparing). The cloud access of an on-device provider,
    // and a snapshot's modelId and hasUsableCloudToken, are not looked at.
    static Outcome evaluate(const std::vector<StartupPermission> &missingPermissions,
                            const std::optional<StartupProviderSnapshot> &provider,
                            const std::optional<CloudProviderAccessState> &cloudProviderAccess);
};

} // namespace quillo::app
