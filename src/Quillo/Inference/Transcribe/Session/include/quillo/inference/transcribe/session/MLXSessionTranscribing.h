#pragma once
// What the on-device session transport needs of its recogniser: one batch
// transcription of the whole buffered audio, and the work it can do on that
// audio while it is still being recorded.
#include <QByteArray>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/bridge/TranscriptionResult.h"
#include "quillo/core/InferenceTrace.h"

namespace quillo::inference::transcribe::session {

class MLXSessionTranscribing {
public:
    virtual ~MLXSessionTranscribing() = default;

    // Fails with `cancelled` when `cancel` fires first.
    virtual QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribePCM16(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                    async::CancellationToken cancel) = 0;

    // Work on one utterance while it is recorded: fed its audio (16 kHz mono
    // PCM16) in order as it arrives. Main thread.
    class AudioAhead {
    public:
        virtual ~AudioAhead() = default;
        virtual void append(const QByteArray &pcm16) = 0;
    };
    // A new AudioAhead for one utterance, or none where there is nothing to
    // do before its audio ends (the default).
    virtual std::shared_ptr<AudioAhead> beginAudioAhead(const TranscriptionOptions &options)
    {
        (void)options;
        return nullptr;
    }
    // The transcription of an utterance whose audio an AudioAhead of this
    // recogniser was fed (the same result; by default the work ahead is not
    // used).
    virtual QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribePCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                             async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead)
    {
        (void)ahead;
        return transcribePCM16(std::move(audio), format, std::move(options), std::move(cancel));
    }
    // transcribePCM16WithAhead() for a dictation whose trace its diagnostic
    // lines carry (by default the trace is not used).
    virtual QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribeTracedPCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                   async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead,
                                   core::InferenceTrace trace)
    {
        (void)trace;
        return transcribePCM16WithAhead(std::move(audio), format, std::move(options), std::move(cancel),
                                        std::move(ahead));
    }
};

} // namespace quillo::inference::transcribe::session
