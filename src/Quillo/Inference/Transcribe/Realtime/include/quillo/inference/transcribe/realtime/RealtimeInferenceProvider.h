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

#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/RealtimeSessionTransport.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"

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

class RealtimeInferenceProvider final : public core::InferenceProvider,
                                        public session::SessionTransportProviding,
                                        public session::SessionPolicyProviding {
public:
    // How long the probe and each opening handshake may take.
    static constexpr async::Duration kRequestTimeout = std::chrono::seconds(60);

    // `clock` bounds the sockets' waits and the drain; it must outlive the provider.
    explicit RealtimeInferenceProvider(RealtimeInferenceProviderConfig config,
                                       async::Clock &clock = async::SystemClock::shared());

    // "realtime-" + the dialect's identifier.
    std::string identifier() const override { return m_identifier; }
    const RealtimeInferenceProviderConfig &config() const { return m_config; }

    // A WebSocket ping to the session's address; true when the pong comes
    // back within the request timeout. Never fails; leaves no socket open.
    QCoro::Task<bool> isAvailable() override;

    // One whole session: connect, the audio, the end of audio, then the
    // forwarded parts until the session ends or the provider-streaming
    // finalisation timeout (10 s; 15 s for DashScope) passes after the end of
    // audio ("Request timed out."). The transport is always closed.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

    std::unique_ptr<session::SessionTransporting> makeSessionTransport() override;
    // The same, for a dictation whose lines carry `trace`.
    std::unique_ptr<session::SessionTransporting> makeSessionTransport(const core::InferenceTrace &trace);
    std::unique_ptr<session::SessionTransporting> makeTracedSessionTransport(const core::InferenceTrace &trace) override
    {
        return makeSessionTransport(trace);
    }

    session::SessionPolicy sessionPolicy(const session::SessionPolicyContext &context) const override;

    // The default transport factory.
    static std::unique_ptr<session::SessionTransporting>
    makeDefaultTransport(const session::WebSocketSession &session, const QUrl &baseURL,
                         const std::optional<std::string> &apiKey, const LineSink &trace, const LineSink &diagnostic,
                         const std::string &adapterIdentifier, const core::InferenceTrace &inferenceTrace);

private:
    QCoro::Task<core::TranscriptionProducerResult> run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                                                       TranscriptionOptions options,
                                                       core::TranscriptionStreamContinuation parts,
                                                       async::CancellationToken token);

    RealtimeInferenceProviderConfig m_config;
    std::string m_identifier;
    async::Clock &m_clock;
    session::WebSocketSession m_session;
};

} // namespace quillo::inference::transcribe::realtime
