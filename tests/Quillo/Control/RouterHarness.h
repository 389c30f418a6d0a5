#pragma once
// A control router over real stores: settings and providers in in-memory user
// defaults, the hotword file and the models root in a temporary folder, a
// fake permission client and fake audio devices. Every write to the user
// defaults is journaled, so a test can show that a request changed nothing.
// Provider checks run on a manual clock and read a real token cache.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/control/fakes/FakeAudioInputDevices.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::control::testing {

struct FixedWallClock final : app::WallClock {
    std::uint64_t nowMs() const override { return 1'700'000'000'000; }
};

struct RouterHarness {
    quillo::testing::TempFolder temp;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{*defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); },
                                      nullptr};
    std::optional<std::int64_t> fnUsage;
    settings::SettingsStore settings{*defaults, providers, [this] { return fnUsage; }, nullptr};
    platform::fakes::FakePermissionClient permissions;
    hotword::HotwordStore hotwords{temp / "hotwords.json"};
    FixedWallClock clock;
    app::InteractionReliabilityStore reliability{clock};
    fakes::FakeAudioInputDevices devices;
    async::ManualClock checkClock;
    auth::CloudTokenCache tokens{checkClock};
    ControlRouter router{settings, permissions, hotwords, providers, reliability, devices, temp / "models",
                         ProviderCheckEnvironment{tokens, checkClock}};
    std::vector<std::string> writes;

    RouterHarness()
    {
        defaults->setWriteObserver(
            [this](std::string_view key, const settings::DefaultsValue *) { writes.emplace_back(key); });
    }

    template <class T>
    static T await(QCoro::Task<T> task)
    {
        return async::runToCompletion(std::move(task));
    }
};

inline nlohmann::json bodyOf(const ControlResponse &response)
{
    return nlohmann::json::parse(response.body);
}

} // namespace quillo::control::testing
