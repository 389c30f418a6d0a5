#pragma once
// A transport's audio lane over its WebSocket task: encodes each chunk into
// the transport's audio frame and queues it for the socket thread, from
// whichever thread delivers the chunk. The transport's send() and the lane
// count into one SentAudioCount, so the first chunk and every twentieth are
// reported (on the main thread) whichever path they took.
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quillo/inference/transcribe/session/SessionTransporting.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"

namespace quillo::inference::transcribe::session {

// Audio chunks and bytes sent in one session. Any thread.
class SentAudioCount {
public:
    struct Figures {
        std::int64_t chunks = 0;
        std::int64_t bytes = 0;
    };
    // Counts one chunk; its figures when it is the first or a twentieth.
    std::optional<Figures> count(qsizetype bytes);

private:
    std::mutex m_mutex;
    Figures m_figures;
};

class WebSocketAudioLane final : public SessionAudioLane {
public:
    // Makes a chunk's frame; called on the delivering thread, so pure.
    using Encode = std::function<WebSocketFrame(const QByteArray &chunk)>;
    // Takes the figures of a reported chunk, on the main thread.
    using Report = std::function<void(SentAudioCount::Figures)>;

    WebSocketAudioLane(WebSocketFrameSender sender, Encode encode, std::shared_ptr<SentAudioCount> count,
                       Report report);

    bool sendChunk(const QByteArray &chunk) override;

private:
    std::mutex m_mutex; // keeps the count in the order of the frames
    WebSocketFrameSender m_sender;
    Encode m_encode;
    std::shared_ptr<SentAudioCount> m_count;
    Report m_report;
};

} // namespace quillo::inference::transcribe::session
