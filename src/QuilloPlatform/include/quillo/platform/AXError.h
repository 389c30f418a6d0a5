#pragma once
// The error codes of accessibility reads and writes, with the short names the
// insertion diagnostics print ("no-value", "attribute-unsupported", ...).
// Every accessibility backend reports its failures in these codes.
#include <cstdint>
#include <string_view>

namespace quillo::platform {

enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// The short name of a numeric code; "unknown" for any code not listed above.
std::string_view describeAXError(std::int32_t code);

inline std::int32_t code(AXError error) { return static_cast<std::int32_t>(error); }

} // namespace quillo::platform
