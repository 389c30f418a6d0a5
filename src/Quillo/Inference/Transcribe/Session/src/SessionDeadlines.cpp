/*
 * Bounds slow session steps by racing them against a timer or a stop event. Each function builds a
 * list of contenders, hands it to `whenAny` and returns the winner's value, so running out of time
 * is just another contender that produces a result. The first two guard connecting and the wait
 * for final events, and also take the caller's cancel token. The last two wait for an audio chunk
 * and may return `pending`, leaving the chunk task usable for another wait.
 */
#include "quillo/inference/transcribe/session/SessionDeadlines.h"

#include "quillo/async/Race.h"
#include "quillo/async/Sleep.h"

namespace quillo::inference::transcribe::session {

using ConnectOutcome = Result<void, RecognitionSessionFailure>;

// `transport` and `clock` are captured by reference, so both must outlive the returned task;
// format and options are copied into the contender.
QCoro::Task<ConnectOutcome> connectWithTimeout(SessionTransporting &transport, AudioFormat format,
                                               TranscriptionOptions options, async::Duration timeout, async::Clock &clock,
                                               async::CancellationToken cancel)
{
    std::vector<async::Contender<ConnectOutcome>> contenders;
    contenders.push_back([&transport, format, options](async::CancellationToken token) -> QCoro::Task<ConnectOutcome> {
        auto connected = co_await transport.connect(format, options, token);
        if (!connected)
            co_return fail(RecognitionSessionFailure(connected.error()));
        co_return ConnectOutcome{};
    });
    contenders.push_back([&clock, timeout](async::CancellationToken token) -> QCoro::Task<ConnectOutcome> {
        co_await async::sleepFor(timeout, token, clock);
        co_return fail(RecognitionSessionFailure(RecognitionSessionManagerError::wsConnectTimeout));
    });
    auto winner = co_await async::whenAny<ConnectOutcome>(std::move(contenders), cancel);
    // Outer cancellation is checked before the winner is used, so it is reported as
    // `wsConnectTimeout` even if the connect finished first.
    if (cancel.isCancelled())
        co_return fail(RecognitionSessionFailure(RecognitionSessionManagerError::wsConnectTimeout));
    co_return std::move(winner.value);
}

QCoro::Task<EventsOutcome> waitForCompletionWithTimeout(async::SharedTask<EventsOutcome> eventsTask,
                                                        async::CancellationSource eventsCancel, async::Duration timeout,
                                                        async::Clock &clock, async::CancellationToken cancel)
{
    std::vector<async::Contender<EventsOutcome>> contenders;
    contenders.push_back([eventsTask](async::CancellationToken) -> QCoro::Task<EventsOutcome> { co_return co_await eventsTask; });
    contenders.push_back([&clock, timeout](async::CancellationToken token) -> QCoro::Task<EventsOutcome> {
        co_await async::sleepFor(timeout, token, clock);
        co_return fail(RecognitionSessionFailure(RecognitionSessionManagerError::finalizationTimeout));
    });
    auto winner = co_await async::whenAny<EventsOutcome>(std::move(contenders), cancel);
    // The events contender ignores its race token, so losing the race does not reach the shared
    // task through it. This source is cancelled whichever side won.
    eventsCancel.cancel();
    // Index 0 is the events contender. Unlike in `connectWithTimeout`, a result it has already
    // delivered is kept even when the caller has cancelled.
    if (cancel.isCancelled() && winner.index != 0)
        co_return fail(RecognitionSessionFailure(RecognitionSessionManagerError::finalizationTimeout));
    co_return std::move(winner.value);
}

QCoro::Task<PolledAudioChunk> pollAudioTask(async::SharedTask<std::optional<QByteArray>> chunkTask, async::Duration interval,
                                            async::Clock &clock)
{
    std::vector<async::Contender<PolledAudioChunk>> contenders;
    contenders.push_back([chunkTask](async::CancellationToken) -> QCoro::Task<PolledAudioChunk> {
        // The task's empty optional is passed on inside `finished`, so a caller can tell it from
        // `pending`, which means the interval ran out first.
        co_return PolledAudioChunk::finished(co_await chunkTask);
    });
    contenders.push_back([&clock, interval](async::CancellationToken token) -> QCoro::Task<PolledAudioChunk> {
        co_await async::sleepFor(interval, token, clock);
        co_return PolledAudioChunk::pending();
    });
    auto winner = co_await async::whenAny<PolledAudioChunk>(std::move(contenders));
    co_return std::move(winner.value);
}

// Like `pollAudioTask` but without a time limit: `pending` here means `stopped` won, and a chunk
// that arrives later is still held by the shared task.
QCoro::Task<PolledAudioChunk> awaitAudioTaskUnless(async::SharedTask<std::optional<QByteArray>> chunkTask,
                                                   async::OneShotEvent stopped)
{
    std::vector<async::Contender<PolledAudioChunk>> contenders;
    contenders.push_back([chunkTask](async::CancellationToken) -> QCoro::Task<PolledAudioChunk> {
        co_return PolledAudioChunk::finished(co_await chunkTask);
    });
    contenders.push_back([stopped](async::CancellationToken token) -> QCoro::Task<PolledAudioChunk> {
        auto waiting = stopped.wait(token);
        co_await std::move(waiting);
        co_return PolledAudioChunk::pending();
    });
    auto winner = co_await async::whenAny<PolledAudioChunk>(std::move(contenders));
    co_return std::move(winner.value);
}

} // namespace quillo::inference::transcribe::session
