#pragma once
// The recogniser behind the JSON-over-WebSocket realtime services:
// "realtime-openai" and "realtime-dashscope". It hands out single-use session
// transports for streaming dictation, runs a whole recognition over a fresh
// transport for transcribe() (sending the audio, then waiting a bounded time
// for the service to finish), probes the service with a WebSocket ping, and
// fixes the session policy of the interactions that use it.
//
// Immutable after construction; main thread. It must outlive the streams and
// transports it hands out.
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/inference/transcribe/realtime/WebSocketRecognitionProvider.h"
#include "quillo/inference/transcribe/session/RealtimeSessionTransport.h"

namespace quillo::inference::transcribe::realtime {

using session::LineSink;

// Makes one session transport from the provider's socket session, base
// address, key, sinks, the dialect's identifier (never the dialect itself)
// and the dictation's trace.
using RealtimeTransportFactory = std::function<std::unique_ptr<session::SessionTransporting>(
    const session::WebSocketSession &session, const QUrl &baseURL, const std::optional<std::string> &apiKey,
    const LineSink &trace, const LineSink &diagnostic, const std::string &adapterIdentifier,
    const core::InferenceTrace &inferenceTrace)>;

using SessionPolicyFactory = std::function<session::SessionPolicy(const session::SessionPolicyContext &)>;

struct RealtimeInferenceProviderConfig {
    std::shared_ptr<const session::RealtimeSessionAdapter> adapter;
    QUrl baseURL;
    std::optional<std::string> apiKey;
    std::optional<std::string> defaultModel;
    LineSink trace;
    LineSink diagnostic;
    // Empty: the default factory (the dialect named by the identifier over a
    // RealtimeSessionTransport).
    RealtimeTransportFactory transportFactory;
    // Empty: the built-in policy.
    SessionPolicyFactory sessionPolicyFactory;
};

class RealtimeInferenceProvider final : public WebSocketRecognitionProvider {
public:
    // `clock` bounds the sockets' waits and the drain; it must outlive the provider.
    explicit RealtimeInferenceProvider(RealtimeInferenceProviderConfig config,
                                       async::Clock &clock = async::SystemClock::shared());

    // "realtime-" + the dialect's identifier.
    std::string identifier() const override { return m_identifier; }
    const RealtimeInferenceProviderConfig &config() const { return m_config; }

    // One whole session (see transcribeOverSession()) with the request's
    // model or the configured one; the drain may take 10 s (15 s for
    // DashScope) after the end of audio.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

    session::SessionPolicy sessionPolicy(const session::SessionPolicyContext &context) const override;

    // The default transport factory.
    static std::unique_ptr<session::SessionTransporting>
    makeDefaultTransport(const session::WebSocketSession &session, const QUrl &baseURL,
                         const std::optional<std::string> &apiKey, const LineSink &trace, const LineSink &diagnostic,
                         const std::string &adapterIdentifier, const core::InferenceTrace &inferenceTrace);

private:
    // The session's address with the bearer key and the dialect's headers;
    // none without an address, or when the key would travel unencrypted.
    std::optional<session::WebSocketRequest> probeRequest() const override;
    std::unique_ptr<session::SessionTransporting> makeTransport(const core::InferenceTrace &trace) override;

    RealtimeInferenceProviderConfig m_config;
    std::string m_identifier;
};

} // namespace quillo::inference::transcribe::realtime
