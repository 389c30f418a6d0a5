// The live audio of a managed session against a loopback service that runs on
// a thread of its own: from the capture thread through the pre-roll, the
// recogniser hand-over, the replay store, the session and the transport, each
// chunk reaches the service while the main thread is busy elsewhere.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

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

namespace quillo::inference::transcribe::realtime {
namespace {

using namespace std::chrono_literals;
using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::ServerAction;
using quillo::testing::ServerConnection;
using quillo::testing::ServerFrame;
using testing::idOf;
using testing::ManagedRealtimeTestHost;

constexpr auto kBound = 30s;

// What the service thread has seen, shared with the test's threads.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QByteArray> appended; // each append's audio, in arrival order

    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return appended.size();
    }
};

// The loopback service on its own thread and event loop, so that it answers
// whatever the main thread does. It hears every append and completes the
// recognition at the commit.
class ServiceThread {
public:
    explicit ServiceThread(Heard &heard)
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_holder,
            [this, &heard] {
                m_server = std::make_unique<LoopbackWebSocketServer>();
                m_server->onFrame([&heard](ServerConnection &, const ServerFrame &frame) {
                    if (frame.jsonType() != "input_audio_buffer.append")
                        return;
                    const auto object = QJsonDocument::fromJson(frame.data).object();
                    std::lock_guard lock(heard.mutex);
                    heard.appended.push_back(QByteArray::fromBase64(object.value("audio").toString().toLatin1()));
                    heard.changed.notify_all();
                });
                m_server->onType("input_audio_buffer.commit",
                                 {ServerAction::text(R"({"type":"conversation.item.input_audio_transcription.)"
                                                     R"(completed","transcript":"Heard it all."})")});
                m_url = m_server->url("");
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(&m_holder, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString url() const { return m_url; }

private:
    QThread m_thread;
    struct Holder : QObject {
        explicit Holder(QThread &thread) { moveToThread(&thread); }
    } m_holder{m_thread};
    std::unique_ptr<LoopbackWebSocketServer> m_server;
    QString m_url;
};

QByteArray chunkNumber(int n)
{
    return QByteArray(640, static_cast<char>('A' + n % 26)); // 20 ms of 16 kHz mono PCM16
}

TEST(ManagedRealtimeLiveAudioTest, ChunksReachTheServiceWhileTheMainThreadIsBlocked)
{
    Heard heard;
    ServiceThread service(heard);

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
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return heard.count() == 1; }, 30000))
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
        std::unique_lock lock(heard.mutex);
        heard.changed.wait_for(lock, kBound, [&] { return heard.appended.size() == 1 + kWhileBlocked; });
        heardWhileBlocked = heard.appended.size();
        blockedRan = true;
    });
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return blockedRan; }, 60000));
    captureThread.join();
    EXPECT_EQ(heardWhileBlocked, 1u + kWhileBlocked) << "chunks waited for the main thread";

    capture.finish();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return running.isReady(); }, 30000));
    {
        std::lock_guard lock(heard.mutex);
        ASSERT_EQ(heard.appended.size(), 1u + kWhileBlocked);
        for (int n = 0; n <= kWhileBlocked; ++n)
            EXPECT_EQ(heard.appended[static_cast<std::size_t>(n)], chunkNumber(n)) << "chunk " << n << " out of order";
    }
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:Heard it all."}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
