#pragma once
// A loopback realtime service (OpenAI-compatible events) on a thread and event
// loop of its own, so that it hears and answers whatever the test's main
// thread is doing. It keeps the audio of every append in arrival order and
// completes the recognition with `transcript` at the commit.
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillo/testing/LoopbackWebSocketServer.h"

namespace quillo::inference::transcribe::realtime::testing {

class ServiceOnItsOwnThread {
public:
    explicit ServiceOnItsOwnThread(std::string transcript)
    {
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_holder,
            [this, transcript] {
                using quillo::testing::ServerAction;
                using quillo::testing::ServerConnection;
                using quillo::testing::ServerFrame;
                m_server = std::make_unique<quillo::testing::LoopbackWebSocketServer>();
                m_server->onFrame([this](ServerConnection &, const ServerFrame &frame) {
                    m_frames.fetch_add(1);
                    if (frame.jsonType() != "input_audio_buffer.append")
                        return;
                    const auto object = QJsonDocument::fromJson(frame.data).object();
                    std::lock_guard lock(m_mutex);
                    m_appended.push_back(QByteArray::fromBase64(object.value("audio").toString().toLatin1()));
                    m_changed.notify_all();
                });
                QJsonObject completed{{"type", "conversation.item.input_audio_transcription.completed"},
                                      {"transcript", QString::fromStdString(transcript)}};
                m_server->onType("input_audio_buffer.commit",
                                 {ServerAction::text(QJsonDocument(completed).toJson(QJsonDocument::Compact))});
                m_url = m_server->url("");
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServiceOnItsOwnThread()
    {
        QMetaObject::invokeMethod(&m_holder, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServiceOnItsOwnThread(const ServiceOnItsOwnThread &) = delete;
    ServiceOnItsOwnThread &operator=(const ServiceOnItsOwnThread &) = delete;

    QString url() const { return m_url; }
    // Every frame heard, of any type.
    int frameCount() const { return m_frames.load(); }

    std::vector<QByteArray> appended() const
    {
        std::lock_guard lock(m_mutex);
        return m_appended;
    }
    std::size_t appendCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_appended.size();
    }
    qsizetype appendedBytes() const
    {
        std::lock_guard lock(m_mutex);
        qsizetype total = 0;
        for (const auto &audio : m_appended)
            total += audio.size();
        return total;
    }
    // Blocks the calling thread until `condition` holds (checked under the
    // lock, with the appends so far) or `bound` has passed; whether it held.
    template <class Condition, class Duration>
    bool waitFor(Duration bound, Condition condition) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return condition(m_appended); });
    }

private:
    QThread m_thread;
    struct Holder : QObject {
        explicit Holder(QThread &thread) { moveToThread(&thread); }
    } m_holder{m_thread};
    std::unique_ptr<quillo::testing::LoopbackWebSocketServer> m_server;
    QString m_url;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<QByteArray> m_appended;
    std::atomic<int> m_frames{0};
};

} // namespace quillo::inference::transcribe::realtime::testing
