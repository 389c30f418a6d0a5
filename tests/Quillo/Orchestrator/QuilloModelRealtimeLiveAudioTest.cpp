// A push-to-talk dictation through a realtime service that runs on a thread
// of its own, while the main thread is busy for the whole utterance: the
// application's recorder captures on a microphone thread, and the service
// hears the utterance as it is spoken, before the key is released.
#include <gtest/gtest.h>

#include <thread>

#include "../Inference/Transcribe/Realtime/ManagedRealtimeTestHost.h"
#include "../Inference/Transcribe/Realtime/ServiceOnItsOwnThread.h"
#include "ModelTestFixture.h"
#include "PreflightReadyCloudAccess.h"
#include "ToneMicrophone.h"
#include "quillo/async/MainThread.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
using quillo::inference::transcribe::realtime::testing::RecordingFactory;
using quillo::inference::transcribe::realtime::testing::ServiceOnItsOwnThread;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::RecordingInsertion;
using quillo::orchestrator::testing::ToneMicrophone;
using quillo::orchestrator::testing::waitUntil;
using PhaseKind = app::PushToTalkPhase::Kind;

const AIProviderConfig kCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000000D1"), "Cloud",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

TEST(QuilloModelRealtimeLiveAudioTest, TheServiceHearsMostOfTheUtteranceBeforeTheRelease)
{
    constexpr auto kUtterance = 3s;
    constexpr auto kStep = 64ms;
    ToneMicrophone mic(kUtterance);
    ServiceOnItsOwnThread service("Heard while spoken.");

    RecordingFactory factory;
    async::Clock *sessionClock = nullptr;
    factory.makers[kCloud.name] = [&] {
        inference::transcribe::realtime::RealtimeInferenceProviderConfig settings;
        settings.adapter = std::make_shared<inference::transcribe::realtime::OpenAIRealtimeAdapter>();
        settings.baseURL = QUrl(service.url());
        settings.apiKey = "sk-test";
        return std::make_shared<inference::transcribe::realtime::RealtimeInferenceProvider>(std::move(settings),
                                                                                          *sessionClock);
    };
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    RecordingInsertion insertion;
    ModelFixtureOptions options;
    options.providerFactory = &factory;
    options.recorder = mic.recorder.get();
    options.cloudTokenStore = &cloudAccess.store;
    options.insertion = &insertion;
    options.prepare = [](ModelFixture &f) {
        f.providers.setProviders({kCloud});
        f.settingsStore.setTranscribeProviderId(kCloud.id);
        f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
        f.permissions.accessibility = true;
        f.permissions.inputMonitoring = true;
    };
    ModelFixture fixture(options);
    sessionClock = &fixture.clock;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();
    // The session's clock stands still while the real connection is made, so
    // none of its deadlines can overtake the network; the microphone plays
    // only once the service is ready for the audio.
    std::chrono::milliseconds played{0};
    const auto play = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            mic.clock.advance(kStep);
            played += kStep;
        }
    };

    // The key goes down and is held past the threshold; capture starts, the
    // session connects and configures the service.
    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    ASSERT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == PhaseKind::recording; }));
    ASSERT_TRUE(waitUntil([&] { return service.frameCount() >= 2; })) << "the session never configured the service";
    // A few chunks are spoken; the service hears the first of them.
    play(4);
    ASSERT_TRUE(waitUntil([&] { return service.appendCount() > 0; }))
        << "phase " << static_cast<int>(coordinator.runtimeSnapshot().phase.kind) << ", streaming "
        << mic.recorder->isStreaming();
    ASSERT_LT(played, kUtterance);

    // The rest of the utterance is spoken while the main thread is busy in a
    // posted callback: the microphone thread plays it, and the callback waits
    // (bounded) until the service has heard all the audio captured so far.
    const auto rest = kUtterance - played;
    constexpr qsizetype kUtteranceBytes = std::chrono::milliseconds(kUtterance).count() * 32; // 16 kHz PCM16
    qsizetype heardWhileBusy = 0;
    bool busyRan = false;
    async::postToMainThread([&] {
        std::thread microphone([&] {
            for (auto at = 0ms; at < rest + kStep; at += kStep)
                mic.clock.advance(kStep);
        });
        microphone.join();
        service.waitFor(30s, [&](const std::vector<QByteArray> &appended) {
            qsizetype total = 0;
            for (const auto &audio : appended)
                total += audio.size();
            return total * 10 >= kUtteranceBytes * 9;
        });
        heardWhileBusy = service.appendedBytes();
        busyRan = true;
    });
    ASSERT_TRUE(waitUntil([&] { return busyRan; }));

    // The release comes after the utterance; by then the service has most of it.
    const qsizetype heardBeforeRelease = service.appendedBytes();
    coordinator.onUp();
    // The session's clock stands still again while the service answers.
    ASSERT_TRUE(waitUntil([&] {
        return !insertion.texts.empty() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle;
    })) << "phase " << static_cast<int>(coordinator.runtimeSnapshot().phase.kind) << ", inserted "
        << insertion.texts.size() << ", appends " << service.appendCount();
    const qsizetype heardInAll = service.appendedBytes();
    ASSERT_GT(heardInAll, 0);
    EXPECT_GE(heardBeforeRelease * 2, heardInAll)
        << "heard " << heardBeforeRelease << " of " << heardInAll << " bytes before the release ("
        << heardWhileBusy << " while the main thread was busy)";
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"Heard while spoken."});
}

} // namespace
