#pragma once
// The bounded waits a recognition session rests on. Each races the work
// against a sleep on the given clock; the first to finish decides and the
// other is cancelled. Main thread; `clock` must outlive the call.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <optional>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/SharedTask.h"
#include "quillo/inference/transcribe/session/RecognitionSessionVocabulary.h"
#include "quillo/inference/transcribe/session/SessionTransporting.h"

namespace quillo::inference::transcribe::session {

// Connects `transport` within `timeout`: the transport's own error, or
// wsConnectTimeout when the deadline (or the caller's cancellation) comes
// first. A late attempt is cancelled; the transport is not closed here.
QCoro::Task<Result<void, RecognitionSessionFailure>> connectWithTimeout(SessionTransporting &transport, AudioFormat format,
                                                                        TranscriptionOptions options,
                                                                        async::Duration timeout, async::Clock &clock,
                                                                        async::CancellationToken cancel = {});

using EventsOutcome = Result<bool, RecognitionSessionFailure>;

// The events task's answer within `timeout`, or finalizationTimeout (also when
// the caller is cancelled). `eventsCancel` is cancelled once the wait ends, so
// a timeout stops the events task.
QCoro::Task<EventsOutcome> waitForCompletionWithTimeout(async::SharedTask<EventsOutcome> eventsTask,
                                                        async::CancellationSource eventsCancel, async::Duration timeout,
                                                        async::Clock &clock, async::CancellationToken cancel = {});

// One poll of the task fetching the next audio chunk.
struct PolledAudioChunk {
    enum class Kind { finished, pending };
    Kind kind = Kind::pending;
    std::optional<QByteArray> chunk; // finished: absent once the audio has ended

    static PolledAudioChunk finished(std::optional<QByteArray> chunk) { return {Kind::finished, std::move(chunk)}; }
    static PolledAudioChunk pending() { return {}; }
    friend bool operator==(const PolledAudioChunk &, const PolledAudioChunk &) = default;
};

// Waits for `chunkTask` at most `interval`; pending when it is not done by
// then. The chunk task is never cancelled: a later poll gets its chunk.
QCoro::Task<PolledAudioChunk> pollAudioTask(async::SharedTask<std::optional<QByteArray>> chunkTask, async::Duration interval,
                                            async::Clock &clock);

// Waits for `chunkTask`, unless `stopped` is set first (the recogniser's side
// has failed): pending then, so that a lost connection ends the audio loop at
// once rather than at the next chunk. The chunk task is never cancelled.
QCoro::Task<PolledAudioChunk> awaitAudioTaskUnless(async::SharedTask<std::optional<QByteArray>> chunkTask,
                                                   async::OneShotEvent stopped);

} // namespace quillo::inference::transcribe::session
