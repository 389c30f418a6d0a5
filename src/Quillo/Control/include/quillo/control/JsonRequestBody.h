#pragma once
// Request bodies of the control API read as JSON objects, and their members
// read one by one by name and JSON type: a member that is missing or of
// another type reads as nothing (null included), never as an error. Numbers
// are compared as doubles before any conversion, so no value, however large,
// wraps or overflows. Booleans never count as numbers, nor numbers as
// booleans. Pure; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::control {

// The body parsed as JSON when it is present, valid UTF-8 JSON and an object.
std::optional<nlohmann::json> parseJsonObject(const std::optional<std::string> &body);

const nlohmann::json *objectMember(const nlohmann::json &object, std::string_view key);
std::optional<bool> boolMember(const nlohmann::json &object, std::string_view key);
std::optional<std::string> stringMember(const nlohmann::json &object, std::string_view key);
// Any JSON number.
std::optional<double> numberMember(const nlohmann::json &object, std::string_view key);
// A JSON number with an integral value that fits a signed 64-bit integer.
std::optional<std::int64_t> integerMember(const nlohmann::json &object, std::string_view key);
// A JSON number with an integral value, clamped to low...high (1e300 gives high).
std::optional<std::int64_t> clampedIntegerMember(const nlohmann::json &object, std::string_view key, std::int64_t low,
                                                 std::int64_t high);
// A JSON number with an integral value from 0 to 2^64 - 1; negative or
// fractional numbers read as nothing.
std::optional<std::uint64_t> unsignedMember(const nlohmann::json &object, std::string_view key);
// A JSON number with an integral value, of any size (as a double).
std::optional<double> integralNumberMember(const nlohmann::json &object, std::string_view key);

} // namespace quillo::control
