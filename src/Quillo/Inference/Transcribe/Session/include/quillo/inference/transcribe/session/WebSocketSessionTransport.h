#pragma once
// The SessionTransporting side of a realtime WebSocket session over a
// dialect's core: sends, events, close and the audio lane are the same for
// every dialect; connect() and endAudio() are the dialect's own. Single use;
// the socket closes when `events()` ends or its reader goes away. Main thread;
// close() may be called while a send() waits, and the audio lane may be used
// from any thread.
#include <memory>

#include "quillo/inference/transcribe/session/SessionTransportEvents.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"
#include "quillo/inference/transcribe/session/WebSocketSessionCore.h"

namespace quillo::inference::transcribe::session {

class WebSocketSessionTransport : public SessionTransporting {
public:
    // Closes the socket if it is still open.
    ~WebSocketSessionTransport() override;

    // One audio frame per chunk, whatever its size. Fails with "WebSocket not
    // connected" without an open socket; a socket failure leaves `events()`
    // as it is.
    QCoro::Task<Result<void, InferenceError>> send(QByteArray chunk) override;
    // Unbounded: parts that arrive before anyone reads are kept.
    core::TranscriptionPartStream &events() override { return m_events; }
    // Idempotent; never fails; ends `events()` normally.
    QCoro::Task<> close() override;
    // The same audio frames as send(), queued straight for the socket thread;
    // the trace lines still go to the sink on the main thread. None before
    // connect() or once the socket is gone.
    std::shared_ptr<SessionAudioLane> audioLane() override;

protected:
    // The dialect's core `Core`, made from `args...` and the events' send side.
    template <class Core, class... Args>
    std::shared_ptr<Core> makeCore(Args &&...args)
    {
        auto made = makeSessionTransportCore<Core>(m_events, std::forward<Args>(args)...);
        m_core = made;
        return made;
    }

private:
    std::shared_ptr<WebSocketSessionCore> m_core;
    core::TranscriptionPartStream m_events;
};

} // namespace quillo::inference::transcribe::session
