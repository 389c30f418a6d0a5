#pragma once
// The store values each coordinator re-evaluates on, as the owner wires them.
#include <vector>

#include "Settings/ProviderStore.h"
#include "Settings/SettingsStore.h"
#include "Startup/ObservedChange.h"

namespace quillo::startup {

// Onboarding done, the selected transcription provider, the provider list.
inline std::vector<ObservedChange> startupObservedChanges(settings::SettingsStore &settings,
                                                          settings::ProviderStore &providers)
{
    return {observedChange(&settings, &settings::SettingsStore::onboardingCompletedChanged),
            observedChange(&settings, &settings::SettingsStore::transcribeProviderIdChanged),
            observedChange(&providers, &settings::ProviderStore::providersChanged)};
}

// The selected transcription provider and the provider list.
inline std::vector<ObservedChange> warmupObservedChanges(settings::SettingsStore &settings,
                                                         settings::ProviderStore &providers)
{
    return {observedChange(&settings, &settings::SettingsStore::transcribeProviderIdChanged),
            observedChange(&providers, &settings::ProviderStore::providersChanged)};
}

} // namespace quillo::startup
