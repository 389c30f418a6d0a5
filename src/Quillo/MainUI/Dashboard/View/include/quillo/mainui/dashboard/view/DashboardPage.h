#pragma once
// The page beside the sidebar. The hotword and text-replacement pages are
// sub-pages of Transcribe, opened and closed by their own flags; the sidebar
// keeps Transcribe selected while they show, and the hotword page wins when
// both flags are set.
#include <string_view>

#include "quillo/mainui/dashboard/viewmodels/NavItem.h"

namespace quillo::mainui::dashboard::view {

enum class DashboardPage { home, transcribe, hotwordSettings, textReplacements, compose, settings };

DashboardPage dashboardPageFor(viewmodels::NavItem selected, bool showHotwordSettings, bool showTextReplacements);

// "home", "transcribe", "hotwordSettings", "textReplacements", "compose", "settings".
std::string_view pageName(DashboardPage page);

} // namespace quillo::mainui::dashboard::view
