#pragma once
// The settings of one test: a settings file in a temporary folder on a manual
// clock, with the provider and settings stores over it; the on-device model
// counts as able to run. Header only, for tests that link the settings
// module. A fixture may derive from it to name the members directly.
#include <memory>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/ManualClock.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::testing {

struct SettingsFileStores {
    TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults =
        settings::UserDefaults::openFile(folder.path() / "settings.json", clock);
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    std::unique_ptr<settings::SettingsStore> settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
};

} // namespace quillo::testing
