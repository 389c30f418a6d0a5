#pragma once
// One whole recognition over a fresh session transport, shared by the
// recognisers' transcribe(): connect, a background task forwarding the
// transport's parts, the audio, the end of audio, then a bounded wait for the
// forwarding to finish. The transport is always closed. Main thread.
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"

namespace quillo::inference::transcribe::realtime {

// Runs the session on `transport` with `audio` and hands every part on to
// `parts`. A failure or cancellation at any step stops the forwarding, closes
// the transport and fails with that error; the drain fails with
// "Request timed out." once `drainTimeout` passes on `clock` after the end of
// audio. `onDrained`, when set, runs after a successful drain, before the
// transport is closed. `clock` must outlive the returned task.
QCoro::Task<core::TranscriptionProducerResult>
streamOverSessionTransport(std::shared_ptr<session::SessionTransporting> transport,
                           std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                           TranscriptionOptions options, core::TranscriptionStreamContinuation parts,
                           async::Duration drainTimeout, async::Clock &clock, async::CancellationToken token,
                           std::function<void()> onDrained = {});

} // namespace quillo::inference::transcribe::realtime
