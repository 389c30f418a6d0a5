/*
 * Converts main window routes to and from their text names. The reverse lookup compares against
 * rawValue(), so the names are spelled once, and unknown text gives nullopt. A new route must also
 * join the list in that lookup.
 */
#include "quillo/app/MainUIRoute.h"

namespace quillo::app {

std::string_view rawValue(MainUIRoute route)
{
    switch (route) {
    case MainUIRoute::onboarding:
        return "onboarding";
    case MainUIRoute::transcribe:
        return "transcribe";
    case MainUIRoute::settings:
        return "settings";
    }
    return "onboarding";
}

std::optional<MainUIRoute> mainUIRouteFromRawValue(std::string_view raw)
{
    for (auto route : {MainUIRoute::onboarding, MainUIRoute::transcribe, MainUIRoute::settings}) {
        if (raw == rawValue(route))
            return route;
    }
    return std::nullopt;
}

} // namespace quillo::app
