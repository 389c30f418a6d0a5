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
    // Both clocks move on together, as time does: the microphone's pace and
    // the session's timers.
    const auto tick = [&] {
        mic.clock.advance(64ms);
        fixture.clock.advance(64ms);
    };
    const auto microphoneOpen = [&] { return mic.backend->runningEngines() > 0; };

    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(fixture.settingsStore.holdThresholdMs() + 1));
    // A refused upgrade can end the session before this loop looks; that the
    // microphone was opened at all then shows in the engines made.
    ASSERT_TRUE(waitUntil([&] {
        tick();
        if (c.failure == Failure::refusedUpgrade && mic.backend->enginesMade() > 0 && !refusing.requests().empty())
            return true;
        return microphoneOpen() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::recording;
    }));

    if (c.failure == Failure::noFinalText) {
        ASSERT_TRUE(waitUntil([&] {
            tick();
            return service.connectionCount() == 1 && service.connection(0).texts().size() > 2;
        }));
        coordinator.onUp();
    }
    // The key stays down on the other paths: the failure alone ends the capture.
    ASSERT_TRUE(waitUntil([&] {
        tick();
        return !microphoneOpen() && coordinator.runtimeSnapshot().phase.kind == PhaseKind::idle;
    })) << "microphone open: " << microphoneOpen();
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
    for (int i = 0; i < 20; ++i)
        tick();
    async::drainEvents();
    EXPECT_FALSE(microphoneOpen());
}

INSTANTIATE_TEST_SUITE_P(FailurePaths, RealtimeFailureCaptureTest,
                         ::testing::Values(FailureCase{"refused_upgrade", Failure::refusedUpgrade},
                                           FailureCase{"closed_mid_stream", Failure::closedMidStream},
                                           FailureCase{"no_final_text", Failure::noFinalText}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
