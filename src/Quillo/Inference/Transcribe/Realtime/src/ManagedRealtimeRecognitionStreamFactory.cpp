/*
 * Turns a recognition session that reports through callbacks into a stream of parts. makeStream()
 * wires the callbacks to an unbounded channel, starts the session as a task, and connects both the
 * caller's cancel token and the end of the stream to the shared state. That state decides which of
 * completion, failure, cancellation or termination takes effect when they compete.
 */
#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecognitionStreamFactory.h"

#include <mutex>
#include <optional>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/TaskScope.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using session::RecognitionSessionFailure;
using session::RecognitionSessionLifecycleEvent;

// `finished` means an outcome has been claimed for the channel; `terminated` means the stream was
// given up. Termination blocks a later finish, but a finished stream can still be terminated,
// which is how its task gets cancelled. The lock guards both flags and the task id.
struct LifecycleState {
    std::mutex lock;
    bool terminated = false;
    bool finished = false;
    std::optional<async::ScopedTaskId> recognitionTask;
    async::CancellationRegistration cancelRegistration;
    async::TaskScope tasks;

    bool isTerminated()
    {
        std::lock_guard guard(lock);
        return terminated;
    }
    // Claims the right to end the stream; false when it was given up already.
    bool claimFinish()
    {
        std::lock_guard guard(lock);
        if (terminated || finished)
            return false;
        finished = true;
        return true;
    }
    // Gives the stream up; the task that was stored, if this call did it.
    std::optional<async::ScopedTaskId> terminate()
    {
        std::lock_guard guard(lock);
        if (terminated)
            return std::nullopt;
        terminated = true;
        auto task = recognitionTask;
        recognitionTask.reset();
        return task ? task : std::optional<async::ScopedTaskId>(std::nullopt);
    }
};

} // namespace

core::TranscriptionPartStream ManagedRealtimeRecognitionStreamFactory::makeStream(Actions actions)
{
    auto state = std::make_shared<LifecycleState>();
    auto [channel, stream] = async::makeChannel<TranscriptionPart, InferenceError>(async::Buffering::unbounded());
    // Shared because the callbacks and tasks use the actions after makeStream() has returned.
    auto shared = std::make_shared<Actions>(std::move(actions));

    session::RecognitionSessionCallbacks callbacks;
    callbacks.onPart = [state, channel, shared](TranscriptionPart part) -> QCoro::Task<> {
        if (state->isTerminated())
            co_return;
        if (shared->deliverPart)
            co_await shared->deliverPart(part);
        {
            // Checked again because the stream may have ended while deliverPart was awaited; the
            // part is then dropped.
            std::lock_guard guard(state->lock);
            if (state->terminated || state->finished)
                co_return;
        }
        channel.send(std::move(part));
    };
    callbacks.onComplete = [state, channel]() -> QCoro::Task<> {
        if (state->claimFinish())
            channel.finish();
        co_return;
    };
    callbacks.onFailure = [state, channel, shared](RecognitionSessionFailure failure) -> QCoro::Task<> {
        // Claiming first means noteFailure runs at most once, and not after a completion or
        // cancellation has won.
        if (!state->claimFinish())
            co_return;
        if (shared->noteFailure)
            shared->noteFailure(failure);
        channel.finish(session::normalize(failure));
    };
    callbacks.onLifecycleEvent = [state, shared](RecognitionSessionLifecycleEvent event) -> QCoro::Task<> {
        if (state->isTerminated() || !shared->deliverLifecycleEvent)
            co_return;
        co_await shared->deliverLifecycleEvent(event);
    };

    const std::weak_ptr<LifecycleState> weakState = state;
    // Runs as a task of its own in the scope, apart from the recognition task that is being
    // cancelled. If the state is already gone, nothing happens.
    auto cancelSession = [weakState, shared] {
        if (const auto owner = weakState.lock())
            owner->tasks.start([shared](async::CancellationToken) -> QCoro::Task<> {
                if (shared->cancelRecognitionSession)
                    co_await shared->cancelRecognitionSession();
            });
    };

    // The task that starts the session; its cancellation gives the stream up.
    const auto task = state->tasks.start(
        [state, shared, callbacks, cancelSession](async::CancellationToken token) -> QCoro::Task<> {
            auto registration = token.onCancel([state, cancelSession] {
                if (state->terminate())
                    cancelSession();
            });
            if (shared->startRecognitionSession)
                co_await shared->startRecognitionSession(callbacks);
        });
    // The stream may have been given up before the id was stored; terminate() then had no id to
    // hand back, so the task is cancelled here, outside the lock.
    bool cancelAtOnce = false;
    {
        std::lock_guard guard(state->lock);
        if (state->terminated)
            cancelAtOnce = true;
        else
            state->recognitionTask = task;
    }
    if (cancelAtOnce)
        state->tasks.cancel(task);

    // Ends the stream with `cancelled` only if no other outcome was claimed first.
    state->cancelRegistration = shared->cancel.onCancel([weakState, channel] {
        if (const auto owner = weakState.lock(); owner && owner->claimFinish())
            channel.finish(InferenceError::cancelled());
    });

    channel.onTermination([state, cancelSession](async::Termination) {
        const auto taken = state->terminate();
        if (!taken)
            return;
        // terminate() has already run, so the handler this cancellation triggers finds nothing to
        // take, and the session is cancelled once, by the next line.
        state->tasks.cancel(*taken);
        cancelSession();
    });
    return std::move(stream);
}

} // namespace quillo::inference::transcribe::realtime
