#pragma once
// One realtime recognition session with a JSON-over-WebSocket service in the
// given dialect: opens the socket with the credential and the dialect's
// headers, sends its begin messages and session configuration (with the
// hotword context), each audio chunk as one base64 "input_audio_buffer.append"
// text frame and its end-of-audio messages, and turns the service's events
// into parts. The stream ends normally once the dialect signals completion
// after a final result (or a result made from the last streaming text, when
// the dialect allows it), or on close(); it fails on a service "error" event
// or a connection lost before the final result.
//
// Single use: a second connect() fails. The transport closes its socket by
// itself when `events()` ends or its reader goes away. A bearer credential is
// sent over an unencrypted socket only to this machine.
//
// Main thread; operations interleave only where they wait on the socket, and
// close() may be called while a send() waits; the audio lane may be used from
// any thread. The trace and diagnostic sinks are called on the main thread.
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "quillo/core/InferenceTrace.h"
#include "quillo/inference/transcribe/session/RealtimeSessionAdapter.h"
#include "quillo/inference/transcribe/session/WebSocketSessionTransport.h"

namespace quillo::inference::transcribe::session {

struct RealtimeSessionTransportConfig {
    std::shared_ptr<const RealtimeSessionAdapter> adapter;
    QUrl baseURL;
    std::optional<std::string> apiKey;
    LineSink trace;
    LineSink diagnostic;
    // The dictation's trace: prefixes the trace lines and fills the
    // diagnostic lines.
    core::InferenceTrace inferenceTrace;
};

class RealtimeSessionTransport final : public WebSocketSessionTransport {
public:
    // The hotword context budget, in characters.
    static constexpr long long kHotwordContextBudget = 8192;

    // `session` must outlive the transport.
    RealtimeSessionTransport(const WebSocketSession &session, RealtimeSessionTransportConfig config);

    // Returns once the begin messages and the configuration have been handed
    // to the socket; does not wait for any reply. `cancel` drops a pending
    // attempt (it then fails with `cancelled`).
    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat format, TranscriptionOptions options,
                                                      async::CancellationToken cancel) override;
    // Sends the dialect's end-of-audio messages; "WebSocket not connected"
    // without an open socket.
    QCoro::Task<Result<void, InferenceError>> endAudio() override;

    struct Core;

private:
    std::shared_ptr<Core> m_dialect;
};

} // namespace quillo::inference::transcribe::session
