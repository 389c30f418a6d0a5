#pragma once
// What the realtime recognisers share, whatever their service: the socket
// session on the provider's clock, the probe (one ping over a fresh socket,
// closed either way), the traced session transports they hand out, and
// transcribe() as one whole session over a fresh transport with the drain
// bounded by the provider-streaming finalisation timeout. A service supplies
// its probe request, its transports and its session policy.
//
// Immutable after construction; main thread. It must outlive the streams and
// transports it hands out.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "quillo/async/Clock.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/inference/transcribe/session/WebSocketTask.h"

namespace quillo::inference::transcribe::realtime {

class WebSocketRecognitionProvider : public core::InferenceProvider,
                                     public session::SessionTransportProviding,
                                     public session::SessionPolicyProviding {
public:
    // How long the probe and each opening handshake may take.
    static constexpr async::Duration kRequestTimeout = std::chrono::seconds(60);

    // A WebSocket ping to the service; true when the pong comes back within
    // the request timeout. Never fails; leaves no socket open.
    QCoro::Task<bool> isAvailable() override;

    // A new, unconnected transport on every call.
    std::unique_ptr<session::SessionTransporting> makeSessionTransport() override;
    // The same, for a dictation whose lines carry `trace`.
    std::unique_ptr<session::SessionTransporting> makeSessionTransport(const core::InferenceTrace &trace);
    std::unique_ptr<session::SessionTransporting> makeTracedSessionTransport(const core::InferenceTrace &trace) override;

protected:
    // `clock` bounds the sockets' waits and the drain; it must outlive the provider.
    explicit WebSocketRecognitionProvider(async::Clock &clock);

    // The probe's opening request; none when the probe must not go out.
    virtual std::optional<session::WebSocketRequest> probeRequest() const = 0;
    virtual std::unique_ptr<session::SessionTransporting> makeTransport(const core::InferenceTrace &trace) = 0;

    // transcribe() of the service: connect, `audio`, the end of audio, then
    // the forwarded parts until the session ends or the provider-streaming
    // finalisation timeout passes after the end of audio ("Request timed
    // out."). `onDrained` runs after a successful drain. The transport is
    // always closed.
    core::TranscriptionPartStream transcribeOverSession(core::AudioChunkStream audio, AudioFormat format,
                                                        TranscriptionOptions options,
                                                        std::function<void()> onDrained = {});

    // The policy every realtime service has, with its finalisation timeouts:
    // the context's capture watchdogs and a 3 s connect timeout with one retry.
    static session::SessionPolicy streamingPolicy(const session::SessionPolicyContext &context,
                                                  std::chrono::seconds pushToTalkTimeout,
                                                  std::chrono::seconds composeTimeout,
                                                  std::chrono::seconds providerStreamingTimeout);

    async::Clock &m_clock;
    session::WebSocketSession m_session;

private:
    QCoro::Task<core::TranscriptionProducerResult> run(std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                                                       TranscriptionOptions options,
                                                       core::TranscriptionStreamContinuation parts,
                                                       async::CancellationToken token, std::function<void()> onDrained);
};

} // namespace quillo::inference::transcribe::realtime
