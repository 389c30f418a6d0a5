#pragma once
// For the recognisers that work on a whole recording: the audio stream read
// to its end into one buffer. Main thread (the stream's reader side).
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <memory>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/core/AudioChunkStream.h"

namespace quillo::core {

// Every chunk of `audio` in order, joined. The stream is dropped as soon as
// it has ended (so its sender hears that nobody reads any more). Fails with
// `cancelled` when `token` fires, before a wait or while waiting. An empty
// recording is an empty buffer; whether that is an error is the caller's call.
QCoro::Task<Result<QByteArray, InferenceError>> readWholeAudio(std::shared_ptr<AudioChunkStream> audio,
                                                               async::CancellationToken token);

} // namespace quillo::core
