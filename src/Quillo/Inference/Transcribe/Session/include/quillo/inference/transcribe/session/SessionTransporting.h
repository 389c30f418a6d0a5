#pragma once
// One recognition session with a streaming recogniser: connect, send audio
// chunks, signal the end of the audio, read the recognised parts, close.
// close() may be called more than once. Implementations live on the main
// thread.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::inference::transcribe::session {

class SessionTransporting {
public:
    virtual ~SessionTransporting() = default;

    // Returns once the session is open; `cancel` stops a pending attempt.
    virtual QCoro::Task<Result<void, InferenceError>> connect(AudioFormat format, TranscriptionOptions options,
                                                              async::CancellationToken cancel) = 0;
    virtual QCoro::Task<Result<void, InferenceError>> send(QByteArray chunk) = 0;
    virtual QCoro::Task<Result<void, InferenceError>> endAudio() = 0;
    // The recognised parts; read once, after connect() has returned.
    virtual core::TranscriptionPartStream &events() = 0;
    virtual QCoro::Task<> close() = 0;
};

} // namespace quillo::inference::transcribe::session
