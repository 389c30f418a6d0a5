/*
 * Collects a session's audio in memory and transcribes it as a whole once endAudio is called,
 * delivering the result through an event stream. A successful connect must come first, send then
 * adds chunks, and endAudio starts the generation task. That task reports to the shared Core,
 * which passes on the complete result and finishes the stream. An explicit close, the destructor
 * and the end of the stream all lead to Core::close.
 */
#include "quillo/inference/transcribe/session/MLXSessionTransport.h"

#include <optional>

#include "quillo/async/MainThread.h"

namespace quillo::inference::transcribe::session {

struct MLXSessionTransport::Core {
    Core(MLXSessionTranscribing &t, async::AsyncChannel<TranscriptionPart, InferenceError> channel,
         core::InferenceTrace tr)
        : transcriber(t), trace(std::move(tr)), events(std::move(channel))
    {
    }

    // Held by reference, so the transcriber must outlive this transport.
    MLXSessionTranscribing &transcriber;
    core::InferenceTrace trace;
    // Cancelled by close: stops the transcription and a result that arrives late.
    async::CancellationSource cancellation;
    std::optional<QCoro::Task<>> generationTask;
    async::AsyncChannel<TranscriptionPart, InferenceError> events;
    bool eventsFinished = false;
    bool connected = false;
    bool closed = false;
    bool endAudioRequested = false;
    std::optional<AudioFormat> format;
    TranscriptionOptions options;
    // Holds all the audio sent since connect, so it grows with the length of the recording.
    QByteArray audioBuffer;
    std::shared_ptr<MLXSessionTranscribing::AudioAhead> ahead; // fed every chunk as it arrives

    void emitCompleteIfPossible(TranscriptionResult result)
    {
        // A result can arrive after close, when the stream has ended and nothing may be sent on
        // it.
        if (closed || eventsFinished || cancellation.isCancelled())
            return;
        events.send(TranscriptionPart::complete(std::move(result)));
    }

    void finishEvents(std::optional<InferenceError> error = std::nullopt)
    {
        // The first call decides how the stream ends, and an error passed by a later call is
        // dropped.
        if (eventsFinished)
            return;
        eventsFinished = true;
        if (error)
            events.finish(std::move(*error));
        else
            events.finish();
    }

    void close()
    {
        // Finishing the events fires the termination handler set up in the constructor, which
        // posts another close. That second close ends up here and does no harm.
        if (closed) {
            finishEvents();
            return;
        }
        closed = true;
        ahead.reset();
        cancellation.cancel();
        // The task is not waited for: it sees the cancellation and ends alone.
        generationTask.reset();
        finishEvents();
    }
};

namespace {

// Holds the core weakly and has its own copies of everything it needs.
QCoro::Task<> runGeneration(std::weak_ptr<MLXSessionTransport::Core> weak, MLXSessionTranscribing &transcriber,
                            QByteArray audio, AudioFormat format, TranscriptionOptions options,
                            async::CancellationToken cancel, std::shared_ptr<MLXSessionTranscribing::AudioAhead> ahead,
                            core::InferenceTrace trace)
{
    if (weak.expired())
        co_return;
    auto transcribing = transcriber.transcribeTracedPCM16WithAhead(std::move(audio), format, std::move(options), cancel,
                                                                   std::move(ahead), std::move(trace));
    auto result = co_await std::move(transcribing);
    // The core is locked only after the wait, so a long transcription does not keep a discarded
    // transport's core alive. If the core is gone, the result is dropped.
    auto core = weak.lock();
    if (!core)
        co_return;
    if (result) {
        // The result must be sent before the stream is finished, because emitCompleteIfPossible
        // sends nothing afterwards.
        core->emitCompleteIfPossible(std::move(*result));
        core->finishEvents();
    } else if (result.error().isCancelled()) {
        // A cancelled transcription ends the stream normally, without an error for the reader.
        core->finishEvents();
    } else {
        core->finishEvents(result.error());
    }
}

} // namespace

MLXSessionTransport::MLXSessionTransport(MLXSessionTranscribing &transcriber, core::InferenceTrace trace)
{
    auto [channel, receiver] = async::makeChannel<TranscriptionPart, InferenceError>(async::Buffering::unbounded());
    m_core = std::make_shared<Core>(transcriber, channel, std::move(trace));
    m_events = std::move(receiver);
    // The stream ended (finished, or its reader went away): close, later, on
    // the main thread, if the transport still exists.
    std::weak_ptr<Core> weak = m_core;
    // The handler holds the core weakly because the core owns a copy of this channel, and a strong
    // pointer would make a cycle.
    channel.onTermination([weak](async::Termination) {
        async::postToMainThread([weak] {
            if (auto core = weak.lock())
                core->close();
        });
    });
}

MLXSessionTransport::~MLXSessionTransport()
{
    m_core->close();
}

QCoro::Task<Result<void, InferenceError>> MLXSessionTransport::connect(AudioFormat format, TranscriptionOptions options,
                                                                       async::CancellationToken)
{
    auto core = m_core;
    if (core->closed)
        co_return fail(InferenceError::providerUnavailable("Session transport already closed"));
    // The connected flag is not cleared again, so a transport serves one session.
    if (core->connected)
        co_return fail(InferenceError::providerUnavailable("Session transport cannot be reused"));
    // There is no resampling or mixing down here: 48000 Hz or two channels are refused. The check
    // comes before connected is set, so a refused format does not use up the transport.
    if (format.encoding != AudioEncoding::pcm16 || format.sampleRate != 16000 || format.channels != 1)
        co_return fail(InferenceError::providerUnavailable("MLX session transport requires PCM16 mono 16kHz audio"));
    core->connected = true;
    core->format = format;
    core->options = std::move(options);
    core->audioBuffer.clear();
    core->endAudioRequested = false;
    core->ahead = core->transcriber.beginAudioAhead(core->options);
    co_return Result<void, InferenceError>{};
}

QCoro::Task<Result<void, InferenceError>> MLXSessionTransport::send(QByteArray chunk)
{
    auto core = m_core;
    // These checks run in order, so a transport that never connected reports that even if it is
    // also closed, while one closed after connecting reports a cancellation.
    if (!core->connected)
        co_return fail(InferenceError::providerUnavailable("Session transport not connected"));
    if (core->closed)
        co_return fail(InferenceError::cancelled());
    if (core->endAudioRequested)
        co_return fail(InferenceError::providerUnavailable("Audio already finalized"));
    core->audioBuffer.append(chunk);
    // The chunk goes to both places: the buffer keeps the full audio for the final run, and the
    // ahead object, if there is one, gets it early.
    if (core->ahead)
        core->ahead->append(chunk);
    co_return Result<void, InferenceError>{};
}

QCoro::Task<Result<void, InferenceError>> MLXSessionTransport::endAudio()
{
    auto core = m_core;
    if (!core->connected)
        co_return fail(InferenceError::providerUnavailable("Session transport not connected"));
    // A repeated or late call succeeds and does nothing, so the generation starts at most once.
    if (core->closed || core->endAudioRequested)
        co_return Result<void, InferenceError>{};
    core->endAudioRequested = true;
    // The format is set here because connected implies it. The buffer and options are passed as
    // copies and the ahead object is handed over. This method does not wait for the task: the
    // text, or a failure, arrives through events().
    core->generationTask.emplace(runGeneration(core, core->transcriber, core->audioBuffer, *core->format, core->options,
                                               core->cancellation.token(), std::move(core->ahead), core->trace));
    co_return Result<void, InferenceError>{};
}

core::TranscriptionPartStream &MLXSessionTransport::events()
{
    return m_events;
}

QCoro::Task<> MLXSessionTransport::close()
{
    m_core->close();
    co_return;
}

} // namespace quillo::inference::transcribe::session
