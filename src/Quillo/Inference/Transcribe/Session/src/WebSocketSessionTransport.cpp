/*
 * Forwards the transport calls to a shared session core and closes that core on destruction.
 */
#include "quillo/inference/transcribe/session/WebSocketSessionTransport.h"

namespace quillo::inference::transcribe::session {

WebSocketSessionTransport::~WebSocketSessionTransport()
{
    if (m_core)
        m_core->close();
}

QCoro::Task<Result<void, InferenceError>> WebSocketSessionTransport::send(QByteArray chunk)
{
    // This local reference keeps the core alive until the send completes, even if the transport is
    // destroyed meanwhile.
    auto core = m_core;
    auto sending = core->sendAudio(std::move(chunk));
    co_return co_await std::move(sending);
}

QCoro::Task<> WebSocketSessionTransport::close()
{
    m_core->close();
    co_return;
}

std::shared_ptr<SessionAudioLane> WebSocketSessionTransport::audioLane()
{
    return m_core->audioLane();
}

} // namespace quillo::inference::transcribe::session
