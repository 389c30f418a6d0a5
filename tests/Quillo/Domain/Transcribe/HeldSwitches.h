#pragma once
// Switch operations that stay open until the test ends them, one by one,
// with the outcome it chooses; each records the token it was started with.
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quillo/domain/transcribe/ProviderSwitchCoordinator.h"

namespace quillo::testing {

// One run of the switch operation, held open until the test ends it.
struct PendingSwitch {
    async::CancellationToken token;
    std::optional<async::AsyncResult<void>> outcome;
    std::coroutine_handle<> waiter;
};

// Holds the run by a plain pointer: the coroutine's own parameter keeps it
// alive, and this compiler destroys an aggregate temporary of a co_await
// twice, which would release a shared owner one time too many.
struct WaitForSwitchEnd {
    PendingSwitch *run;
    bool await_ready() const { return run->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { run->waiter = handle; }
    void await_resume() const {}
};

inline QCoro::Task<async::AsyncResult<void>> heldSwitch(std::shared_ptr<PendingSwitch> run)
{
    co_await WaitForSwitchEnd{run.get()};
    co_return *run->outcome;
}

struct HeldSwitches {
    std::vector<std::shared_ptr<PendingSwitch>> started;

    domain::transcribe::ProviderSwitchCoordinator::SwitchOperation operation()
    {
        return [this](async::CancellationToken token) {
            auto run = std::make_shared<PendingSwitch>();
            run->token = token;
            started.push_back(run);
            return heldSwitch(run);
        };
    }

    // Resumes the run's awaiter at once, inside this call.
    void end(std::size_t index, async::AsyncResult<void> outcome)
    {
        auto run = started.at(index);
        run->outcome = std::move(outcome);
        if (auto waiter = std::exchange(run->waiter, {}))
            waiter.resume();
    }
};

} // namespace quillo::testing
