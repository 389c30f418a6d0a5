/*
 * Runs one realtime transcription from an audio stream handed in by the caller. It resolves the
 * options, has a part stream built over the audio and transport, wraps that stream as an inference
 * provider and awaits either the compose or the push-to-talk routine with it. The target decides
 * the trace id, the finalization timeout and the routine, so the three always agree. The wrapper
 * lets code that expects a provider consume a stream that is already set up.
 */
#include "quillo/inference/transcribe/realtime/ManagedRealtimeTranscriptionRunner.h"

#include "quillo/inference/transcribe/realtime/StreamBackedInferenceProvider.h"

namespace quillo::inference::transcribe::realtime {

std::uint64_t ManagedRealtimeTranscriptionTarget::sessionID() const
{
    return std::visit([](const auto &target) { return target.sessionID; }, m_value);
}

std::string ManagedRealtimeTranscriptionTarget::traceContextID(std::uint64_t generation) const
{
    return core::InferenceTraceContext::makeId(isCompose(), sessionID(), generation);
}

QCoro::Task<> ManagedRealtimeTranscriptionRunner::run(ManagedRealtimeTranscriptionInput input, Dependencies deps)
{
    const TranscriptionOptions options = co_await deps.makeOptions(input.requestPlan);
    const std::string identifier = input.provider->identifier();
    core::InferenceTraceContext context{input.target.traceContextID(input.generation), identifier};
    const AudioFormat format = AudioFormat::liveCapture();
    // Chosen here because the timeout goes into the part stream, which is built before either
    // routine starts.
    const auto finalizationTimeout = input.target.isCompose() ? input.policy.finalization.composeTimeout
                                                              : input.policy.finalization.pushToTalkTimeout;

    // The audio stream and transport supplier are moved out of the input here, so the code below
    // may read only its other fields.
    auto parts = deps.makePartStream(std::move(input.audioStream), format, options, context,
                                     std::move(input.transportSupplier), finalizationTimeout, input.waitForRelease);
    auto recogniser = std::make_shared<StreamBackedInferenceProvider>(identifier, std::move(parts));
    const core::InferenceTrace trace(context);
    if (input.target.isCompose())
        co_await deps.runCompose(recogniser, options, format, input.useStreamingHUD, input.generation,
                                 input.target.sessionID(), trace);
    else
        co_await deps.runPushToTalk(recogniser, options, format, input.useStreamingHUD, input.generation,
                                    input.target.sessionID(), trace);
}

StreamBackedInferenceProvider::StreamBackedInferenceProvider(std::string identifier,
                                                             core::TranscriptionPartStream stream)
    : m_identifier(std::move(identifier)), m_stream(std::move(stream))
{
}

QCoro::Task<bool> StreamBackedInferenceProvider::isAvailable() { co_return true; }

// The arguments are ignored: the stream was built beforehand, from the audio and options given to
// run. It can be handed out once.
core::TranscriptionPartStream StreamBackedInferenceProvider::transcribe(core::AudioChunkStream, AudioFormat,
                                                                        TranscriptionOptions)
{
    if (m_stream) {
        auto stream = std::move(*m_stream);
        // A moved-from optional still counts as filled. Without the reset, a second call would
        // return an emptied stream instead of the failing one below.
        m_stream.reset();
        return stream;
    }
    return core::TranscriptionStream::make(
        [](core::TranscriptionStreamContinuation, async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
            co_return quillo::fail(
                InferenceError::transcriptionFailed("The recognition stream was already taken"));
        });
}

} // namespace quillo::inference::transcribe::realtime
