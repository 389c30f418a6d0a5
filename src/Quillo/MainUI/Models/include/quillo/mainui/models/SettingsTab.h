#pragma once
// The tabs of the Settings page, in the order of its tab bar. Presentation
// only: the open tab lives in the dashboard model's memory and is never
// stored.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::mainui::models {

enum class SettingsTab { account, general, advanced, about };

// Every tab, in tab-bar order.
inline constexpr std::array<SettingsTab, 4> kAllSettingsTabs{SettingsTab::account, SettingsTab::general,
                                                             SettingsTab::advanced, SettingsTab::about};

// "account", "general", "advanced", "about".
std::string_view rawValue(SettingsTab tab);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw);
// The tab bar's title: the raw value with its first letter in upper case.
std::string title(SettingsTab tab);

} // namespace quillo::mainui::models
