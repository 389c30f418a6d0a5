/*
 * Sends audio chunks straight to a socket's frame queue without a coroutine, and keeps running
 * totals that are reported now and then on the main thread.
 */
#include "quillo/inference/transcribe/session/WebSocketAudioLane.h"

#include "quillo/async/MainThread.h"

namespace quillo::inference::transcribe::session {

std::optional<SentAudioCount::Figures> SentAudioCount::count(qsizetype bytes)
{
    std::lock_guard lock(m_mutex);
    m_figures.chunks += 1;
    m_figures.bytes += bytes;
    // Figures come back for chunks 1, 20, 40 and so on; the others are counted silently.
    if (m_figures.chunks != 1 && m_figures.chunks % 20 != 0)
        return std::nullopt;
    return m_figures;
}

WebSocketAudioLane::WebSocketAudioLane(WebSocketFrameSender sender, Encode encode,
                                       std::shared_ptr<SentAudioCount> count, Report report)
    : m_sender(std::move(sender)), m_encode(std::move(encode)), m_count(std::move(count)), m_report(std::move(report))
{
}

bool WebSocketAudioLane::sendChunk(const QByteArray &chunk)
{
    // Held across encoding and sending, so concurrent callers cannot queue frames in a different
    // order from the one they were encoded in.
    std::lock_guard lock(m_mutex);
    auto frame = m_encode(chunk);
    const bool sent = frame.kind == WebSocketFrame::Kind::text ? m_sender.sendText(std::move(frame.data))
                                                               : m_sender.sendBinary(std::move(frame.data));
    if (!sent)
        return false;
    // Refused frames never get here, so they are not counted. The chunk's size is used, not that
    // of the encoded frame.
    if (auto figures = m_count->count(chunk.size()); figures && m_report)
        async::postToMainThread([report = m_report, figures = *figures] { report(figures); });
    return true;
}

} // namespace quillo::inference::transcribe::session
