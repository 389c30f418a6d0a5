#pragma once
// The on-device recogniser behind the streaming-session interface. The model
// cannot transcribe incrementally, so the transport buffers the audio and,
// when the end of the audio is signalled, runs one batch transcription and
// delivers its result as the single complete part of `events()`; it never
// yields partial text. Single use: one connect, one end of audio, one close.
// Main thread; the recogniser must outlive the transport's transcription.
#include <memory>

#include "quillo/inference/transcribe/session/MLXSessionTranscribing.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"

namespace quillo::inference::transcribe::session {

class MLXSessionTransport final : public session::SessionTransporting {
public:
    // `trace` is the dictation's, handed to the transcription.
    explicit MLXSessionTransport(MLXSessionTranscribing &transcriber, core::InferenceTrace trace = {});
    ~MLXSessionTransport() override;

    // Only 16 kHz mono PCM16; `cancel` is not needed, connecting only checks.
    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat format, TranscriptionOptions options,
                                                      async::CancellationToken cancel) override;
    // After close: `cancelled`.
    QCoro::Task<Result<void, InferenceError>> send(QByteArray chunk) override;
    // Starts the transcription and returns at once; the result arrives on
    // events(). A second call, or one after close, does nothing.
    QCoro::Task<Result<void, InferenceError>> endAudio() override;
    // Readable from the moment the transport exists. Dropping it (or stopping
    // to read it) closes the transport.
    core::TranscriptionPartStream &events() override;
    // Cancels a running transcription (its result is never yielded) and ends
    // events() normally. Does not wait for the transcription.
    QCoro::Task<> close() override;

    struct Core; // the transport's state, shared with its transcription task

private:
    std::shared_ptr<Core> m_core;
    core::TranscriptionPartStream m_events;
};

} // namespace quillo::inference::transcribe::session
