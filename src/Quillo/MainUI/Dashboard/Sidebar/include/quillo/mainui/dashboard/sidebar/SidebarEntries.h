#pragma once
// The sidebar's page buttons: each page's title and symbol, the three working
// pages of the list in their order, and the one button at the bottom. Pure.
#include <array>
#include <string_view>

#include "quillo/mainui/dashboard/viewmodels/NavItem.h"

namespace quillo::mainui::dashboard::sidebar {

using viewmodels::NavItem;

struct SidebarEntry {
    NavItem item;
    std::string_view title;
    std::string_view symbol;

    friend bool operator==(const SidebarEntry &, const SidebarEntry &) = default;
};

SidebarEntry sidebarEntry(NavItem item);

// Home, Transcribe, Compose: the list under the header.
inline constexpr std::array<NavItem, 3> kSidebarListItems{NavItem::home, NavItem::transcribe, NavItem::compose};
// Settings: alone at the bottom.
inline constexpr NavItem kSidebarBottomItem = NavItem::settings;

} // namespace quillo::mainui::dashboard::sidebar
