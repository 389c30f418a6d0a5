#pragma once
// The background task that forwards a session transport's events to a
// consumer, and the bounded wait for it to finish after the end of the audio.
// Main thread.
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"

namespace quillo::inference::transcribe::session {

class ReceiverTask {
public:
    using Work = std::function<QCoro::Task<Result<void, InferenceError>>(async::CancellationToken)>;

    // Starts `work` at once; it runs until it ends or is cancelled. Copies
    // share the one run; it is cancelled when the last copy goes.
    static ReceiverTask start(Work work);

    void cancel() const;
    bool isFinished() const;
    // How it ended; none when `token` was cancelled first.
    QCoro::Task<std::optional<Result<void, InferenceError>>> wait(async::CancellationToken token) const;

    struct State;

private:
    explicit ReceiverTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// Waits for `receiver` to end, for at most `timeout` on `clock`: returns when
// it ended normally, fails with its failure, and fails with
// InferenceError::timeout() ("Request timed out.") when the time passes first
// or `cancel` fires. The receiver is cancelled in every case once the wait is
// over.
QCoro::Task<Result<void, InferenceError>> waitForReceiverDrain(ReceiverTask receiver, async::Duration timeout,
                                                               async::Clock &clock, async::CancellationToken cancel = {});

} // namespace quillo::inference::transcribe::session
