#pragma once
// A model installer whose installations stay open until the test finishes
// them (with the outcome it chooses) or they are cancelled; each records its
// preset and the progress callback it was given, so the test can report
// progress. The clock (never advanced: only a wake ends a wait) must outlive
// the waits.
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "quillo/models/BuiltinModelInstalling.h"

namespace quillo::testing {

class HeldModelInstaller final : public models::BuiltinModelInstalling {
public:
    explicit HeldModelInstaller(async::Clock &clock) : m_clock(clock) {}

    struct Call {
        models::ModelPreset preset;
        models::InstallProgress progress;
        async::CancellationToken cancel;
        std::unique_ptr<async::CancellationSource> wake;
        std::optional<Result<void, models::BuiltinModelInstallerError>> outcome;
    };
    std::vector<std::shared_ptr<Call>> calls;

    QCoro::Task<Result<void, models::BuiltinModelInstallerError>>
    install(models::ModelPreset preset, models::InstallProgress progress, async::CancellationToken cancel) override
    {
        auto call = std::make_shared<Call>();
        call->preset = std::move(preset);
        call->progress = std::move(progress);
        call->cancel = cancel;
        call->wake = std::make_unique<async::CancellationSource>(cancel);
        calls.push_back(call);
        return wait(call, &m_clock);
    }

    // Ends the call with `outcome` and lets its awaiters see it.
    void finish(std::size_t index, Result<void, models::BuiltinModelInstallerError> outcome)
    {
        calls.at(index)->outcome = std::move(outcome);
        calls.at(index)->wake->cancel();
        async::drainEvents();
    }

private:
    static QCoro::Task<Result<void, models::BuiltinModelInstallerError>> wait(std::shared_ptr<Call> call,
                                                                              async::Clock *clock)
    {
        if (!call->outcome)
            (void)co_await async::sleepFor(std::chrono::hours(24), call->wake->token(), *clock);
        if (call->outcome && !call->cancel.isCancelled())
            co_return *call->outcome;
        co_return fail(models::BuiltinModelInstallerError::cancelledError());
    }

    async::Clock &m_clock;
};

} // namespace quillo::testing
