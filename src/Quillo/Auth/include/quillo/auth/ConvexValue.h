#pragma once
// Values as the backend's sync protocol writes them in JSON: objects, arrays,
// strings, booleans, null and finite numbers (64-bit floats) as themselves;
// 64-bit integers as {"$integer": base64 of 8 little-endian bytes}, bytes as
// {"$bytes": base64} and NaN or infinities as {"$float": base64 of the 8 IEEE
// bytes}. Field names starting with '$' are reserved. Pure functions, any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quillo/bridge/Result.h"

namespace quillo::auth {

// 8 little-endian bytes in standard base64, as the protocol's timestamps and
// integers are written.
std::string encodeConvexU64(std::uint64_t value);
// Nothing unless the text is the base64 of exactly 8 bytes.
std::optional<std::uint64_t> decodeConvexU64(std::string_view base64);

// {"$integer": ...} for a 64-bit integer.
nlohmann::json convexInteger(std::int64_t value);

// A protocol value as plain JSON: $integer becomes an integer, $float a
// number (NaN and infinities kept as such), $bytes a JSON binary value. Fails
// with a description on a malformed special object or a reserved field name.
Result<nlohmann::json, std::string> fromConvexJson(const nlohmann::json &value);
// Plain JSON as a protocol value: numbers stay numbers (the backend reads
// them as 64-bit floats), non-finite floats become $float, binary values
// $bytes.
nlohmann::json toConvexJson(const nlohmann::json &value);

} // namespace quillo::auth
