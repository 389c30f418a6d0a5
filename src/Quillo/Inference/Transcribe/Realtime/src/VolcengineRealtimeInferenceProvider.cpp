/*
 * Adapts Volcengine's streaming recognition to the shared WebSocket provider: it supplies the
 * handshake request for the base class's availability ping, the transport for a session and the
 * policy that bounds it. A transcription is first checked for its audio format, then handed to
 * transcribeOverSession, which comes back here for the transport and the policy. Both can be
 * replaced by factories in the config.
 */
#include "quillo/inference/transcribe/realtime/VolcengineRealtimeInferenceProvider.h"

#include "quillo/inference/transcribe/realtime/VolcengineHandshake.h"
#include "quillo/inference/transcribe/realtime/VolcengineSessionTransport.h"

namespace quillo::inference::transcribe::realtime {

VolcengineRealtimeInferenceProvider::VolcengineRealtimeInferenceProvider(VolcengineRealtimeInferenceProviderConfig config,
                                                                         async::Clock &clock)
    : WebSocketRecognitionProvider(clock), m_config(std::move(config))
{
    // From here on a factory is set, which is why makeTransport calls it without a check.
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

std::unique_ptr<session::SessionTransporting>
VolcengineRealtimeInferenceProvider::makeTransport(const core::InferenceTrace &trace)
{
    return m_config.transportFactory(m_session, m_config.baseURL, m_config.apiKey, m_config.trace, m_config.diagnostic,
                                     trace);
}

std::optional<session::WebSocketRequest> VolcengineRealtimeInferenceProvider::probeRequest() const
{
    // The key headers would travel unencrypted: the probe does not go out.
    if (!VolcengineHandshake::mayCarryCredential(m_config.baseURL, m_config.apiKey))
        return std::nullopt;
    // Each probe gets a connect id of its own, while address and key go through the same handshake
    // builder as a real session.
    return VolcengineHandshake::makeRequest(m_config.baseURL, m_config.apiKey, VolcengineHandshake::makeConnectId());
}

core::TranscriptionPartStream VolcengineRealtimeInferenceProvider::transcribe(core::AudioChunkStream audio,
                                                                              AudioFormat format,
                                                                              TranscriptionOptions options)
{
    // A format mismatch is reported through the returned stream: its producer fails at once and
    // the audio is never read. For example, 48000 Hz stereo gives a message ending in "48000Hz,
    // ch=2)".
    if (format.encoding != AudioEncoding::pcm16 || format.sampleRate != 16000 || format.channels != 1) {
        auto error = InferenceError::providerUnavailable(
            "Volcengine bigmodel requires PCM16 mono 16kHz (got " + std::string(rawValue(format.encoding)) + ", " +
            std::to_string(format.sampleRate) + "Hz, ch=" + std::to_string(format.channels) + ")");
        return core::TranscriptionStream::make(
            [error](core::TranscriptionStreamContinuation, async::CancellationToken)
                -> QCoro::Task<core::TranscriptionProducerResult> { co_return fail(error); });
    }
    return transcribeOverSession(std::move(audio), format, std::move(options));
}

session::SessionPolicy VolcengineRealtimeInferenceProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    if (m_config.sessionPolicyFactory)
        return m_config.sessionPolicyFactory(context);
    using std::chrono::seconds;
    // In order: push-to-talk, compose and provider streaming timeout. The last is the drain
    // timeout the base class's run uses.
    return streamingPolicy(context, seconds(15), seconds(15), seconds(15));
}

} // namespace quillo::inference::transcribe::realtime
