#include "quillo/inference/transcribe/realtime/VolcengineRealtimeInferenceProvider.h"

#include "quillo/inference/transcribe/realtime/SessionTransportStreaming.h"
#include "quillo/inference/transcribe/realtime/VolcengineHandshake.h"
#include "quillo/inference/transcribe/realtime/VolcengineSessionTransport.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using session::WebSocketCloseCode;
using Transport = std::shared_ptr<session::SessionTransporting>;

constexpr async::Duration kDefaultDrainTimeout = std::chrono::seconds(15);

} // namespace

VolcengineRealtimeInferenceProvider::VolcengineRealtimeInferenceProvider(VolcengineRealtimeInferenceProviderConfig config,
                                                                         async::Clock &clock)
    : m_config(std::move(config)), m_clock(clock), m_session(clock)
{
    if (!m_config.transportFactory)
        m_config.transportFactory = &VolcengineRealtimeInferenceProvider::makeDefaultTransport;
}

std::unique_ptr<session::SessionTransporting> VolcengineRealtimeInferenceProvider::makeDefaultTransport(
    const session::WebSocketSession &session, const QUrl &baseURL, const std::optional<std::string> &apiKey,
    const LineSink &trace, const LineSink &diagnostic, const core::InferenceTrace &inferenceTrace)
{
    return std::make_unique<VolcengineSessionTransport>(
        session, VolcengineSessionTransportConfig{baseURL, apiKey, trace, diagnostic, inferenceTrace});
}

std::unique_ptr<session::SessionTransporting> VolcengineRealtimeInferenceProvider::makeSessionTransport()
{
    return makeSessionTransport(core::InferenceTrace{});
}

std::unique_ptr<session::SessionTransporting>
VolcengineRealtimeInferenceProvider::makeSessionTransport(const core::InferenceTrace &trace)
{
    return m_config.transportFactory(m_session, m_config.baseURL, m_config.apiKey, m_config.trace, m_config.diagnostic,
                                     trace);
}

QCoro::Task<bool> VolcengineRealtimeInferenceProvider::isAvailable()
{
    // The key headers would travel unencrypted: the probe does not go out.
    if (!VolcengineHandshake::mayCarryCredential(m_config.baseURL, m_config.apiKey))
        co_return false;
    auto request = VolcengineHandshake::makeRequest(m_config.baseURL, m_config.apiKey, VolcengineHandshake::makeConnectId());
    request.timeout = kRequestTimeout;
    auto task = m_session.makeTask(std::move(request));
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

core::TranscriptionPartStream VolcengineRealtimeInferenceProvider::transcribe(core::AudioChunkStream audio,
                                                                              AudioFormat format,
                                                                              TranscriptionOptions options)
{
    if (format.encoding != AudioEncoding::pcm16 || format.sampleRate != 16000 || format.channels != 1) {
        auto error = InferenceError::providerUnavailable(
            "Volcengine bigmodel requires PCM16 mono 16kHz (got " + std::string(rawValue(format.encoding)) + ", " +
            std::to_string(format.sampleRate) + "Hz, ch=" + std::to_string(format.channels) + ")");
        return core::TranscriptionStream::make(
            [error](core::TranscriptionStreamContinuation, async::CancellationToken)
                -> QCoro::Task<core::TranscriptionProducerResult> { co_return fail(error); });
    }
    auto shared = std::make_shared<core::AudioChunkStream>(std::move(audio));
    return core::TranscriptionStream::make(
        [this, shared, format, options](core::TranscriptionStreamContinuation parts, async::CancellationToken token) {
            return run(shared, format, options, std::move(parts), std::move(token));
        });
}

QCoro::Task<core::TranscriptionProducerResult>
VolcengineRealtimeInferenceProvider::run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                                         TranscriptionOptions options, core::TranscriptionStreamContinuation parts,
                                         async::CancellationToken token)
{
    const session::SessionPolicyContext context{0, 12000, std::nullopt, 8000, 300000};
    const auto drainTimeout = m_config.sessionPolicyFactory
                                  ? m_config.sessionPolicyFactory(context).finalization.providerStreamingTimeout
                                  : kDefaultDrainTimeout;
    Transport transport = makeSessionTransport();
    auto streaming = streamOverSessionTransport(std::move(transport), std::move(audio), format, std::move(options),
                                                std::move(parts), drainTimeout, m_clock, std::move(token));
    co_return co_await std::move(streaming);
}

session::SessionPolicy VolcengineRealtimeInferenceProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    if (m_config.sessionPolicyFactory)
        return m_config.sessionPolicyFactory(context);
    using std::chrono::seconds;
    session::SessionPolicy policy;
    policy.capture.pushToTalkWatchdog = session::CaptureWatchdogPolicy::bounded(context.defaultPushToTalkWatchdogMs);
    policy.capture.composeWatchdog = context.defaultComposeWatchdogMs
                                         ? session::CaptureWatchdogPolicy::bounded(*context.defaultComposeWatchdogMs)
                                         : session::CaptureWatchdogPolicy::unlimited();
    policy.finalization.pushToTalkTimeout = seconds(15);
    policy.finalization.composeTimeout = seconds(15);
    policy.finalization.providerStreamingTimeout = seconds(15);
    policy.realtimeHealth = session::RealtimeSessionHealthPolicy(seconds(3), 1);
    return policy;
}

} // namespace quillo::inference::transcribe::realtime
