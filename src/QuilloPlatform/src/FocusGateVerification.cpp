// The timed verification attempts of FocusGate.
#include "quillo/async/Sleep.h"
#include "quillo/platform/AccessibilityWork.h"
#include "quillo/platform/FocusGate.h"

namespace quillo::platform {

// Waits for the application to settle, takes a fresh snapshot and compares it with the earlier
// one. Without an earlier snapshot there is nothing to compare, so it returns at once, without the
// wait. The elapsed time includes the wait.
QCoro::Task<FocusGate::SingleVerificationMetrics>
FocusGate::verifyInsertionAppliedMetrics(std::string text, std::optional<VerificationSnapshot> before,
                                         async::Duration settleDelay, async::CancellationToken cancel,
                                         std::optional<FocusedContext> captured)
{
    const auto start = m_clock.now();
    SingleVerificationMetrics metrics;
    if (!before) {
        metrics.elapsedMs = async::toMilliseconds(m_clock.now() - start);
        co_return metrics;
    }
    // A cancelled wait ends only the wait: the attempt still looks.
    auto sleeping = async::sleepFor(settleDelay, cancel, m_clock);
    const async::SleepOutcome slept = co_await sleeping;
    (void)slept;

    // The captured element is reused only while its process is still frontmost. Otherwise an empty
    // context is passed, which makes the snapshot search for the focus again.
    const bool focusStayed = captured && captured->pid && m_applications.frontmostProcessId() == captured->pid;
    auto reading = onAccessibilityThread(accessibility(), [this, context = focusStayed ? captured : std::nullopt] {
        return captureVerificationSnapshotMetrics(context);
    });
    auto after = co_await reading;
    metrics.readErrors = std::move(after.readErrors);
    if (after.snapshot) {
        metrics.afterSnapshotCaptured = true;
        // Reported only when both ids are known; a missing one does not count as a change.
        metrics.pidChanged = before->pid && after.snapshot->pid && *before->pid != *after.snapshot->pid;
        metrics.result = InsertionVerifier::verifyInserted(text, before->toInsertionSnapshot(),
                                                           after.snapshot->toInsertionSnapshot());
    }
    metrics.elapsedMs = async::toMilliseconds(m_clock.now() - start);
    co_return metrics;
}

QCoro::Task<FocusGate::VerificationWithGraceMetrics>
FocusGate::verifyInsertionAppliedWithGraceMetrics(std::string text, std::optional<VerificationSnapshot> before,
                                                  async::Duration firstSettleDelay, async::Duration retryDelay,
                                                  int maxAttempts, async::CancellationToken cancel,
                                                  std::optional<FocusedContext> captured)
{
    const auto start = m_clock.now();
    VerificationWithGraceMetrics outcome;
    int attempt = 0;
    InsertionVerificationResult last = InsertionVerificationResult::unverified;
    // Only notApplied is worth another look, since the change may still be on its way; applied and
    // unverified end the loop. With maxAttempts 3 the waits are at most one firstSettleDelay and
    // two retryDelay. The test comes last, so one attempt runs even with a limit of 0 or a
    // cancelled token.
    do {
        ++attempt;
        const async::Duration delay = attempt == 1 ? firstSettleDelay : retryDelay;
        auto attempting = verifyInsertionAppliedMetrics(text, before, delay, cancel, captured);
        auto single = co_await attempting;
        last = single.result;
        outcome.attempts.push_back({attempt, async::toMilliseconds(delay), single.elapsedMs, single.result,
                                    single.afterSnapshotCaptured, single.pidChanged,
                                    std::move(single.readErrors)});
    } while (last == InsertionVerificationResult::notApplied && attempt < maxAttempts && !cancel.isCancelled());
    outcome.result = last;
    outcome.totalMs = async::toMilliseconds(m_clock.now() - start);
    co_return outcome;
}

} // namespace quillo::platform
