/*
 * Turns a cloud token error into a line of text, adding the provision code and message when
 * provisioning failed.
 */
#include "quillo/auth/CloudTokenError.h"

namespace quillo::auth {

std::string CloudTokenError::description() const
{
    switch (m_kind) {
    case Kind::provisionFailed: {
        // Missing details fall back to a default ProvisionFailureDetails, so no empty optional is
        // read; an absent or empty message adds no colon.
        const auto details = m_details.value_or(ProvisionFailureDetails{});
        auto text = "Cloud token provisioning failed (" + details.code.text() + ")";
        if (details.message && !details.message->empty())
            text += ": " + *details.message;
        return text;
    }
    case Kind::notConfigured:
        return "Cloud token backend not configured";
    case Kind::machineIDUnavailable:
        return "Hardware machine ID is unavailable";
    case Kind::invalidResponse:
        return "Cloud token backend returned an invalid response";
    }
    return "Cloud token backend returned an invalid response"; // unreachable: every case returns
}

} // namespace quillo::auth
