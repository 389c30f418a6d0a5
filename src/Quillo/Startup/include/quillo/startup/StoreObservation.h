#pragma once
// The store values each coordinator re-evaluates on, as the owner wires them.
#include <vector>

#include "quillo/settings/ObservedChange.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::startup {

// Onboarding done, the selected transcription provider, the provider list.
inline std::vector<settings::ObservedChange> startupObservedChanges(settings::SettingsStore &settings,
                                                          settings::ProviderStore &providers)
{
    return {settings::observedChange(&settings, &settings::SettingsStore::onboardingCompletedChanged),
            settings::observedChange(&settings, &settings::SettingsStore::transcribeProviderIdChanged),
            settings::observedChange(&providers, &settings::ProviderStore::providersChanged)};
}

// The selected transcription provider and the provider list.
inline std::vector<settings::ObservedChange> warmupObservedChanges(settings::SettingsStore &settings,
                                                         settings::ProviderStore &providers)
{
    return {settings::observedChange(&settings, &settings::SettingsStore::transcribeProviderIdChanged),
            settings::observedChange(&providers, &settings::ProviderStore::providersChanged)};
}

} // namespace quillo::startup
