#pragma once
// The cloud-token store's answer to whether cloud tokens can be used now. Equal
// when the case and its payload are (an absent snapshot equals only another
// absent one). A plain value; any thread.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/app/CloudAccessBlockReason.h"
#include "quillo/app/CloudAccessBootstrapIssue.h"
#include "quillo/app/CloudAccessSnapshot.h"

namespace quillo::app {

class CloudAccessState {
public:
    // Tokens have been provisioned.
    struct Ready {
        CloudAccessSnapshot snapshot;
        friend bool operator==(const Ready &, const Ready &) = default;
    };
    // The backend refuses access.
    struct Blocked {
        CloudAccessBlockReason reason;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Blocked &, const Blocked &) = default;
    };
    // Access could not be established, for `issue`.
    struct Unavailable {
        CloudAccessBootstrapIssue issue = CloudAccessBootstrapIssue::missingToken;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Unavailable &, const Unavailable &) = default;
    };
    // The backend reported the provisioning as expired.
    struct Expired {
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Expired &, const Expired &) = default;
    };
    // Nothing is provisioned: the initial state, and the state after a clear.
    struct Idle {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    using Value = std::variant<Ready, Blocked, Unavailable, Expired, Idle>;

    CloudAccessState() : m_value(Idle{}) {}
    template <class T>
        requires std::is_constructible_v<Value, T &&>
    CloudAccessState(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    static CloudAccessState ready(CloudAccessSnapshot snapshot) { return Ready{snapshot}; }
    static CloudAccessState blocked(CloudAccessBlockReason reason, std::optional<CloudAccessSnapshot> snapshot)
    {
        return Blocked{std::move(reason), snapshot};
    }
    static CloudAccessState unavailable(CloudAccessBootstrapIssue issue, std::optional<CloudAccessSnapshot> snapshot)
    {
        return Unavailable{issue, snapshot};
    }
    static CloudAccessState expired(std::optional<CloudAccessSnapshot> snapshot) { return Expired{snapshot}; }
    static CloudAccessState idle() { return Idle{}; }

    const Value &value() const { return m_value; }
    // The snapshot the case carries; nothing for idle and for an absent one.
    std::optional<CloudAccessSnapshot> snapshot() const;

    friend bool operator==(const CloudAccessState &, const CloudAccessState &) = default;

private:
    Value m_value;
};

inline std::optional<CloudAccessSnapshot> CloudAccessState::snapshot() const
{
    if (const auto *ready = std::get_if<Ready>(&m_value))
        return ready->snapshot;
    if (const auto *blocked = std::get_if<Blocked>(&m_value))
        return blocked->snapshot;
    if (const auto *unavailable = std::get_if<Unavailable>(&m_value))
        return unavailable->snapshot;
    if (const auto *expired = std::get_if<Expired>(&m_value))
        return expired->snapshot;
    return std::nullopt;
}

} // namespace quillo::app
