/*
 * Runs a rewrite operation against a time limit and folds the possible endings into one result:
 * text, timeout, cancellation or the operation's own error. The describe overloads turn either
 * error variant into readable text.
 */
#include "quillo/rewrite/ComposeRewriteExecutor.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "quillo/async/Race.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::rewrite {

std::string ComposeRewriteTimeoutError::errorDescription() const
{
    const double seconds = std::chrono::duration<double>(timeout).count();
    char text[96];
    // Prints milliseconds as a fraction, so a limit of 1500 ms reads "1.500s".
    std::snprintf(text, sizeof text, "Compose rewrite timed out after %.3fs.", seconds);
    return text;
}

std::string describe(const ComposeRewriteOperationError &error)
{
    return std::visit([](const auto &e) { return e.errorDescription(); }, error);
}

std::string describe(const ComposeRewriteFailure &failure)
{
    // async::Error keeps its text in a field, so it needs its own lambda; the generic one calls
    // errorDescription() on the other alternatives.
    return std::visit(Overloaded{
                          [](const async::Error &e) { return e.description; },
                          [](const auto &e) { return e.errorDescription(); },
                      },
                      failure);
}

QCoro::Task<Result<std::string, ComposeRewriteFailure>>
ComposeRewriteExecutor::runRewriteWithTimeout(std::string input, async::Duration timeout,
                                              ComposeRewriteOperation rewrite, async::Clock &clock,
                                              async::CancellationToken cancel)
{
    using Outcome = Result<std::string, ComposeRewriteOperationError>;
    // Owns the operation and the input. The coroutine reads them through this closure, so the
    // closure has to live until the coroutine ends.
    async::Contender<Outcome> work = [rewrite = std::move(rewrite),
                                      input = std::move(input)](async::CancellationToken token) -> QCoro::Task<Outcome> {
        auto running = rewrite(input, std::move(token));
        co_return co_await running;
    };
    auto race = async::withTimeout<Outcome>(clock, timeout, std::move(work), cancel);
    auto outcome = co_await race;
    // The caller's cancellation wins over anything the rewrite managed to say.
    if (cancel.isCancelled())
        co_return fail(ComposeRewriteFailure(async::Error::cancelled()));
    // Two layers: the outer error belongs to the race, the inner one to the rewrite.
    if (!outcome) {
        if (outcome.error().isTimeout())
            co_return fail(ComposeRewriteFailure(ComposeRewriteTimeoutError{timeout}));
        co_return fail(ComposeRewriteFailure(outcome.error()));
    }
    if (!*outcome) {
        // Rebuilds the error from its active alternative, since the narrower variant is a
        // different type from ComposeRewriteFailure.
        co_return fail(std::visit([](const auto &e) { return ComposeRewriteFailure(e); }, outcome->error()));
    }
    std::string text = std::move(**outcome);
    co_return text;
}

} // namespace quillo::rewrite
