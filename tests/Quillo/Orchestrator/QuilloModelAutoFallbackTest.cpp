// The automatic fallback to a cloud provider: an on-device model the machine
// cannot run gives way to the configured cloud provider; with none there is
// only the log line and the selection stays.
#include <gtest/gtest.h>

#include "ModelTestFixture.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

// The parsed identifier is dereferenced while the file's constants are initialised, so the text
// must be a valid UUID.
const AIProviderConfig kAutoFallbackBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-0000000000F1"), "On-device",
                                            BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig kAutoFallbackCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000000F2"), "Cloud",
                                          DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

// The provider list is captured by value, since prepare runs later, inside the fixture's
// constructor.
ModelFixtureOptions incompatibleMachine(std::vector<AIProviderConfig> providers)
{
    ModelFixtureOptions options;
    options.prepare = [providers](ModelFixture &f) {
        f.providers.setProviders(providers);
        f.settingsStore.setTranscribeProviderId(kAutoFallbackBuiltin.id);
    };
    // Runs after the fixture has filled in its own options, so this answer replaces the compatible
    // one for the model; the provider store keeps the compatible answer. With the switch task off,
    // each test calls the fallback itself.
    options.configureModel = [](QuilloModel::Options &model) {
        model.runAutoFallbackSwitchTask = false;
        model.mlxCompatibilityProvider = [] {
            return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::NotAppleSilicon{});
        };
    };
    return options;
}

TEST(QuilloModelAutoFallbackTest, SwitchesAnIncompatibleBuiltinModelToTheCloudProvider)
{
    ModelFixture f(incompatibleMachine({kAutoFallbackBuiltin, kAutoFallbackCloud}));

    f.model->autoFallbackToCloudProvider();

    EXPECT_EQ(f.settingsStore.transcribeProviderId(), kAutoFallbackCloud.id);
    // Comparing the whole list also proves that the switch was logged exactly once.
    EXPECT_EQ(f.messagesStartingWith("Auto-fallback:"),
              std::vector<std::string>{"Auto-fallback: switched to provider=Cloud id=" +
                                       kAutoFallbackCloud.id.toString()});
}

TEST(QuilloModelAutoFallbackTest, WithoutACloudProviderOnlyLogsTheReasons)
{
    ModelFixture f(incompatibleMachine({kAutoFallbackBuiltin}));

    f.model->autoFallbackToCloudProvider();

    // The call is checked without turning the event loop, so the selection and the log line must
    // be settled when it returns.
    EXPECT_EQ(f.settingsStore.transcribeProviderId(), kAutoFallbackBuiltin.id);
    const auto lines = f.messagesStartingWith("Auto-fallback:");
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text; whatever follows it is left open.
    EXPECT_EQ(lines[0].rfind("Auto-fallback: no provider switch effect fallbackChain=mlxIncompatible", 0), 0u)
        << lines[0];
}

} // namespace
