#pragma once
// The recognition session of one managed attempt as a plain part stream that a
// transcription flow reads like any recogniser's output. The stream is guarded
// against late callbacks: once its reader has gone, the stream has ended or the
// starting task was cancelled, nothing more is passed on, and the session is
// cancelled exactly once. A part is handed to the caller's side (deliverPart)
// before the reader sees it; one still being delivered when the session
// finishes reaches the caller but is not yielded. Main thread.
#include <functional>

#include <qcorotask.h>

#include "quillo/async/CancellationToken.h"

#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"

namespace quillo::inference::transcribe::realtime {

struct ManagedRealtimeRecognitionStreamFactory {
    struct Actions {
        std::function<QCoro::Task<>(TranscriptionPart)> deliverPart;
        std::function<QCoro::Task<>(session::RecognitionSessionLifecycleEvent)> deliverLifecycleEvent;
        // Starts the session that reports through the callbacks.
        std::function<QCoro::Task<>(session::RecognitionSessionCallbacks)> startRecognitionSession;
        std::function<QCoro::Task<>()> cancelRecognitionSession;
        // Told of the session's failure, unchanged, before the stream ends with
        // its normalised error. Optional.
        std::function<void(const session::RecognitionSessionFailure &)> noteFailure;
        // Cancelling it ends the stream with `cancelled` and cancels the session.
        async::CancellationToken cancel;
    };

    static core::TranscriptionPartStream makeStream(Actions actions);
};

} // namespace quillo::inference::transcribe::realtime
