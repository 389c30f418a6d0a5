// The main window's two links over a live dictation model (on fakes): the
// switch reaches the model and passes its failure on, the phase follows the
// model's lifecycle, and neither keeps the model alive.
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

#include "FakeBuiltinLifecycleProvider.h"
#include "ModelTestFixture.h"
#include "quillo/core/ProviderLifecycle.h"
#include "quillo/inference/transcribe/TranscribeProviderResolver.h"
#include "quillo/shell/MainWindowLinks.h"

namespace quillo::shell {
namespace {

using orchestrator::testing::ModelFixture;
using orchestrator::testing::ModelFixtureOptions;

// Runs both links against a fixture whose selected provider is an on-device one, with a fake
// factory behind it. A test sets a failure on the factory if it wants one, builds the fixture,
// takes the links from its model, runs the switch to its end and compares the result with the
// phase the model reports.
const char *const kModel = "qwen3-asr-0.6b-4bit";
const AIProviderConfig kBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-00000000000A"), "On-device",
                                BuiltinProviderConfig{kModel}};

struct AppMainWindowModelLinksTest : ::testing::Test {
    std::unique_ptr<ModelFixture> makeFixture()
    {
        ModelFixtureOptions options;
        // A bare pointer to a member of the test class, which outlives the fixture because each
        // test holds that as a local.
        options.providerFactory = &factory;
        // Lists kBuiltin as the one provider and selects it by id, so the switch has a single
        // possible target.
        options.prepare = [](ModelFixture &fixture) {
            fixture.providers.setProviders({kBuiltin});
            fixture.settingsStore.setTranscribeProviderId(kBuiltin.id);
        };
        return std::make_unique<ModelFixture>(options);
    }

    orchestrator::testing::DataHome dataHome{kModel};
    orchestrator::testing::FakeBuiltinLifecycleFactory factory;
};

TEST_F(AppMainWindowModelLinksTest, TheLinksFollowTheLiveModelAndLetItGo)
{
    auto fixture = makeFixture();
    std::weak_ptr<orchestrator::QuilloModel> weak = fixture->model;
    auto source = MainWindowLinks::providerSwitchPhaseSource(weak);
    auto switching = MainWindowLinks::switchToSelectedProvider(weak);
    QObject context;
    int changes = 0;
    EXPECT_TRUE(source.changes(&context, [&] { ++changes; }));

    const auto outcome = orchestrator::testing::run(switching(async::CancellationToken()));
    EXPECT_TRUE(outcome);
    const auto target = inference::transcribe::TranscribeProviderResolver::target(kBuiltin);
    EXPECT_EQ(source.phase(), core::LifecyclePhase(core::LifecycleIdle{target}));
    EXPECT_EQ(source.phase(), fixture->model->providerSwitchPhase());
    // A lower bound, so further notifications on the way do not fail the test.
    EXPECT_GE(changes, 2) << "switching, then idle on the target";

    // The links hold no reference of their own.
    fixture->model.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(source.phase(), core::LifecyclePhase(core::LifecycleIdle{core::ProviderTarget::none()}));
    // The operation that ran on the live model is called a second time and now succeeds with
    // nothing to switch.
    EXPECT_TRUE(orchestrator::testing::run(switching(async::CancellationToken())));
}

TEST_F(AppMainWindowModelLinksTest, AFailedSwitchIsPassedOn)
{
    // Set before the fixture is built, so the model meets the failure from the start.
    factory.builtin->failure = InferenceError::providerUnavailable("The model could not be loaded.");
    auto fixture = makeFixture();
    auto switching = MainWindowLinks::switchToSelectedProvider(fixture->model);

    const auto outcome = orchestrator::testing::run(switching(async::CancellationToken()));
    ASSERT_FALSE(outcome);
    // A cancelled switch would also give a false outcome, so this tells the two apart.
    EXPECT_FALSE(outcome.error().isCancellation());
    const auto phase = fixture->model->providerSwitchPhase();
    // Asserted, because std::get below throws if the phase holds another alternative.
    ASSERT_TRUE(std::holds_alternative<core::LifecycleFailed>(phase));
    EXPECT_EQ(outcome.error().description, std::get<core::LifecycleFailed>(phase).message);
}

} // namespace
} // namespace quillo::shell
