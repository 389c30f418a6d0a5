#pragma once
// One recognition session with a streaming recogniser: connect, send audio
// chunks, signal the end of the audio, read the recognised parts, close.
// close() may be called more than once. Implementations live on the main
// thread; only an audio lane is used from other threads.
#include <QByteArray>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::inference::transcribe::session {

// Sends a transport's audio chunks from any thread, without waiting and in the
// order of the calls, so that live audio goes out as it is captured whatever
// the main thread is doing. sendChunk() counts the chunk as send() would and
// returns false when the chunk could not be handed on (the connection is
// gone); send() then reports why.
class SessionAudioLane {
public:
    virtual ~SessionAudioLane() = default;
    virtual bool sendChunk(const QByteArray &chunk) = 0;
};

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
    // After connect() has returned: a lane for the audio that bypasses send(),
    // or none when every chunk must go through send().
    virtual std::shared_ptr<SessionAudioLane> audioLane() { return nullptr; }
};

} // namespace quillo::inference::transcribe::session
