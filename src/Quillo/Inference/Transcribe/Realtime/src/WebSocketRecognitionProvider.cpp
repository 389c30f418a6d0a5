/*
 * Shared half of the WebSocket recognition providers: a subclass says how to build a probe
 * request, a transport and a policy, and this code turns them into an availability check and a
 * stream of transcription parts. For a stream it asks the policy for a drain timeout, makes a
 * fresh transport and lets streamOverSessionTransport connect it with the audio and the parts. The
 * probe uses a socket task of its own, apart from any transcription.
 */
#include "quillo/inference/transcribe/realtime/WebSocketRecognitionProvider.h"

#include "quillo/inference/transcribe/realtime/SessionTransportStreaming.h"

namespace quillo::inference::transcribe::realtime {

using session::WebSocketCloseCode;

WebSocketRecognitionProvider::WebSocketRecognitionProvider(async::Clock &clock) : m_clock(clock), m_session(clock) {}

QCoro::Task<bool> WebSocketRecognitionProvider::isAvailable()
{
    // No request means the subclass declines to probe, so the provider counts as unavailable
    // without a socket task being made.
    auto request = probeRequest();
    if (!request)
        co_return false;
    // Set before the request is moved into the task. The ping below gets the same limit, and only
    // its success makes the provider available.
    request->timeout = kRequestTimeout;
    auto task = m_session.makeTask(std::move(*request));
    task->resume();
    auto pinging = task->sendPing(kRequestTimeout);
    const auto ponged = co_await std::move(pinging);
    if (ponged) {
        task->cancel(WebSocketCloseCode::normalClosure);
        co_return true;
    }
    task->cancel(WebSocketCloseCode::abnormalClosure);
    co_return false;
}

std::unique_ptr<session::SessionTransporting> WebSocketRecognitionProvider::makeSessionTransport()
{
    // Without a caller's trace a default one is passed, so a single makeTransport serves both
    // forms.
    return makeTransport(core::InferenceTrace{});
}

std::unique_ptr<session::SessionTransporting>
WebSocketRecognitionProvider::makeSessionTransport(const core::InferenceTrace &trace)
{
    return makeTransport(trace);
}

std::unique_ptr<session::SessionTransporting>
WebSocketRecognitionProvider::makeTracedSessionTransport(const core::InferenceTrace &trace)
{
    return makeTransport(trace);
}

core::TranscriptionPartStream WebSocketRecognitionProvider::transcribeOverSession(core::AudioChunkStream audio,
                                                                                  AudioFormat format,
                                                                                  TranscriptionOptions options,
                                                                                  std::function<void()> onDrained)
{
    // The producer lambda is not mutable, so a stream captured by value would be const inside it;
    // the shared pointer lets run read the one stream. The lambda also holds a bare this, so the
    // provider must outlive the producer.
    auto shared = std::make_shared<core::AudioChunkStream>(std::move(audio));
    return core::TranscriptionStream::make([this, shared, format, options, onDrained](
                                               core::TranscriptionStreamContinuation parts, async::CancellationToken token) {
        return run(shared, format, options, std::move(parts), std::move(token), onDrained);
    });
}

QCoro::Task<core::TranscriptionProducerResult>
WebSocketRecognitionProvider::run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                                  TranscriptionOptions options, core::TranscriptionStreamContinuation parts,
                                  async::CancellationToken token, std::function<void()> onDrained)
{
    const session::SessionPolicyContext context{0, 12000, std::nullopt, 8000, 300000};
    // Only the drain timeout is taken from this policy; its capture limits and other timeouts are
    // not used here.
    const auto drainTimeout = sessionPolicy(context).finalization.providerStreamingTimeout;
    std::shared_ptr<session::SessionTransporting> transport = makeSessionTransport();
    auto streaming = streamOverSessionTransport(std::move(transport), std::move(audio), format, std::move(options),
                                                std::move(parts), drainTimeout, m_clock, std::move(token),
                                                std::move(onDrained));
    co_return co_await std::move(streaming);
}

session::SessionPolicy WebSocketRecognitionProvider::streamingPolicy(const session::SessionPolicyContext &context,
                                                                     std::chrono::seconds pushToTalkTimeout,
                                                                     std::chrono::seconds composeTimeout,
                                                                     std::chrono::seconds providerStreamingTimeout)
{
    session::SessionPolicy policy;
    policy.capture.pushToTalkWatchdog = session::CaptureWatchdogPolicy::bounded(context.defaultPushToTalkWatchdogMs);
    // An absent compose default means unlimited capture; a value that is present, even zero, is
    // passed on as a bound.
    policy.capture.composeWatchdog = context.defaultComposeWatchdogMs
                                         ? session::CaptureWatchdogPolicy::bounded(*context.defaultComposeWatchdogMs)
                                         : session::CaptureWatchdogPolicy::unlimited();
    policy.finalization.pushToTalkTimeout = pushToTalkTimeout;
    policy.finalization.composeTimeout = composeTimeout;
    policy.finalization.providerStreamingTimeout = providerStreamingTimeout;
    policy.realtimeHealth = session::RealtimeSessionHealthPolicy(std::chrono::seconds(3), 1);
    return policy;
}

} // namespace quillo::inference::transcribe::realtime
