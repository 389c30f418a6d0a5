#pragma once
// Where the cloud-token store's first provisioning stands: not run since the
// store was made or cleared, running, or finished with an outcome. A plain
// value; any thread.
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/app/CloudAccessBootstrapOutcome.h"

namespace quillo::app {

class CloudAccessBootstrapState {
public:
    struct Idle {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    struct Bootstrapping {
        friend bool operator==(const Bootstrapping &, const Bootstrapping &) = default;
    };
    struct Completed {
        CloudAccessBootstrapOutcome outcome;
        friend bool operator==(const Completed &, const Completed &) = default;
    };
    using Value = std::variant<Idle, Bootstrapping, Completed>;

    CloudAccessBootstrapState() : m_value(Idle{}) {}
    template <class T>
        requires std::is_constructible_v<Value, T &&>
    CloudAccessBootstrapState(T &&value) : m_value(std::forward<T>(value)) // NOLINT: implicit by design
    {
    }

    static CloudAccessBootstrapState idle() { return Idle{}; }
    static CloudAccessBootstrapState bootstrapping() { return Bootstrapping{}; }
    static CloudAccessBootstrapState completed(CloudAccessBootstrapOutcome outcome)
    {
        return Completed{std::move(outcome)};
    }

    const Value &value() const { return m_value; }

    friend bool operator==(const CloudAccessBootstrapState &, const CloudAccessBootstrapState &) = default;

private:
    Value m_value;
};

} // namespace quillo::app
