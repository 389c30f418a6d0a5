/*
 * Maps each insertion profile to a fixed text label; a value outside the enumerators gets the
 * label of normal.
 */
#include "quillo/platform/InsertionAppProfile.h"

namespace quillo::platform {

std::string_view describe(InsertionAppProfile profile)
{
    switch (profile) {
    case InsertionAppProfile::terminal: return "terminal";
    case InsertionAppProfile::web: return "web";
    case InsertionAppProfile::eventDrivenSinglePass: return "event-driven-single-pass";
    case InsertionAppProfile::normal: return "normal";
    }
    return "normal";
}

} // namespace quillo::platform
