#pragma once
// Bounds how long a compose interaction waits for its rewrite: the rewrite and
// a timer run side by side and the first to finish decides (the text, the
// rewrite's own failure, or a timeout); the loser is cancelled. Also the two
// failures of the compose rewrite path that are not the rewriter's own. Call
// and await on the main thread; the rewrite runs there too.
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/Error.h"
#include "quillo/bridge/Result.h"
#include "quillo/rewrite/RewriteError.h"

namespace quillo::rewrite {

// The limit passed; "Compose rewrite timed out after 6.000s.".
struct ComposeRewriteTimeoutError {
    async::Duration timeout{};
    std::string errorDescription() const;
    friend bool operator==(const ComposeRewriteTimeoutError &, const ComposeRewriteTimeoutError &) = default;
};

// No usable compose provider, or no rewriter could be made for it.
struct ComposeProviderUnavailableError {
    std::string errorDescription() const { return "Compose provider unavailable."; }
    friend bool operator==(const ComposeProviderUnavailableError &, const ComposeProviderUnavailableError &) = default;
};

// How a rewrite operation may fail.
using ComposeRewriteOperationError = std::variant<RewriteError, ComposeProviderUnavailableError>;
// The rewrite: from the input text to the rewritten text; it must stop
// promptly when its token is cancelled.
using ComposeRewriteOperation = std::function<QCoro::Task<Result<std::string, ComposeRewriteOperationError>>(
    std::string input, async::CancellationToken cancel)>;
// How the bounded rewrite may fail: the operation's error unchanged, the
// timeout, or a cancellation of the caller (the kit's cancellation error).
using ComposeRewriteFailure =
    std::variant<RewriteError, ComposeProviderUnavailableError, ComposeRewriteTimeoutError, async::Error>;

std::string describe(const ComposeRewriteOperationError &error);
std::string describe(const ComposeRewriteFailure &failure);

namespace ComposeRewriteExecutor {
// Runs `rewrite(input)` against a sleep of `timeout` on `clock` (which must
// outlive the call). A cancelled `cancel` ends the call at once with the
// cancellation error and cancels the rewrite; a late result is dropped.
QCoro::Task<Result<std::string, ComposeRewriteFailure>> runRewriteWithTimeout(std::string input,
                                                                              async::Duration timeout,
                                                                              ComposeRewriteOperation rewrite,
                                                                              async::Clock &clock,
                                                                              async::CancellationToken cancel = {});
} // namespace ComposeRewriteExecutor

} // namespace quillo::rewrite
