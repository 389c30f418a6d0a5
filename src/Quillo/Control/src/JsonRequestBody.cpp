/*
 * Reads typed values out of a JSON request body and returns nothing, instead of throwing, when a
 * member is missing or has another type. parseJsonObject comes first; the other functions then
 * look up one member each. The integer readers also take whole numbers written as 3.0 but refuse
 * 3.5, and a value that does not fit is refused as well, except by clampedIntegerMember, which
 * moves it to the nearer limit.
 */
#include "quillo/control/JsonRequestBody.h"

#include <algorithm>
#include <limits>
#include <cmath>

namespace quillo::control {
namespace {

// The pointer leads into `object` and holds only while that is alive and unchanged. A value that
// is not an object counts as having no members.
const nlohmann::json *member(const nlohmann::json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Both powers are exact as doubles, while the largest 64-bit integers are not and would round up
// to them. The range checks therefore refuse values equal to these limits.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

} // namespace

std::optional<nlohmann::json> parseJsonObject(const std::optional<std::string> &body)
{
    if (!body)
        return std::nullopt;
    // The parser refuses ill-formed UTF-8 as well as bad JSON.
    nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

const nlohmann::json *objectMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

std::optional<bool> boolMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> stringMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> numberMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    // Integers beyond 2^53 may lose their last digits here, which is why the integer readers try
    // the exact types first.
    return value->get<double>();
}

std::optional<double> integralNumberMember(const nlohmann::json &object, std::string_view key)
{
    const auto number = numberMember(object, key);
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number)
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> integerMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    if (!value)
        return std::nullopt;
    // The library also calls unsigned values integers, and it parses non-negative ones as
    // unsigned, so from parsed text only negative numbers get here.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        // Larger values would turn negative in the cast.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    const auto number = integralNumberMember(object, key);
    // The limits differ because -2^63 itself fits and 2^63 does not.
    if (!number || *number < -kTwoTo63 || *number >= kTwoTo63)
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<std::int64_t> clampedIntegerMember(const nlohmann::json &object, std::string_view key, std::int64_t low,
                                                 std::int64_t high)
{
    if (const auto exact = integerMember(object, key))
        return std::clamp(*exact, low, high);
    // Getting here with a number means it is whole but too large for 64 signed bits, so its sign
    // decides: with limits 0 and 65535, 1e30 gives 65535 and -1e30 gives 0.
    const auto number = integralNumberMember(object, key);
    if (!number)
        return std::nullopt;
    return *number < 0 ? low : high;
}

std::optional<std::uint64_t> unsignedMember(const nlohmann::json &object, std::string_view key)
{
    const auto *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    // A signed value can still be non-negative when the JSON was built in code rather than parsed.
    if (value->is_number_integer())
        return value->get<std::int64_t>() < 0 ? std::nullopt
                                              : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
    const auto number = integralNumberMember(object, key);
    if (!number || *number < 0 || *number >= kTwoTo64)
        return std::nullopt;
    return static_cast<std::uint64_t>(*number);
}

} // namespace quillo::control
