// A push-to-talk dictation through a realtime service on loopback that fails:
// the real recorder over the fake microphone, the OpenAI-compatible dialect
// against a loopback server that refuses the upgrade, closes mid-stream or
// never sends its final text. Whatever the path, the microphone is released
// as soon as the session has failed, whether the key is still held or not.
#include <gtest/gtest.h>

#include <cmath>

#include "../Inference/Transcribe/Realtime/ManagedRealtimeTestHost.h"
#include "ModelTestFixture.h"
#include "PreflightReadyCloudAccess.h"
#include "ToneMicrophone.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/LoopbackWebSocketServer.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
using quillo::inference::transcribe::realtime::testing::RecordingFactory;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::ToneMicrophone;
using quillo::orchestrator::testing::waitUntil;
using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;
using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::ServerAction;
using quillo::testing::ServerConnection;
using quillo::testing::ServerFrame;
using PhaseKind = app::PushToTalkPhase::Kind;

const AIProviderConfig kCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000000C7"), "Cloud",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

enum class Failure { refusedUpgrade, closedMidStream, noFinalText };

struct FailureCase {
    const char *name;
    Failure failure;
};

class RealtimeFailureCaptureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RealtimeFailureCaptureTest, TheMicrophoneIsReleasedWhenTheSessionFails)
{
    const auto &c = GetParam();
    ToneMicrophone mic;
    LoopbackHttpServer refusing;
    refusing.route("/v1/realtime", HttpResponse::text(403, "Forbidden"));
    LoopbackWebSocketServer service;
    bool closed = false;
    if (c.failure == Failure::closedMidStream)
        service.onFrame([&closed](ServerConnection &connection, const ServerFrame &frame) {
            if (!closed && frame.jsonType() == "input_audio_buffer.append") {
                closed = true;
                connection.perform(ServerAction::close(1011));
            }
        });
    const QUrl address = c.failure == Failure::refusedUpgrade
                             ? QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(refusing.port()))
                             : QUrl(service.url(""));

    RecordingFactory factory;
    async::Clock *sessionClock = nullptr;
    factory.makers[kCloud.name] = [&] {
        inference::transcribe::realtime::RealtimeInferenceProviderConfig settings;
        settings.adapter = std::make_shared<inference::transcribe::realtime::OpenAIRealtimeAdapter>();
        settings.baseURL = address;
        settings.apiKey = "sk-test";
        return std::make_shared<inference::transcribe::realtime::RealtimeInferenceProvider>(std::move(settings),
                                                                                          *sessionClock);
    };
    quillo::orchestrator::testing::PreflightReadyCloudAccess cloudAccess;
    ModelFixtureOptions options;
    options.providerFactory = &factory;
    options.recorder = mic.recorder.get();
    options.cloudTokenStore = &cloudAccess.store;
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
    // The session's clock moves only once the network has done what the step
    // waits for (the service configured, the end of the audio heard), so none
    // of its deadlines can overtake a real connection; the microphone plays at
    // its own pace.
    const auto play = [&] { mic.clock.advance(64ms); };
    const auto microphoneOpen = [&] { return mic.backend->runningEngines() > 0; };
    const auto configured = [&] { return service.connectionCount() == 1 && !service.connection(0).texts().empty(); };

    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    // A refused upgrade can end the session before this wait looks; that the
    // microphone was opened at all then shows in the engines made.
    ASSERT_TRUE(waitUntil([&] {
        if (c.failure == Failure::refusedUpgrade && mic.backend->enginesMade() > 0 && !refusing.requests().empty())
            return true;
        return microphoneOpen() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::recording;
    }));

    const auto idleAndClosed = [&] {
        return !microphoneOpen() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle;
    };
    switch (c.failure) {
    case Failure::refusedUpgrade:
        // The key stays down: the failure alone ends the capture.
        ASSERT_TRUE(waitUntil(idleAndClosed)) << "microphone open: " << microphoneOpen();
        break;
    case Failure::closedMidStream:
        // The key stays down and no more audio comes after a few chunks: the
        // service closes at the first it hears, and the close alone ends the
        // session and the capture.
        ASSERT_TRUE(waitUntil(configured));
        for (int i = 0; i < 8; ++i)
            play();
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        ASSERT_TRUE(waitUntil(idleAndClosed)) << "microphone open: " << microphoneOpen() << ", phase "
                                              << static_cast<int>(coordinator.runtimeSnapshot().phase.kind);
        break;
    case Failure::noFinalText: {
        ASSERT_TRUE(waitUntil(configured));
        ASSERT_TRUE(waitUntil([&] {
            play();
            return service.connection(0).texts().size() > 2;
        }));
        coordinator.onUp();
        // Once the service has heard the end of the audio, only the session's
        // wait for the final text is left, and its clock may run out.
        const auto endHeard = [&] {
            for (const auto &text : service.connection(0).texts()) {
                if (text.find("input_audio_buffer.commit") != std::string::npos)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(waitUntil(endHeard));
        ASSERT_TRUE(waitUntil([&] {
            fixture.clock.advance(1s);
            return idleAndClosed();
        })) << "microphone open: " << microphoneOpen();
        break;
    }
    }
    EXPECT_FALSE(mic.recorder->isStreaming());
    EXPECT_FALSE(mic.recorder->isRecording());
    if (c.failure == Failure::refusedUpgrade) {
        EXPECT_GE(refusing.requests().size(), 1u);
    }
    if (c.failure == Failure::closedMidStream) {
        EXPECT_TRUE(closed);
    }

    // The release that follows opens nothing again.
    coordinator.onUp();
    for (int i = 0; i < 20; ++i) {
        play();
        fixture.clock.advance(64ms);
    }
    async::drainEvents();
    EXPECT_FALSE(microphoneOpen());
}

INSTANTIATE_TEST_SUITE_P(FailurePaths, RealtimeFailureCaptureTest,
                         ::testing::Values(FailureCase{"refused_upgrade", Failure::refusedUpgrade},
                                           FailureCase{"closed_mid_stream", Failure::closedMidStream},
                                           FailureCase{"no_final_text", Failure::noFinalText}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
