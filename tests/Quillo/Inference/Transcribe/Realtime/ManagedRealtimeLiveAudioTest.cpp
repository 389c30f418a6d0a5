// The live audio of a managed session against a loopback service that runs on
// a thread of its own (ServiceOnItsOwnThread): from the capture thread through the pre-roll, the
// recogniser hand-over, the replay store, the session and the transport, each
// chunk reaches the service while the main thread is busy elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quillo/audio/AudioPreRollStream.h"
#include "quillo/core/CaptureAudioChunks.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "ManagedRealtimeTestHost.h"
#include "RealtimeTestSupport.h"
#include "ServiceOnItsOwnThread.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using namespace std::chrono_literals;
using quillo::testing::LoopbackWebSocketServer;
using testing::idOf;
using testing::ManagedRealtimeTestHost;
using testing::ServiceOnItsOwnThread;

constexpr auto kBound = 30s;

QByteArray chunkNumber(int n)
{
    return QByteArray(640, static_cast<char>('A' + n % 26)); // 20 ms of 16 kHz mono PCM16
}

TEST(ManagedRealtimeLiveAudioTest, ChunksReachTheServiceWhileTheMainThreadIsBlocked)
{
    ServiceOnItsOwnThread service("Heard it all.");

    ManagedRealtimeTestHost host;
    host.tokens.tokens["openai"] = "sk-test";
    const AIProviderConfig config{idOf(1), "Own", OpenAIRealtimeProviderConfig{service.url().toStdString(), "m"}};
    host.providers = {config};
    RealtimeInferenceProviderConfig settings;
    settings.adapter = std::make_shared<OpenAIRealtimeAdapter>();
    settings.baseURL = QUrl(service.url());
    settings.apiKey = "sk-test";
    const auto provider = std::make_shared<RealtimeInferenceProvider>(std::move(settings), host.clock);

    // The capture's path as a dictation has it: the recorder's stream, the
    // pre-roll with its gate open, the hand-over to the recogniser.
    auto [capture, recorded] = async::makeChannel<QByteArray, async::Error>(async::Buffering::newest(128));
    audio::AudioPreRollStream preRoll(std::move(recorded), 14400);
    preRoll.openGate();
    auto audioStream = core::captureAudioChunks(std::move(preRoll.stream()), nullptr);

    ManagedRealtimeSession session(host);
    ManagedRealtimeSession::Start start{std::move(audioStream),
                                        provider,
                                        *host.makeSessionTransportSupplier(provider),
                                        host.resolveFrozenSessionPolicy(*provider),
                                        config,
                                        core::TranscriptionRequestPlanBuilder::make(config, "en"),
                                        true,
                                        host.currentGeneration,
                                        false,
                                        ManagedRealtimeTranscriptionTarget::pushToTalk(5),
                                        {}};
    auto running = session.runManagedRealtimeTranscription(std::move(start));

    // The capture thread: a first chunk at once, the rest when told.
    constexpr int kWhileBlocked = 25;
    std::mutex gate;
    std::condition_variable go;
    bool released = false;
    std::thread captureThread([&, capture = capture] {
        capture.send(chunkNumber(0));
        std::unique_lock lock(gate);
        go.wait(lock, [&] { return released; });
        lock.unlock();
        for (int n = 1; n <= kWhileBlocked; ++n)
            capture.send(chunkNumber(n));
    });
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return service.appendCount() == 1; }, 30000))
        << "the session never streamed";

    // The main thread is busy in a posted callback while the capture goes on;
    // it waits (bounded) for the service to hear every chunk meanwhile.
    std::size_t heardWhileBlocked = 0;
    bool blockedRan = false;
    async::postToMainThread([&] {
        {
            std::lock_guard lock(gate);
            released = true;
        }
        go.notify_all();
        service.waitFor(kBound, [](const auto &appended) { return appended.size() == 1 + kWhileBlocked; });
        heardWhileBlocked = service.appendCount();
        blockedRan = true;
    });
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return blockedRan; }, 60000));
    captureThread.join();
    EXPECT_EQ(heardWhileBlocked, 1u + kWhileBlocked) << "chunks waited for the main thread";

    capture.finish();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return running.isReady(); }, 30000));
    const auto appended = service.appended();
    ASSERT_EQ(appended.size(), 1u + kWhileBlocked);
    for (int n = 0; n <= kWhileBlocked; ++n)
        EXPECT_EQ(appended[static_cast<std::size_t>(n)], chunkNumber(n)) << "chunk " << n << " out of order";
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:Heard it all."}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
