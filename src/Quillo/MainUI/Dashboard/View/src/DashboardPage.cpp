#include "quillo/mainui/dashboard/view/DashboardPage.h"

namespace quillo::mainui::dashboard::view {

using viewmodels::NavItem;

DashboardPage dashboardPageFor(NavItem selected, bool showHotwordSettings, bool showTextReplacements)
{
    switch (selected) {
    case NavItem::home:
        return DashboardPage::home;
    case NavItem::transcribe:
        if (showHotwordSettings)
            return DashboardPage::hotwordSettings;
        if (showTextReplacements)
            return DashboardPage::textReplacements;
        return DashboardPage::transcribe;
    case NavItem::compose:
        return DashboardPage::compose;
    case NavItem::settings:
        return DashboardPage::settings;
    }
    return DashboardPage::home;
}

std::string_view pageName(DashboardPage page)
{
    switch (page) {
    case DashboardPage::home:
        return "home";
    case DashboardPage::transcribe:
        return "transcribe";
    case DashboardPage::hotwordSettings:
        return "hotwordSettings";
    case DashboardPage::textReplacements:
        return "textReplacements";
    case DashboardPage::compose:
        return "compose";
    case DashboardPage::settings:
        return "settings";
    }
    return "home";
}

} // namespace quillo::mainui::dashboard::view
