#pragma once
// The recogniser behind Volcengine's streaming speech recognition,
// "realtime-volcengine": it hands out single-use Volcengine session transports
// for streaming dictation, runs a whole recognition of 16 kHz mono PCM16 audio
// over a fresh transport for transcribe() (sending the audio, then waiting a
// bounded time for the service to finish), probes the service with a
// WebSocket ping, and fixes the session policy of the interactions that use it.
//
// Immutable after construction; main thread. It must outlive the streams and
// transports it hands out.
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"

namespace quillo::inference::transcribe::realtime {

// Makes one session transport from the provider's socket session, endpoint,
// credential, sinks and the dictation's trace.
using VolcengineTransportFactory = std::function<std::unique_ptr<session::SessionTransporting>(
    const session::WebSocketSession &session, const QUrl &baseURL, const std::optional<std::string> &apiKey,
    const LineSink &trace, const LineSink &diagnostic, const core::InferenceTrace &inferenceTrace)>;

struct VolcengineRealtimeInferenceProviderConfig {
    QUrl baseURL; // the WebSocket endpoint, used as it is
    // "app key:access key", or a lone access key; none without a token.
    std::optional<std::string> apiKey;
    LineSink trace;
    LineSink diagnostic;
    // Empty: a VolcengineSessionTransport.
    VolcengineTransportFactory transportFactory;
    // Empty: the built-in policy.
    SessionPolicyFactory sessionPolicyFactory;
};

class VolcengineRealtimeInferenceProvider final : public core::InferenceProvider,
                                                  public session::SessionTransportProviding,
                                                  public session::SessionPolicyProviding {
public:
    static constexpr const char *kIdentifier = "realtime-volcengine";
    // How long the probe and each opening handshake may take.
    static constexpr async::Duration kRequestTimeout = std::chrono::seconds(60);

    // `clock` bounds the sockets' waits and the drain; it must outlive the provider.
    explicit VolcengineRealtimeInferenceProvider(VolcengineRealtimeInferenceProviderConfig config,
                                                 async::Clock &clock = async::SystemClock::shared());

    std::string identifier() const override { return kIdentifier; }

    // A WebSocket ping to the endpoint with the key headers; true when the
    // pong comes back within the request timeout. Never fails; leaves no
    // socket open.
    QCoro::Task<bool> isAvailable() override;

    // One whole session of 16 kHz mono PCM16 audio (anything else fails at
    // once): connect, the audio, the end of audio, then the forwarded parts
    // until the server ends the session or the provider-streaming
    // finalisation timeout (15 s by default) passes after the end of audio
    // ("Request timed out."). The transport is always closed.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

    // A new, unconnected transport on every call; it accepts any sample rate.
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
                         const core::InferenceTrace &inferenceTrace);

private:
    QCoro::Task<core::TranscriptionProducerResult> run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                                                       TranscriptionOptions options,
                                                       core::TranscriptionStreamContinuation parts,
                                                       async::CancellationToken token);

    VolcengineRealtimeInferenceProviderConfig m_config;
    async::Clock &m_clock;
    session::WebSocketSession m_session;
};

} // namespace quillo::inference::transcribe::realtime
