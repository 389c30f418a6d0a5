/*
 * Turns navigation items into fixed names and back, the reverse lookup comparing against the
 * forward one so that the two cannot drift apart.
 */
#include "quillo/mainui/dashboard/viewmodels/NavItem.h"

namespace quillo::mainui::dashboard::viewmodels {

std::string_view rawValue(NavItem item)
{
    switch (item) {
    case NavItem::home:
        return "home";
    case NavItem::transcribe:
        return "transcribe";
    case NavItem::compose:
        return "compose";
    case NavItem::settings:
        return "settings";
    }
    // Reached only by a value that no case names.
    return "home";
}

std::optional<NavItem> navItemFromRawValue(std::string_view raw)
{
    for (const NavItem item : kAllNavItems)
        if (rawValue(item) == raw)
            return item;
    return std::nullopt;
}

} // namespace quillo::mainui::dashboard::viewmodels
