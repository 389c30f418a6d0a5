#include "quillo/mainui/dashboard/sidebar/SidebarEntries.h"

namespace quillo::mainui::dashboard::sidebar {

SidebarEntry sidebarEntry(NavItem item)
{
    switch (item) {
    case NavItem::home:
        return {item, "Home", "house"};
    case NavItem::transcribe:
        return {item, "Transcribe", "waveform"};
    case NavItem::compose:
        return {item, "Compose", "pencil.line"};
    case NavItem::settings:
        return {item, "Settings", "gearshape"};
    }
    return {NavItem::home, "Home", "house"};
}

} // namespace quillo::mainui::dashboard::sidebar
