#pragma once
// Cloud access as it concerns one configured provider: usable now, refused by
// the backend, unusable for an issue, or still being prepared. Equal when the
// case and its payload are. A plain value; any thread.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/app/CloudAccessBlockReason.h"
#include "quillo/app/CloudAccessBootstrapIssue.h"
#include "quillo/app/CloudAccessSnapshot.h"

namespace quillo::app {

class CloudProviderAccessState {
public:
    struct Available {
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Available &, const Available &) = default;
    };
    struct Blocked {
        CloudAccessBlockReason reason;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Blocked &, const Blocked &) = default;
    };
    struct Unavailable {
        CloudAccessBootstrapIssue issue = CloudAccessBootstrapIssue::missingToken;
        std::optional<CloudAccessSnapshot> snapshot;
        friend bool operator==(const Unavailable &, const Unavailable &) = default;
    };
    // The first provisioning is still running, or has not started.
    struct Preparing {
        friend bool operator==(const Preparing &, const Preparing &) = default;
    };
    using Value = std::variant<Available, Blocked, Unavailable, Preparing>;

    template <class T>
        requires std::is_constructible_v<Value, T &&>
    CloudProviderAccessState(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    static CloudProviderAccessState available(std::optional<CloudAccessSnapshot> snapshot)
    {
        return Available{snapshot};
    }
    static CloudProviderAccessState blocked(CloudAccessBlockReason reason, std::optional<CloudAccessSnapshot> snapshot)
    {
        return Blocked{std::move(reason), snapshot};
    }
    static CloudProviderAccessState unavailable(CloudAccessBootstrapIssue issue,
                                                std::optional<CloudAccessSnapshot> snapshot)
    {
        return Unavailable{issue, snapshot};
    }
    static CloudProviderAccessState preparing() { return Preparing{}; }

    const Value &value() const { return m_value; }

    friend bool operator==(const CloudProviderAccessState &, const CloudProviderAccessState &) = default;

private:
    Value m_value;
};

} // namespace quillo::app
