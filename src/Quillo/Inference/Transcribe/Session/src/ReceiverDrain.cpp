/*
 * Runs a receiver in the background and lets callers wait a limited time for its result. start
 * launches the work in a scope held by a shared State, runReceiver stores the outcome there and
 * sets the done event, and wait reads it. waitForReceiverDrain puts a timeout on that wait and
 * then cancels the receiver however the wait ended.
 */
#include "quillo/inference/transcribe/session/ReceiverDrain.h"

#include "quillo/async/OneShotEvent.h"
#include "quillo/async/Race.h"
#include "quillo/async/TaskScope.h"

namespace quillo::inference::transcribe::session {

struct ReceiverTask::State {
    async::TaskScope scope;
    async::OneShotEvent done;
    std::optional<Result<void, InferenceError>> outcome;
};

namespace {

// The state is held weakly because its scope runs this task, and a strong pointer would let the
// two keep each other alive.
QCoro::Task<> runReceiver(std::weak_ptr<ReceiverTask::State> weak, ReceiverTask::Work work,
                          async::CancellationToken token)
{
    auto running = work(token);
    auto outcome = co_await std::move(running);
    if (auto state = weak.lock()) {
        // The outcome must be stored before done is set, because a woken waiter reads it straight
        // away.
        state->outcome = std::move(outcome);
        state->done.set();
    }
}

} // namespace

ReceiverTask ReceiverTask::start(Work work)
{
    auto state = std::make_shared<State>();
    std::weak_ptr<State> weak = state;
    state->scope.start([weak, work = std::move(work)](async::CancellationToken token) {
        return runReceiver(weak, work, token);
    });
    return ReceiverTask(state);
}

void ReceiverTask::cancel() const
{
    m_state->scope.cancelAll();
}

bool ReceiverTask::isFinished() const
{
    // Cancelling does not make this true by itself: it turns true once the work has returned and
    // its outcome is stored.
    return m_state->done.isSet();
}

QCoro::Task<std::optional<Result<void, InferenceError>>> ReceiverTask::wait(async::CancellationToken token) const
{
    auto state = m_state;
    auto waiting = state->done.wait(token);
    const bool finished = co_await std::move(waiting);
    // An empty optional means that the wait ended without an outcome. A receiver that failed gives
    // a filled optional with the error inside.
    if (!finished || !state->outcome)
        co_return std::nullopt;
    co_return *state->outcome;
}

QCoro::Task<Result<void, InferenceError>> waitForReceiverDrain(ReceiverTask receiver, async::Duration timeout,
                                                               async::Clock &clock, async::CancellationToken cancel)
{
    // The receiver is captured by value, so the waiter has its own handle to it.
    async::Contender<Result<void, InferenceError>> waiter =
        [receiver](async::CancellationToken token) -> QCoro::Task<Result<void, InferenceError>> {
        auto outcome = co_await receiver.wait(token);
        // A wait that ends without an outcome is reported as a timeout, as is an expired limit
        // below.
        if (!outcome)
            co_return fail(InferenceError::timeout());
        co_return std::move(*outcome);
    };
    auto outcome = co_await async::withTimeout<Result<void, InferenceError>>(clock, timeout, std::move(waiter), cancel);
    // Runs in every case, so a receiver that missed the limit is told to stop.
    receiver.cancel();
    if (!outcome)
        co_return fail(InferenceError::timeout());
    co_return std::move(*outcome);
}

} // namespace quillo::inference::transcribe::session
