#pragma once
// The result of the cloud-token store's first provisioning. Equal when the case
// and its payload are. A plain value; any thread.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/app/CloudAccessBlockReason.h"
#include "quillo/app/CloudAccessBootstrapIssue.h"
#include "quillo/app/CloudAccessSnapshot.h"

namespace quillo::app {

class CloudAccessBootstrapOutcome {
public:
    // Tokens were provisioned.
    struct Success {
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Success &, const Success &) = default;
    };
    // No tokens, for `issue`; a later refresh may still succeed.
    struct Degraded {
        CloudAccessBootstrapIssue issue = CloudAccessBootstrapIssue::missingToken;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Degraded &, const Degraded &) = default;
    };
    // The backend refuses access.
    struct Blocked {
        CloudAccessBlockReason reason;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Blocked &, const Blocked &) = default;
    };
    using Value = std::variant<Success, Degraded, Blocked>;

    template <class T>
        requires std::is_constructible_v<Value, T &&>
    CloudAccessBootstrapOutcome(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    static CloudAccessBootstrapOutcome success(std::optional<CloudAccessSnapshot> snapshot)
    {
        return Success{snapshot};
    }
    static CloudAccessBootstrapOutcome degraded(CloudAccessBootstrapIssue issue,
                                                std::optional<CloudAccessSnapshot> snapshot)
    {
        return Degraded{issue, snapshot};
    }
    static CloudAccessBootstrapOutcome blocked(CloudAccessBlockReason reason,
                                               std::optional<CloudAccessSnapshot> snapshot)
    {
        return Blocked{std::move(reason), snapshot};
    }

    const Value &value() const { return m_value; }

    friend bool operator==(const CloudAccessBootstrapOutcome &, const CloudAccessBootstrapOutcome &) = default;

private:
    Value m_value;
};

} // namespace quillo::app
