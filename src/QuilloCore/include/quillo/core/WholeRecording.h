#pragma once
// For the recognisers that work on a whole recording: the audio stream read
// to its end into one buffer. Main thread (the stream's reader side).
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionResult.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/TranscriptionStream.h"

namespace quillo::core {

// Every chunk of `audio` in order, joined. The stream is dropped as soon as
// it has ended (so its sender hears that nobody reads any more). Fails with
// `cancelled` when `token` fires, before a wait or while waiting. An empty
// recording is an empty buffer; whether that is an error is the caller's call.
QCoro::Task<Result<QByteArray, InferenceError>> readWholeAudio(std::shared_ptr<AudioChunkStream> audio,
                                                               async::CancellationToken token);

// The recognition of one whole recording: given the joined audio and the
// stream's token, its one result.
using WholeRecordingRecognition =
    std::function<QCoro::Task<Result<TranscriptionResult, InferenceError>>(QByteArray, async::CancellationToken)>;

// The output stream of a recogniser that needs the whole recording first:
// reads `audio` to its end, hands it to `recognise` and yields its result as
// the one `complete` part, or ends with the read's or the recognition's error.
TranscriptionPartStream recogniseWholeRecording(AudioChunkStream audio, WholeRecordingRecognition recognise);

} // namespace quillo::core
