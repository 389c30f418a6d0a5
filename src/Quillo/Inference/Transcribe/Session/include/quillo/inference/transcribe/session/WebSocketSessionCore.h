#pragma once
// The part of a realtime session transport that is the same in every service
// dialect: the one WebSocket of a session, its receive loop, sending frames
// and counted audio, the audio lane, the events channel and how it ends, and
// the close codes. A dialect derives from it and says what each received
// frame means (handleFrame) and how a socket lost before the end of the
// events ends them (socketEnded); its audio frame is a pure function given at
// construction, since the audio lane encodes on the thread that delivers the
// chunk.
//
// Made by makeSessionTransportCore() (the events' send side comes last among
// the constructor's arguments). Main thread, apart from the audio lane.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/async/TaskScope.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionPart.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"
#include "quillo/inference/transcribe/session/WebSocketAudioLane.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"

namespace quillo::inference::transcribe::session {

// Takes one line (trace or diagnostic).
using LineSink = std::function<void(const std::string &line)>;

class WebSocketSessionCore : public std::enable_shared_from_this<WebSocketSessionCore> {
public:
    using Events = async::AsyncChannel<TranscriptionPart, InferenceError>;

    // `audioName` names the audio frames in the trace ("ws send <name> chunks=...").
    WebSocketSessionCore(const WebSocketSession &session, LineSink trace, WebSocketAudioLane::Encode encodeAudio,
                         std::string audioName, Events events);
    virtual ~WebSocketSessionCore() = default;

    // How a socket lost while the events were open ends them.
    struct SocketEnding {
        std::optional<InferenceError> error; // none: the events end normally
        WebSocketCloseCode code = WebSocketCloseCode::abnormalClosure;
    };

    // Marks the session begun, with fresh audio counts and the trace prefix
    // of `inferenceTrace`; false (and nothing changes) when one already was.
    bool begin(const core::InferenceTrace &inferenceTrace);
    bool begun() const { return m_begun; }
    // Opens the socket for `request`. The receive loop starts with startReceiving().
    std::shared_ptr<WebSocketTask> open(WebSocketRequest request);
    void startReceiving();
    // One frame on `to`, failing as the socket does.
    static QCoro::Task<Result<void, InferenceError>> sendFrame(std::shared_ptr<WebSocketTask> to, WebSocketFrame frame);
    // One audio chunk on the open socket, counted and traced; "WebSocket not
    // connected" without one.
    QCoro::Task<Result<void, InferenceError>> sendAudio(QByteArray chunk);
    // None before the socket is open or once it is gone.
    std::shared_ptr<SessionAudioLane> audioLane();

    void trace(const std::string &text) const;
    void deliver(TranscriptionPart part) { m_events.send(std::move(part)); }
    // Ends the events once: normally, or with `error`.
    void finishEvents(std::optional<InferenceError> error = std::nullopt);
    // Gives up on `from` (the open socket when null) with `code`.
    void dropSocket(WebSocketCloseCode code, const std::shared_ptr<WebSocketTask> &from = nullptr);
    // Idempotent: the receive loop stops, the socket closes normally and the
    // events end normally.
    void close();
    // The events ended or lost their reader: the socket closes.
    void handleEventsTermination();

    // Called by the receive loop, on the main thread.
    virtual bool handleFrame(const std::shared_ptr<WebSocketTask> &from, const WebSocketFrame &frame) = 0;
    virtual SocketEnding socketEnded(const WebSocketFailure &failure) = 0;

    const WebSocketSession &session;
    std::shared_ptr<WebSocketTask> task;

private:
    void shutDown();
    void traceAudio(SentAudioCount::Figures figures) const;

    LineSink m_trace;
    WebSocketAudioLane::Encode m_encodeAudio;
    std::string m_audioName;
    std::string m_tracePrefix = "[TRACE] ";
    Events m_events;
    async::TaskScope m_receiver;
    bool m_begun = false;
    bool m_closed = false;
    bool m_eventsFinished = false;
    // Counted by sendAudio() and by the audio lane, which may run on another thread.
    std::shared_ptr<SentAudioCount> m_sentAudio = std::make_shared<SentAudioCount>();
};

} // namespace quillo::inference::transcribe::session
