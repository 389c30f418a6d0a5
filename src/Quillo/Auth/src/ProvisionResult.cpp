/*
 * Writes a provisioning result as JSON and reads it back, leaving the token map to the provider
 * token functions. Unlike in the observation envelope, both members are required here.
 */
#include "quillo/auth/ProvisionResult.h"

#include "quillo/auth/ProviderTokenJson.h"

namespace quillo::auth {

nlohmann::json toJson(const ProvisionResult &result)
{
    return nlohmann::json{{"tokens", toJson(result.tokens)}, {"refreshAfter", result.refreshAfter}};
}

Result<ProvisionResult, ProvisionDecodingError> provisionResultFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(ProvisionDecodingError{"the provisioning result is not an object"});
    const auto tokens = json.find("tokens");
    if (tokens == json.end())
        return fail(ProvisionDecodingError{"the provisioning result has no member tokens"});
    // A null is not treated as missing: it reaches the map decoder and fails there as not an
    // object.
    auto decoded = providerTokenMapFromJson(*tokens);
    if (!decoded)
        return fail(decoded.error());
    const auto refreshAfter = json.find("refreshAfter");
    // Absent and non-integer values share one error.
    const auto renewal = refreshAfter == json.end() ? std::nullopt : jsonInt64(*refreshAfter);
    if (!renewal)
        return fail(ProvisionDecodingError{"the provisioning result has no integer member refreshAfter"});
    return ProvisionResult{std::move(*decoded), *renewal};
}

} // namespace quillo::auth
