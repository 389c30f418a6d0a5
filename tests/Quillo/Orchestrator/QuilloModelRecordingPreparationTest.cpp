// The recording-start preparations and the streaming start the coordinator
// asks of the model: the session check, the frozen-policy repair, the live
// subtitle flag per provider, the options the capture starts with, and the
// streaming start held as the session's processing task.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "ModelTestFixture.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

using quillo::orchestrator::testing::waitUntil;

using quillo::orchestrator::testing::run;

// A file recogniser that only has an identifier.
class NamedProvider final : public core::InferenceProvider {
public:
    explicit NamedProvider(std::string identifier) : m_identifier(std::move(identifier)) {}
    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    // A stream that is actually run ends in providerUnavailable, so a session that got as far as
    // transcribing would receive an error rather than text.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        return core::TranscriptionStream::make(
            [](core::TranscriptionStreamContinuation,
               async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
                co_return tl::unexpected(InferenceError::providerUnavailable("not used here"));
            });
    }

private:
    std::string m_identifier;
};

// Ignores the configuration it is handed and names the provider after its own field. That is how
// one fixed selection, which is a DashScope realtime configuration, can stand for "chat-asr" or
// any other identifier a test wants.
class NamedFactory final : public inference::transcribe::InferenceProviderFactory {
public:
    std::shared_ptr<core::InferenceProvider> makeProvider(const AIProviderConfig &) override
    {
        // The field is read at the time of the call, so it has to be set before the model asks for
        // its provider; changing it later does not rename a provider already made.
        return std::make_shared<NamedProvider>(identifier);
    }
    std::string identifier = "realtime-dashscope";
};

// The same entry is put in the provider list and selected by its id, so the two agree. The parse
// result is dereferenced unchecked, which needs the literal to remain a well-formed UUID.
const AIProviderConfig kSelected{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud",
                                 DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

// The factory is a member because the model fixture is given its address: a fixture held in a test
// body is destroyed before the members of the test object, so the pointer stays valid for the
// fixture's whole life.
class RecordingPreparationTest : public ::testing::Test {
protected:
    std::unique_ptr<ModelFixture> makeFixture(const std::string &identifier, bool subtitles)
    {
        factory.identifier = identifier;
        ModelFixtureOptions options;
        options.providerFactory = &factory;
        // The flag is captured by value since the callback is stored in the options and run from
        // there, not called here.
        options.prepare = [subtitles](ModelFixture &fixture) {
            fixture.providers.setProviders({kSelected});
            fixture.settingsStore.setTranscribeProviderId(kSelected.id);
            fixture.settingsStore.setStreamingSubtitleHUDEnabled(subtitles);
        };
        auto fixture = std::make_unique<ModelFixture>(options);
        // Permission is granted once the fixture exists and before any start is asked for, so the
        // tests below do not stop at the microphone check.
        fixture->permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
        return fixture;
    }
    NamedFactory factory;
};

// Session 3 is open for push-to-talk only. Asking push-to-talk for session 4 misses on the id, and
// asking compose for session 3 misses on the kind; both must come back empty.
TEST_F(RecordingPreparationTest, InactiveSessionsGetNoneAndNothingStarts)
{
    auto fixture = makeFixture("chat-asr", false);
    fixture->model->beginPushToTalkSessionState(3, std::nullopt, std::nullopt);
    EXPECT_FALSE(run(fixture->model->preparePushToTalkRecordingStart(4, 1)).has_value());
    EXPECT_FALSE(run(fixture->model->prepareComposeRecordingStart(3, 1)).has_value());
    EXPECT_FALSE(fixture->recorder.recording);
    // A refused request must not leave a policy behind for a session that was never begun.
    EXPECT_FALSE(fixture->model->interactionDomain().sessionState.frozenSessionPolicy(4).has_value());
}

TEST_F(RecordingPreparationTest, MissingPolicyIsRepairedAndStoredAndAFileRecordingStarts)
{
    auto fixture = makeFixture("chat-asr", false);
    const auto generation = fixture->model->beginPushToTalkSessionState(5, std::nullopt, std::nullopt);
    // Guards the premise: with a policy already stored, the rest would pass without any repair
    // having taken place.
    ASSERT_FALSE(fixture->model->interactionDomain().sessionState.frozenSessionPolicy(5).has_value());

    auto context = run(fixture->model->preparePushToTalkRecordingStart(5, generation));

    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->provider->identifier(), "chat-asr");
    const auto stored = fixture->model->interactionDomain().sessionState.frozenSessionPolicy(5);
    ASSERT_TRUE(stored.has_value());
    // The repaired policy has to be the one handed out as well as the one stored, or later readers
    // of the session would work under a different policy from the recording.
    EXPECT_EQ(*stored, context->frozenPolicy);
    EXPECT_FALSE(context->useStreamingHUD);
    // Checked with an assertion first, because std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<interaction::ptt_start::NonStreaming>(context->preparation));
    EXPECT_EQ(std::get<interaction::ptt_start::NonStreaming>(context->preparation).outcome,
              app::RecordingStartOutcome::started());
    EXPECT_TRUE(fixture->recorder.recording);
    EXPECT_GE(fixture->permissions.microphoneRequests, 1);
}

TEST_F(RecordingPreparationTest, StoredPolicyIsKept)
{
    auto fixture = makeFixture("chat-asr", false);
    app::SessionPolicyContext policyContext;
    // The distinctive "mine" is what tells this policy from one rebuilt during preparation, as its
    // contents are only the fallback defaults.
    const app::FrozenSessionPolicy mine("mine", app::SessionPolicySource::fallback,
                                        app::SessionPolicy::fallbackDefaults(policyContext));
    const auto generation = fixture->model->beginComposeSessionState(6, std::nullopt, mine);
    auto context = run(fixture->model->prepareComposeRecordingStart(6, generation));
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->frozenPolicy, mine);
    EXPECT_EQ(fixture->model->interactionDomain().sessionState.frozenSessionPolicy(6), mine);
}

TEST_F(RecordingPreparationTest, InjectedFailureReachesThePreparationAsAFailedOutcome)
{
    auto fixture = makeFixture("chat-asr", false);
    fixture->reliability.failNextRecordingStart = true;
    const auto generation = fixture->model->beginPushToTalkSessionState(8, std::nullopt, std::nullopt);
    auto context = run(fixture->model->preparePushToTalkRecordingStart(8, generation));
    // A failed start still yields a context and carries the failure in its outcome; an empty
    // result is what an inactive session gets.
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(std::get<interaction::ptt_start::NonStreaming>(context->preparation).outcome,
              app::RecordingStartOutcome::failed("Injected recording start failure"));
    EXPECT_FALSE(fixture->recorder.recording);
}

struct SubtitleCase {
    const char *name;
    std::string provider;
    bool subtitles;
    bool useStreamingHUD;
};

// The parameter comes in through WithParamInterface because the base is already a gtest fixture;
// TestWithParam would add a second Test base.
class StreamingHUDTest : public RecordingPreparationTest, public ::testing::WithParamInterface<SubtitleCase> {};

TEST_P(StreamingHUDTest, OnlyTheLiveSubtitleProvidersUseTheStreamingHUD)
{
    const auto &c = GetParam();
    for (const bool compose : {false, true}) {
        // A new fixture for each pass, as both use session id 9 and the compose pass must not meet
        // the push-to-talk session left open by the first.
        auto fixture = makeFixture(c.provider, c.subtitles);
        auto &model = *fixture->model;
        bool flag = false;
        if (compose) {
            const auto generation = model.beginComposeSessionState(9, std::nullopt, std::nullopt);
            auto context = run(model.prepareComposeRecordingStart(9, generation));
            ASSERT_TRUE(context.has_value());
            flag = context->useStreamingHUD;
        } else {
            const auto generation = model.beginPushToTalkSessionState(9, std::nullopt, std::nullopt);
            auto context = run(model.preparePushToTalkRecordingStart(9, generation));
            ASSERT_TRUE(context.has_value());
            flag = context->useStreamingHUD;
        }
        EXPECT_EQ(flag, c.useStreamingHUD) << (compose ? "compose" : "push-to-talk");
    }
}

// The openai row shows that a realtime identifier alone is not enough for the streaming HUD, and
// the last row that the setting turns it off even for a provider that supports it. Each row is
// tried for both kinds of session.
INSTANTIATE_TEST_SUITE_P(Table, StreamingHUDTest,
                         ::testing::Values(SubtitleCase{"dashscope", "realtime-dashscope", true, true},
                                           SubtitleCase{"volcengine", "realtime-volcengine", true, true},
                                           SubtitleCase{"openai", "realtime-openai", true, false},
                                           SubtitleCase{"subtitlesOff", "realtime-dashscope", false, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// The streaming start.

TEST(ManagedRealtimeStartTest, RunsAsTheSessionsTaskKeepsThePreRollUntilThenAndHandsTheSessionBack)
{
    // What a press needs to pass the guard: the on-device model and the permissions.
    const quillo::orchestrator::testing::DataHome dataHome(std::string(settings::ProviderPresets::builtinModel));
    // Built after the data home, so that is in place while the model is constructed and is removed
    // only after the model is gone.
    ModelFixture fixture;
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    fixture.permissions.accessibility = true;
    fixture.permissions.inputMonitoring = true;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();
    coordinator.onDown(false);
    // The runtime may appear only after events have been processed, hence the wait; the assertion
    // stops the test before a null runtime is used below.
    ASSERT_TRUE(waitUntil([&] { return coordinator.currentRuntime() != nullptr; }));
    const auto runtime = coordinator.currentRuntime();

    int retained = 0;
    int strangerRetained = 0;
    interaction::ManagedRealtimeSessionRequest stranger;
    stranger.preRollBridgeRetainer = [&] { ++strangerRetained; };
    // Only the id is wrong; the generation is the real one. If the session is 5, this token names
    // 6, so a refusal has to come from comparing ids.
    stranger.token = {runtime->sessionID() + 1, runtime->sessionGeneration};
    stranger.continuation = fixture.model->interactionCoordinator();
    // Sent ahead of the genuine request, which gives a wrongly accepted start the whole of the
    // test to show itself.
    fixture.model->startManagedRealtimeSession(std::move(stranger));

    interaction::ManagedRealtimeSessionRequest request;
    request.preRollBridgeRetainer = [&] { ++retained; };
    request.token = {runtime->sessionID(), runtime->sessionGeneration};
    request.continuation = fixture.model->interactionCoordinator();
    fixture.model->startManagedRealtimeSession(std::move(request));

    EXPECT_TRUE(waitUntil([&] { return retained == 1; }));
    // Idle again means the session was given back once the start had run, rather than being left
    // in processing.
    EXPECT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == app::PushToTalkPhase::Kind::idle; }));
    // Checked last, after both waits have let events run, so that a late call for the stranger
    // would be counted too.
    EXPECT_EQ(strangerRetained, 0);
}

} // namespace
