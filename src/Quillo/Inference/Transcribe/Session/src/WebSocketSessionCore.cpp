/*
 * Runs the shared part of a WebSocket session: opening the socket, a receive loop, sending audio,
 * and ending the event stream once. `begin` comes first, as it creates the counter that
 * `sendAudio` and `audioLane` share. Received frames go to `handleFrame`, which decides whether
 * the loop goes on. The session ends through a socket error, `close` or the termination of the
 * events, and all three drop the socket.
 */
#include "quillo/inference/transcribe/session/WebSocketSessionCore.h"

namespace quillo::inference::transcribe::session {

namespace {

using VoidResult = Result<void, InferenceError>;

InferenceError fromSocket(const WebSocketFailure &failure)
{
    return InferenceError::networkError(failure.description);
}

QCoro::Task<> receiveLoop(std::weak_ptr<WebSocketSessionCore> weak, async::CancellationToken token)
{
    while (true) {
        std::shared_ptr<WebSocketTask> task;
        {
            // The strong reference lives only in this block, so a loop waiting for a frame does
            // not keep the core alive; the task is held separately for the wait.
            auto core = weak.lock();
            if (!core || !core->task || token.isCancelled())
                co_return;
            task = core->task;
        }
        auto receiving = task->receive(token);
        auto frame = co_await std::move(receiving);
        // Cancelled by close() or by the end of `events()`: nothing more is
        // delivered.
        if (token.isCancelled())
            co_return;
        auto core = weak.lock();
        if (!core)
            co_return;
        if (!frame) {
            // The events finish with the socket's error before the socket is dropped. Passing
            // `task` names the socket this loop read from, which may no longer be the current one.
            auto ending = core->socketEnded(frame.error());
            core->finishEvents(std::move(ending.error));
            core->dropSocket(ending.code, task);
            co_return;
        }
        if (!core->handleFrame(task, *frame))
            co_return;
    }
}

} // namespace

WebSocketSessionCore::WebSocketSessionCore(const WebSocketSession &s, LineSink trace,
                                           WebSocketAudioLane::Encode encodeAudio, std::string audioName,
                                           Events events)
    : session(s), m_trace(std::move(trace)), m_encodeAudio(std::move(encodeAudio)), m_audioName(std::move(audioName)),
      m_events(std::move(events))
{
}

bool WebSocketSessionCore::begin(const core::InferenceTrace &inferenceTrace)
{
    // A core can begin once; later calls return false and leave the counter and trace prefix
    // alone.
    if (m_begun)
        return false;
    m_begun = true;
    m_eventsFinished = false;
    m_sentAudio = std::make_shared<SentAudioCount>();
    m_tracePrefix = inferenceTrace.prefix("TRACE");
    return true;
}

std::shared_ptr<WebSocketTask> WebSocketSessionCore::open(WebSocketRequest request)
{
    task = session.makeTask(std::move(request));
    task->resume();
    return task;
}

void WebSocketSessionCore::startReceiving()
{
    std::weak_ptr<WebSocketSessionCore> weak = shared_from_this();
    m_receiver.start([weak](async::CancellationToken token) { return receiveLoop(weak, token); });
}

QCoro::Task<VoidResult> WebSocketSessionCore::sendFrame(std::shared_ptr<WebSocketTask> to, WebSocketFrame frame)
{
    auto sending = frame.kind == WebSocketFrame::Kind::binary ? to->sendBinary(frame.data) : to->sendText(frame.data);
    auto sent = co_await std::move(sending);
    if (!sent)
        co_return fail(fromSocket(sent.error()));
    co_return VoidResult{};
}

QCoro::Task<VoidResult> WebSocketSessionCore::sendAudio(QByteArray chunk)
{
    if (!task)
        co_return fail(InferenceError::providerUnavailable("WebSocket not connected"));
    auto frame = m_encodeAudio(chunk);
    // Counted before the send, so a chunk whose send fails is still in these totals, unlike one
    // refused in the audio lane.
    if (auto figures = m_sentAudio->count(chunk.size()))
        traceAudio(*figures);
    auto sending = sendFrame(task, std::move(frame));
    co_return co_await std::move(sending);
}

std::shared_ptr<SessionAudioLane> WebSocketSessionCore::audioLane()
{
    if (!task)
        return nullptr;
    // Weak, so a lane that outlives the session does not keep the core alive; its reports are then
    // dropped.
    std::weak_ptr<WebSocketSessionCore> weak = shared_from_this();
    return std::make_shared<WebSocketAudioLane>(task->frameSender(), m_encodeAudio, m_sentAudio,
                                                [weak](SentAudioCount::Figures figures) {
                                                    if (auto core = weak.lock())
                                                        core->traceAudio(figures);
                                                });
}

void WebSocketSessionCore::trace(const std::string &text) const
{
    if (m_trace)
        m_trace(m_tracePrefix + text);
}

void WebSocketSessionCore::traceAudio(SentAudioCount::Figures figures) const
{
    trace("ws send " + m_audioName + " chunks=" + std::to_string(figures.chunks) +
          " bytes_total=" + std::to_string(figures.bytes));
}

void WebSocketSessionCore::finishEvents(std::optional<InferenceError> error)
{
    // The first ending wins: an error arriving after a normal finish, or the reverse, is ignored.
    if (m_eventsFinished)
        return;
    m_eventsFinished = true;
    if (error)
        m_events.finish(std::move(*error));
    else
        m_events.finish();
}

void WebSocketSessionCore::dropSocket(WebSocketCloseCode code, const std::shared_ptr<WebSocketTask> &from)
{
    const auto dropped = from ? from : task;
    if (dropped)
        dropped->cancel(code);
    // Clears the member only if it still points at the dropped socket, so ending an old socket
    // leaves a newer one in place.
    if (task == dropped)
        task.reset();
}

void WebSocketSessionCore::shutDown()
{
    m_closed = true;
    // Cancelled before the socket is dropped, so that the receive loop sees its token and returns
    // quietly instead of reporting the closure as a socket error.
    m_receiver.cancelAll();
    dropSocket(WebSocketCloseCode::normalClosure);
}

void WebSocketSessionCore::close()
{
    if (m_closed)
        return;
    shutDown();
    finishEvents();
}

void WebSocketSessionCore::handleEventsTermination()
{
    // Unlike `close`, this does not call `finishEvents`. Setting `m_closed` also turns a later
    // `close` into a no-op.
    if (!m_closed)
        shutDown();
}

} // namespace quillo::inference::transcribe::session
