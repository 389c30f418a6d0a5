/*
 * Names the settings tabs, finds a tab by its name and derives the title from that same name, so a
 * new tab needs its case in rawValue and its place in kAllSettingsTabs.
 */
#include "quillo/mainui/models/SettingsTab.h"

namespace quillo::mainui::models {

std::string_view rawValue(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account:
        return "account";
    case SettingsTab::general:
        return "general";
    case SettingsTab::advanced:
        return "advanced";
    case SettingsTab::about:
        return "about";
    }
    // Reached only by a value outside the four tabs.
    return "account";
}

std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw)
{
    for (const SettingsTab tab : kAllSettingsTabs)
        if (rawValue(tab) == raw)
            return tab;
    return std::nullopt;
}

std::string title(SettingsTab tab)
{
    // A copy, since the view refers to a literal: "general" becomes "General".
    std::string text(rawValue(tab));
    // The raw values are lower-case ASCII words.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace quillo::mainui::models
