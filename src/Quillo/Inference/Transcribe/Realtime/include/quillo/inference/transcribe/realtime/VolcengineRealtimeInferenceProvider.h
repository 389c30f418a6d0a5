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

#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/inference/transcribe/realtime/WebSocketRecognitionProvider.h"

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

class VolcengineRealtimeInferenceProvider final : public WebSocketRecognitionProvider {
public:
    static constexpr const char *kIdentifier = "realtime-volcengine";

    // `clock` bounds the sockets' waits and the drain; it must outlive the provider.
    explicit VolcengineRealtimeInferenceProvider(VolcengineRealtimeInferenceProviderConfig config,
                                                 async::Clock &clock = async::SystemClock::shared());

    std::string identifier() const override { return kIdentifier; }

    // The configured policy, else 15 s for each finalisation.
    session::SessionPolicy sessionPolicy(const session::SessionPolicyContext &context) const override;

    // One whole session (see transcribeOverSession()) of 16 kHz mono PCM16
    // audio (anything else fails at once); the drain may take the
    // provider-streaming finalisation timeout after the end of audio. The
    // transports it hands out accept any sample rate.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

    // The default transport factory.
    static std::unique_ptr<session::SessionTransporting>
    makeDefaultTransport(const session::WebSocketSession &session, const QUrl &baseURL,
                         const std::optional<std::string> &apiKey, const LineSink &trace, const LineSink &diagnostic,
                         const core::InferenceTrace &inferenceTrace);

private:
    // The endpoint with the key headers; none when they would travel unencrypted.
    std::optional<session::WebSocketRequest> probeRequest() const override;
    std::unique_ptr<session::SessionTransporting> makeTransport(const core::InferenceTrace &trace) override;

    VolcengineRealtimeInferenceProviderConfig m_config;
};

} // namespace quillo::inference::transcribe::realtime
