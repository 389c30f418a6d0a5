/*
 * Passes the store's hotkey signal straight on as its own and keeps no copy of the name:
 * keyLabel() reads the setting at each call, so a view that reads again on the signal gets the
 * current one.
 */
#include "quillo/mainui/onboarding/OnboardingTryItModel.h"

namespace quillo::mainui::onboarding {

OnboardingTryItModel::OnboardingTryItModel(settings::SettingsStore &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    connect(&m_settings, &settings::SettingsStore::hotkeyConfigChanged, this, &OnboardingTryItModel::keyLabelChanged);
}

QString OnboardingTryItModel::keyLabel() const { return QString::fromStdString(m_settings.hotkeyConfig().displayName); }

} // namespace quillo::mainui::onboarding
