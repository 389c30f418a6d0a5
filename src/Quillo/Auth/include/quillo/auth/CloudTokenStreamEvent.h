#pragma once
// One event of the cloud-token push connection: a change of the connection's
// state, or one pushed observation. Equal when the case and its payload are. A
// plain value; any thread.
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/auth/ProvisionObservationEnvelope.h"

namespace quillo::auth {

enum class CloudTokenConnectionState { connecting, connected };

class CloudTokenStreamEvent {
public:
    using Value = std::variant<CloudTokenConnectionState, ProvisionObservationEnvelope>;

    static CloudTokenStreamEvent connection(CloudTokenConnectionState state) { return CloudTokenStreamEvent(state); }
    static CloudTokenStreamEvent observation(ProvisionObservationEnvelope envelope)
    {
        return CloudTokenStreamEvent(std::move(envelope));
    }

    const Value &value() const { return m_value; }

    friend bool operator==(const CloudTokenStreamEvent &, const CloudTokenStreamEvent &) = default;

private:
    explicit CloudTokenStreamEvent(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

} // namespace quillo::auth
