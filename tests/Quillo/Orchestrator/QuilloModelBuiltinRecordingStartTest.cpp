// A push-to-talk recording start with the on-device recogniser: the model is
// made ready in the foreground first, and a session that ended meanwhile gets
// no recording.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <fstream>

#include "FakeBuiltinLifecycleProvider.h"
#include "ModelTestFixture.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

// The provider configuration and the package in the data folder share this name, so the selected
// model is the one found on disk.
const char *const kModel = "qwen3-asr-0.6b-4bit";
const AIProviderConfig kBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-00000000000A"), "On-device",
                                BuiltinProviderConfig{kModel}};

using quillo::orchestrator::testing::waitUntil;

// The on-device recogniser; its warm-up waits for `release` while gated.
using GatedBuiltinProvider = quillo::orchestrator::testing::FakeBuiltinLifecycleProvider;

// Both tests rely on the gate this turns on: the warm-up stays open until they set release, which
// gives them a point at which to look at the recorder or end the session.
struct BuiltinFactory : quillo::orchestrator::testing::FakeBuiltinLifecycleFactory {
    BuiltinFactory() : FakeBuiltinLifecycleFactory(true) {}
};

using quillo::orchestrator::testing::DataHome;

class BuiltinRecordingStartTest : public ::testing::Test {
protected:
    BuiltinRecordingStartTest()
    {
        ModelFixtureOptions options;
        options.providerFactory = &factory;
        options.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kBuiltin});
            f.settingsStore.setTranscribeProviderId(kBuiltin.id);
        };
        fixture = std::make_unique<ModelFixture>(options);
        fixture->permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    }

    DataHome dataHome{kModel};
    // The model's environment holds a plain pointer to this factory, so it is declared before the
    // fixture and outlives it.
    BuiltinFactory factory;
    std::unique_ptr<ModelFixture> fixture;
};

TEST_F(BuiltinRecordingStartTest, RecordsOnceTheModelIsReady)
{
    auto &model = *fixture->model;
    const auto generation = model.beginPushToTalkSessionState(4, std::nullopt, std::nullopt);
    // The outer optional tells whether the coroutine has finished, the inner one whether it
    // yielded a context. A refused start is therefore a filled outer optional around an empty
    // inner one, distinct from still waiting.
    std::optional<std::optional<interaction::PushToTalkRecordingStartContext>> result;
    // The lambda captures nothing and takes its data as parameters: the closure is gone after this
    // statement, while the coroutine resumes later. The model and the slot are references, so they
    // must live until it ends.
    auto waiting = [](QuilloModel &m, std::uint64_t g, decltype(result) &slot) -> QCoro::Task<> {
        slot = co_await m.preparePushToTalkRecordingStart(4, g);
    }(model, generation, result);

    // A recorded prewarm shows that the start has reached the warm-up; checking the recorder
    // sooner would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !factory.builtin->prewarms.empty(); }));
    EXPECT_FALSE(fixture->recorder.recording); // nothing is captured before the model is ready
    factory.builtin->release.set();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->provider->identifier(), "local-mlx");
    EXPECT_TRUE(fixture->recorder.recording);
}

TEST_F(BuiltinRecordingStartTest, SessionEndedDuringTheWarmupGetsNoRecording)
{
    auto &model = *fixture->model;
    const auto generation = model.beginPushToTalkSessionState(4, std::nullopt, std::nullopt);
    std::optional<std::optional<interaction::PushToTalkRecordingStartContext>> result;
    auto waiting = [](QuilloModel &m, std::uint64_t g, decltype(result) &slot) -> QCoro::Task<> {
        slot = co_await m.preparePushToTalkRecordingStart(4, g);
    }(model, generation, result);

    ASSERT_TRUE(waitUntil([&] { return !factory.builtin->prewarms.empty(); }));
    // Session 4 is ended while the warm-up is held, so only a check made after it can refuse the
    // start. The release still has to follow, or the coroutine would stay suspended and the wait
    // below would run out.
    model.clearPushToTalkSessionIfMatching(4);
    factory.builtin->release.set();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(fixture->recorder.recording);
    // The refusal comes before the microphone permission is even requested.
    EXPECT_EQ(fixture->permissions.microphoneRequests, 0);
}

} // namespace
