#pragma once
// The errors of the cloud-token path, each with a fixed English description.
// A plain value; any thread.
#include <optional>
#include <string>
#include <utility>

#include "quillo/auth/ProvisionFailureDetails.h"

namespace quillo::auth {

class CloudTokenError {
public:
    enum class Kind {
        provisionFailed,      // the backend answered with a failure (details carried)
        notConfigured,        // no cloud backend is configured
        machineIDUnavailable, // the machine identifier cannot be read
        invalidResponse,      // the backend's answer is not what was asked for
    };

    static CloudTokenError provisionFailed(ProvisionFailureDetails details)
    {
        return CloudTokenError(Kind::provisionFailed, std::move(details));
    }
    static CloudTokenError notConfigured() { return CloudTokenError(Kind::notConfigured, std::nullopt); }
    static CloudTokenError machineIDUnavailable() { return CloudTokenError(Kind::machineIDUnavailable, std::nullopt); }
    static CloudTokenError invalidResponse() { return CloudTokenError(Kind::invalidResponse, std::nullopt); }

    Kind kind() const { return m_kind; }
    // Present exactly for provisionFailed.
    const std::optional<ProvisionFailureDetails> &details() const { return m_details; }

    // "Cloud token provisioning failed (<code>)" with ": <message>" after it
    // when the message is not empty; "Cloud token backend not configured";
    // "Hardware machine ID is unavailable"; "Cloud token backend returned an
    // invalid response".
    std::string description() const;

    friend bool operator==(const CloudTokenError &, const CloudTokenError &) = default;

private:
    CloudTokenError(Kind kind, std::optional<ProvisionFailureDetails> details)
        : m_kind(kind), m_details(std::move(details))
    {
    }

    Kind m_kind;
    std::optional<ProvisionFailureDetails> m_details;
};

} // namespace quillo::auth
