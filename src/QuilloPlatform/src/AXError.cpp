/*
 * Maps 0 and the accessibility status codes from -25200 down to -25214 to fixed names, and every
 * other number to "unknown"; the result views a string literal, so it is never empty and stays
 * valid for as long as the program runs.
 */
#include "quillo/platform/AXError.h"

namespace quillo::platform {

std::string_view describeAXError(std::int32_t code)
{
    switch (code) {
    case 0: return "success";
    case -25200: return "failure";
    case -25201: return "illegal-argument";
    case -25202: return "invalid-ui-element";
    case -25203: return "invalid-ui-element-observer";
    case -25204: return "cannot-complete";
    case -25205: return "attribute-unsupported";
    case -25206: return "action-unsupported";
    case -25207: return "notification-unsupported";
    case -25208: return "not-implemented";
    case -25209: return "notification-already-registered";
    case -25210: return "notification-not-registered";
    case -25211: return "api-disabled";
    case -25212: return "no-value";
    case -25213: return "parameterized-attribute-unsupported";
    case -25214: return "not-enough-precision";
    default: return "unknown";
    }
}

} // namespace quillo::platform
