/*
 * Wires up what the provider factory needs, so that a test can pick a provider and then read back
 * what was logged. FactoryFixture owns every part; the stores, the logger and the factory are
 * handed the parts declared before them. Test code fills the stores or the token map, calls the
 * factory, and then checks the log through messages(), which runs the posted work first, or
 * through countStartingWith(), which counts over that same list.
 */
#pragma once
// The real stores, a logger writing into a temporary folder on a manual clock,
// a token map and the application's factory over them, for the factory and
// provider-selection tests.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"
#include "quillo/core/Logger.h"
#include "quillo/inference/transcribe/factory/DefaultInferenceProviderFactory.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::inference::transcribe::factory::testing {

class TokenMap final : public CloudTokenLookup {
public:
    std::optional<std::string> get(std::string_view key) const override
    {
        const auto found = tokens.find(std::string(key));
        // An unknown key gives nullopt, while a key stored with an empty value gives an empty
        // string, so a test can tell the two apart.
        return found == tokens.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::map<std::string, std::string> tokens;
};

inline AIProviderConfig provider(std::string name, ProviderKind kind)
{
    return AIProviderConfig{Uuid::random(), std::move(name), std::move(kind)};
}

struct FactoryFixture {
    explicit FactoryFixture(reporting::SentryIntegration *reporting = nullptr)
        : defaults(settings::UserDefaults::inMemory()),
          providers(*defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); },
                    nullptr),
          settings(*defaults, providers, [] { return std::optional<std::int64_t>(); }, nullptr),
          logger(folder / "Logs", clock.wallNow(), 3, clock), factory(logger, settings, tokens, reporting)
    {
    }

    // The logged messages (without their time stamps) after the posted work has run.
    std::vector<std::string> messages()
    {
        // Work that is still posted may log as well; reading the lines before it has run would
        // miss those messages.
        async::drainEvents();
        std::vector<std::string> out;
        for (const auto &line : logger.lines()) {
            // The cut falls after the first "] ": "[stamp] evictResources: done" becomes
            // "evictResources: done". A line without that mark is kept whole.
            const auto close = line.find("] ");
            out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        }
        return out;
    }

    std::size_t countStartingWith(std::string_view prefix)
    {
        const auto all = messages();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string &m) { return m.starts_with(prefix); }));
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. The logger
    // needs folder and clock, and the factory needs logger, settings and tokens, so none of these
    // may move below its user.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults;
    settings::ProviderStore providers;
    settings::SettingsStore settings;
    core::Logger logger;
    TokenMap tokens;
    DefaultInferenceProviderFactory factory;
};

} // namespace quillo::inference::transcribe::factory::testing
