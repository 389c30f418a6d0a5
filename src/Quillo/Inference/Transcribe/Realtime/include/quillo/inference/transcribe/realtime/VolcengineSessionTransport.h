#pragma once
// One Volcengine recognition session over one WebSocket: opens the socket with
// the credential's key headers, sends the session configuration and each audio
// chunk as binary frames, and turns the server's result frames into parts
// (definite utterances become complete parts; every result also gives the
// whole text so far as a streaming part). After the end of the audio, the
// server closing the connection is the normal end of the session, with the
// last text offered as the complete part when none came; an error frame, or a
// connection lost before the end of the audio, fails `events()`.
//
// Single use: a second connect() fails, even after close(). The socket is
// closed when `events()` ends or its reader goes away. The key headers are
// sent over an unencrypted socket only to this machine; the credential never
// appears in a trace or diagnostic line.
//
// Main thread; operations interleave only where they wait on the socket, and
// close() may be called while a send() waits.
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "quillo/core/InferenceTrace.h"
#include "quillo/inference/transcribe/session/WebSocketSessionTransport.h"

namespace quillo::inference::transcribe::realtime {

struct VolcengineSessionTransportConfig {
    QUrl baseURL; // used exactly as given
    // "app key:access key", or a lone access key.
    std::optional<std::string> apiKey;
    session::LineSink trace;
    session::LineSink diagnostic;
    // The dictation's trace: prefixes the trace lines and fills the
    // diagnostic lines.
    core::InferenceTrace inferenceTrace;
};

class VolcengineSessionTransport final : public session::WebSocketSessionTransport {
public:
    // `session` must outlive the transport.
    VolcengineSessionTransport(const session::WebSocketSession &session, VolcengineSessionTransportConfig config);

    struct Core;

    // Needs PCM16 mono audio (any rate, sent as given). Returns once the
    // configuration frame has been handed to the socket; does not wait for a
    // reply. `cancel` drops a pending attempt (it then fails with `cancelled`).
    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat format, TranscriptionOptions options,
                                                      async::CancellationToken cancel) override;
    // Sends the empty last audio frame; never fails (nothing happens without
    // a socket).
    QCoro::Task<Result<void, InferenceError>> endAudio() override;

private:
    std::shared_ptr<Core> m_dialect; // the same core as the base's
};

} // namespace quillo::inference::transcribe::realtime
