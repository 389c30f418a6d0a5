#pragma once
// The JSON form of provider tokens: {"token": text, "expiresAt": integer},
// both required; other members are ignored. Integers are signed 64-bit whole
// numbers: a fraction, an exponent or a value out of range does not decode.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "quillo/auth/ProviderToken.h"
#include "quillo/auth/ProvisionDecodingError.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

nlohmann::json toJson(const ProviderToken &token);
nlohmann::json toJson(const ProviderTokenMap &tokens);

Result<ProviderToken, ProvisionDecodingError> providerTokenFromJson(const nlohmann::json &json);
// An object of token objects; any entry that is not a valid token rejects the whole map.
Result<ProviderTokenMap, ProvisionDecodingError> providerTokenMapFromJson(const nlohmann::json &json);

// The value as a signed 64-bit integer, or nothing when it is not a JSON
// integer in that range.
std::optional<std::int64_t> jsonInt64(const nlohmann::json &value);

} // namespace quillo::auth
