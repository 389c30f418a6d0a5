/*
 * Provides transcription over a realtime web socket, with the service chosen by the configured
 * adapter. The base class drives the session, while the code here supplies what varies: the
 * transport, the probe request, the session options and the timeouts. The config is the shared
 * state, and its adapter identifier picks both the default transport's adapter and the default
 * timeouts. The default transport builds a fresh adapter from that identifier rather than sharing
 * the configured one.
 */
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"

#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"

namespace quillo::inference::transcribe::realtime {

namespace {

bool isDashScope(const std::string &identifier)
{
    return identifier == DashScopeRealtimeAdapter::kIdentifier;
}

std::string orNil(const std::optional<std::string> &value)
{
    return value ? *value : std::string("(nil)");
}

} // namespace

// The adapter must be set, as it is dereferenced here. The identifier is read from m_config
// because the parameter has been moved from by then, which also requires m_config to be declared
// before m_identifier.
RealtimeInferenceProvider::RealtimeInferenceProvider(RealtimeInferenceProviderConfig config, async::Clock &clock)
    : WebSocketRecognitionProvider(clock), m_config(std::move(config)),
      m_identifier("realtime-" + m_config.adapter->identifier())
{
    // Filling in the default here lets makeTransport call the factory without checking it.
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
    // DashScope is the one identifier tested for; every other one gets the OpenAI adapter.
    if (isDashScope(adapterIdentifier))
        adapter = std::make_shared<DashScopeRealtimeAdapter>();
    else
        adapter = std::make_shared<OpenAIRealtimeAdapter>();
    return std::make_unique<session::RealtimeSessionTransport>(
        session, session::RealtimeSessionTransportConfig{adapter, baseURL, apiKey, trace, diagnostic, inferenceTrace});
}

std::unique_ptr<session::SessionTransporting> RealtimeInferenceProvider::makeTransport(const core::InferenceTrace &trace)
{
    return m_config.transportFactory(m_session, m_config.baseURL, m_config.apiKey, m_config.trace, m_config.diagnostic,
                                     m_config.adapter->identifier(), trace);
}

std::optional<session::WebSocketRequest> RealtimeInferenceProvider::probeRequest() const
{
    const auto url = m_config.adapter->webSocketURL(m_config.baseURL, m_config.defaultModel);
    if (!url)
        return std::nullopt;
    // An empty key counts as no key: the probe then goes out without an Authorization header, and
    // the scheme check does not apply.
    const bool hasKey = m_config.apiKey && !m_config.apiKey->empty();
    // The key would travel unencrypted: the probe does not go out at all.
    if (hasKey && url->scheme() != QStringLiteral("wss") && !session::isLoopbackUrl(*url))
        return std::nullopt;
    session::WebSocketRequest request;
    request.url = *url;
    if (hasKey)
        request.setHeader("Authorization", QByteArray::fromStdString("Bearer " + *m_config.apiKey));
    for (const auto &[name, value] : m_config.adapter->additionalHeaders())
        request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    return request;
}

core::TranscriptionPartStream RealtimeInferenceProvider::transcribe(core::AudioChunkStream audio, AudioFormat format,
                                                                    TranscriptionOptions options)
{
    // The model in the options wins whenever it is present, even if it is an empty string; the
    // configured default fills in only when it is absent.
    const std::optional<std::string> model = options.modelId ? options.modelId : m_config.defaultModel;
    const core::InferenceTrace trace;
    if (m_config.trace)
        m_config.trace(trace.prefix("TRACE") + "transcribe start model=" + orNil(model) +
                       " lang=" + orNil(options.language));
    TranscriptionOptions sessionOptions{model, options.language, options.hotwords, AppliedProcessing{}};
    // The callback captures this, so the provider must stay alive until the callback can no longer
    // run. The trace is captured by value because the local one ends with this call.
    return transcribeOverSession(std::move(audio), format, std::move(sessionOptions), [this, trace] {
        if (m_config.trace)
            m_config.trace(trace.prefix("TRACE") + "transcribe done");
    });
}

session::SessionPolicy RealtimeInferenceProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    // A configured factory replaces the built-in timeouts entirely. Without one, the three values
    // passed on are 5, 15 and 15 seconds for DashScope and 10, 10 and 10 for other adapters.
    if (m_config.sessionPolicyFactory)
        return m_config.sessionPolicyFactory(context);
    using std::chrono::seconds;
    const bool dashScope = isDashScope(m_config.adapter->identifier());
    return streamingPolicy(context, dashScope ? seconds(5) : seconds(10), dashScope ? seconds(15) : seconds(10),
                           dashScope ? seconds(15) : seconds(10));
}

} // namespace quillo::inference::transcribe::realtime
