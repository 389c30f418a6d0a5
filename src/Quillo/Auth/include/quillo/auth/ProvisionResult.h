#pragma once
// The successful view of a provisioning observation: the tokens by cloud-token
// key (possibly none) and when to renew them. Its JSON form is {"tokens":
// object of token objects, "refreshAfter": integer}, both required. A plain
// value; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>

#include "quillo/auth/ProviderToken.h"
#include "quillo/auth/ProvisionDecodingError.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

struct ProvisionResult {
    ProviderTokenMap tokens;
    std::int64_t refreshAfter = 0; // renewal time, whole seconds since 1970

    friend bool operator==(const ProvisionResult &, const ProvisionResult &) = default;
};

nlohmann::json toJson(const ProvisionResult &result);
Result<ProvisionResult, ProvisionDecodingError> provisionResultFromJson(const nlohmann::json &json);

} // namespace quillo::auth
