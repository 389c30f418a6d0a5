/*
 * Turns the backend's error text into one of four kinds, and a kind back into text or into the
 * reason shown for blocked cloud access. Text that matches no known name is carried along through
 * both conversions, so it is not lost.
 */
#include "quillo/auth/ProvisionErrorCode.h"

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::auth {

// Surrounding space and letter case do not matter: " Invalid_Token " becomes invalidToken. An
// unrecognised code keeps its original spelling, since the untrimmed text is what gets stored.
ProvisionErrorCode ProvisionErrorCode::fromRawCode(const std::optional<std::string> &rawCode)
{
    if (!rawCode)
        return unknown();
    // The wire names are ASCII, so ASCII lower-casing is the whole comparison.
    const auto normalized = ascii::lowered(unicode::trimmed(*rawCode));
    if (normalized == "invalid_token")
        return invalidToken();
    if (normalized == "machine_id_required")
        return machineIDRequired();
    if (normalized == "provider_unavailable")
        return providerUnavailable();
    return unknown(*rawCode);
}

std::string ProvisionErrorCode::text() const
{
    switch (m_kind) {
    case Kind::unknown:
        return m_code.value_or("unknown");
    case Kind::invalidToken:
        return "invalid_token";
    case Kind::machineIDRequired:
        return "machine_id_required";
    case Kind::providerUnavailable:
        return "provider_unavailable";
    }
    return "unknown"; // unreachable: every case returns
}

app::CloudAccessBlockReason cloudAccessBlockReason(const ProvisionErrorCode &errorCode)
{
    switch (errorCode.kind()) {
    case ProvisionErrorCode::Kind::unknown:
        return app::CloudAccessBlockReason::unknown(errorCode.code());
    case ProvisionErrorCode::Kind::invalidToken:
        return app::CloudAccessBlockReason::invalidToken();
    case ProvisionErrorCode::Kind::machineIDRequired:
        return app::CloudAccessBlockReason::machineIDRequired();
    case ProvisionErrorCode::Kind::providerUnavailable:
        // This kind is passed on as an unknown reason that carries its wire name, so the cause can
        // still be read from it.
        return app::CloudAccessBlockReason::unknown("provider_unavailable");
    }
    return app::CloudAccessBlockReason::unknown(); // unreachable: every case returns
}

} // namespace quillo::auth
