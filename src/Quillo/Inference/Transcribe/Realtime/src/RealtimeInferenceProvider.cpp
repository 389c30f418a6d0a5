#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"

#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/SessionTransportStreaming.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using session::WebSocketCloseCode;

bool isDashScope(const std::string &identifier)
{
    return identifier == DashScopeRealtimeAdapter::kIdentifier;
}

std::string orNil(const std::optional<std::string> &value)
{
    return value ? *value : std::string("(nil)");
}

} // namespace

RealtimeInferenceProvider::RealtimeInferenceProvider(RealtimeInferenceProviderConfig config, async::Clock &clock)
    : m_config(std::move(config)), m_identifier("realtime-" + m_config.adapter->identifier()), m_clock(clock),
      m_session(clock)
{
    if (!m_config.transportFactory)
        m_config.transportFactory = &RealtimeInferenceProvider::makeDefaultTransport;
}

std::unique_ptr<session::SessionTransporting>
RealtimeInferenceProvider::makeDefaultTransport(const session::WebSocketSession &session, const QUrl &baseURL,
                                                const std::optional<std::string> &apiKey, const LineSink &trace,
                                                const LineSink &diagnostic, const std::string &adapterIdentifier,
                                                const core::InferenceTrace &inferenceTrace)
{
    std::shared_ptr<const session::RealtimeSessionAdapter> adapter;
    if (isDashScope(adapterIdentifier))
        adapter = std::make_shared<DashScopeRealtimeAdapter>();
    else
        adapter = std::make_shared<OpenAIRealtimeAdapter>();
    return std::make_unique<session::RealtimeSessionTransport>(
        session, session::RealtimeSessionTransportConfig{adapter, baseURL, apiKey, trace, diagnostic, inferenceTrace});
}

std::unique_ptr<session::SessionTransporting> RealtimeInferenceProvider::makeSessionTransport()
{
    return makeSessionTransport(core::InferenceTrace{});
}

std::unique_ptr<session::SessionTransporting> RealtimeInferenceProvider::makeSessionTransport(const core::InferenceTrace &trace)
{
    return m_config.transportFactory(m_session, m_config.baseURL, m_config.apiKey, m_config.trace, m_config.diagnostic,
                                     m_config.adapter->identifier(), trace);
}

QCoro::Task<bool> RealtimeInferenceProvider::isAvailable()
{
    const auto url = m_config.adapter->webSocketURL(m_config.baseURL, m_config.defaultModel);
    if (!url)
        co_return false;
    const bool hasKey = m_config.apiKey && !m_config.apiKey->empty();
    // The key would travel unencrypted: the probe does not go out at all.
    if (hasKey && url->scheme() != QStringLiteral("wss") && !session::isLoopbackUrl(*url))
        co_return false;
    session::WebSocketRequest request;
    request.url = *url;
    request.timeout = kRequestTimeout;
    if (hasKey)
        request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + *m_config.apiKey));
    for (const auto &[name, value] : m_config.adapter->additionalHeaders())
        request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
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

core::TranscriptionPartStream RealtimeInferenceProvider::transcribe(core::AudioChunkStream audio, AudioFormat format,
                                                                    TranscriptionOptions options)
{
    auto shared = std::make_shared<core::AudioChunkStream>(std::move(audio));
    return core::TranscriptionStream::make(
        [this, shared, format, options](core::TranscriptionStreamContinuation parts, async::CancellationToken token) {
            return run(shared, format, options, std::move(parts), std::move(token));
        });
}

QCoro::Task<core::TranscriptionProducerResult>
RealtimeInferenceProvider::run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                               TranscriptionOptions options, core::TranscriptionStreamContinuation parts,
                               async::CancellationToken token)
{
    const std::optional<std::string> model = options.modelId ? options.modelId : m_config.defaultModel;
    const session::SessionPolicyContext context{0, 12000, std::nullopt, 8000, 300000};
    const auto drainTimeout = sessionPolicy(context).finalization.providerStreamingTimeout;
    std::shared_ptr<session::SessionTransporting> transport = makeSessionTransport();
    const core::InferenceTrace trace;
    if (m_config.trace)
        m_config.trace(trace.prefix("TRACE") + "transcribe start model=" + orNil(model) +
                       " lang=" + orNil(options.language));

    TranscriptionOptions sessionOptions{model, options.language, options.hotwords, AppliedProcessing{}};
    auto streaming = streamOverSessionTransport(std::move(transport), std::move(audio), format,
                                                std::move(sessionOptions), std::move(parts), drainTimeout, m_clock,
                                                std::move(token), [this, trace] {
                                                    if (m_config.trace)
                                                        m_config.trace(trace.prefix("TRACE") + "transcribe done");
                                                });
    co_return co_await std::move(streaming);
}

session::SessionPolicy RealtimeInferenceProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    if (m_config.sessionPolicyFactory)
        return m_config.sessionPolicyFactory(context);
    using std::chrono::seconds;
    const bool dashScope = isDashScope(m_config.adapter->identifier());
    session::SessionPolicy policy;
    policy.capture.pushToTalkWatchdog = session::CaptureWatchdogPolicy::bounded(context.defaultPushToTalkWatchdogMs);
    policy.capture.composeWatchdog = context.defaultComposeWatchdogMs
                                         ? session::CaptureWatchdogPolicy::bounded(*context.defaultComposeWatchdogMs)
                                         : session::CaptureWatchdogPolicy::unlimited();
    policy.finalization.pushToTalkTimeout = dashScope ? seconds(5) : seconds(10);
    policy.finalization.composeTimeout = dashScope ? seconds(15) : seconds(10);
    policy.finalization.providerStreamingTimeout = dashScope ? seconds(15) : seconds(10);
    policy.realtimeHealth = session::RealtimeSessionHealthPolicy(seconds(3), 1);
    return policy;
}

} // namespace quillo::inference::transcribe::realtime
