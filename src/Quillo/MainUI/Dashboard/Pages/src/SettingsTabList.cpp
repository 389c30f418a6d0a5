/*
 * Gives Qt code the settings tabs as strings. rawValues keeps the order of kAllSettingsTabs, and
 * title turns one such value into its display title, or a null string when it matches no tab.
 */
#include "quillo/mainui/dashboard/pages/SettingsTabList.h"

#include "quillo/mainui/models/SettingsTab.h"

namespace quillo::mainui::dashboard::pages {

QStringList SettingsTabList::rawValues()
{
    QStringList values;
    for (const auto tab : models::kAllSettingsTabs)
        values.append(QString::fromUtf8(models::rawValue(tab)));
    return values;
}

QString SettingsTabList::title(const QString &raw)
{
    const auto tab = models::settingsTabFromRawValue(raw.toStdString());
    return tab ? QString::fromStdString(models::title(*tab)) : QString();
}

} // namespace quillo::mainui::dashboard::pages
