#pragma once
// The main window's pages, one per sidebar entry, in sidebar order.
#include <array>
#include <optional>
#include <string_view>

namespace quillo::mainui::dashboard::viewmodels {

enum class NavItem { home, transcribe, compose, settings };

// Every page, in sidebar order.
inline constexpr std::array<NavItem, 4> kAllNavItems{NavItem::home, NavItem::transcribe, NavItem::compose,
                                                     NavItem::settings};

// "home", "transcribe", "compose", "settings".
std::string_view rawValue(NavItem item);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<NavItem> navItemFromRawValue(std::string_view raw);

} // namespace quillo::mainui::dashboard::viewmodels
