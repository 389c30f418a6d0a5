/*
 * Keeps the pasteboard content from before a run of overlapping pastes and puts it back once,
 * after the last of them. Each override gets a new token, and only the delayed restore that holds
 * the latest one may act. The pasteboard is held by reference in the pending tasks, so it has to
 * outlive them.
 */
#include "quillo/platform/PasteboardRestoreCoordinator.h"

#include <limits>

#include "quillo/async/Sleep.h"
#include "quillo/bridge/NumberFormat.h"

namespace quillo::platform {

std::uint64_t PasteboardRestoreCoordinator::beginOverrideIfNeeded(Pasteboard &pasteboard)
{
    // Only the first override captures. A second one during the delay would otherwise save the
    // first paste's text as if it were the user's content.
    if (!m_baseSnapshot)
        m_baseSnapshot = PasteboardSnapshot::capture(pasteboard);
    // Tokens run from 1 and wrap back to 1, so 0 keeps meaning that none was issued.
    if (m_latestToken == 0 || m_latestToken == std::numeric_limits<std::uint64_t>::max())
        m_latestToken = 1;
    else
        ++m_latestToken;
    return m_latestToken;
}

void PasteboardRestoreCoordinator::scheduleRestore(async::Duration after, std::uint64_t token,
                                                   std::int64_t expectedChangeCount, Pasteboard &pasteboard,
                                                   std::optional<TerminalPasteRestoreObservation> observation)
{
    m_tasks.start([this, after, token, expectedChangeCount, &pasteboard,
                   observation = std::move(observation)](async::CancellationToken) mutable {
        return restoreLater(after, token, expectedChangeCount, pasteboard, std::move(observation));
    });
}

QCoro::Task<> PasteboardRestoreCoordinator::restoreLater(async::Duration after, std::uint64_t token,
                                                         std::int64_t expectedChangeCount, Pasteboard &pasteboard,
                                                         std::optional<TerminalPasteRestoreObservation> observation)
{
    // Cancelled (the coordinator goes away): nothing may be touched any more.
    if (co_await async::sleepFor(after, {}, m_clock) != async::SleepOutcome::Elapsed)
        co_return;
    const std::int64_t actual = pasteboard.changeCount();
    if (observation && observation->log) {
        const double elapsedMs = async::toMilliseconds(m_clock.now() - observation->executeAt);
        observation->log("pre-restore: elapsed=" + formatFixed(elapsedMs, 2) + "ms since execute");
        observation->log("restore: expectedChangeCount=" + std::to_string(expectedChangeCount) +
                         " actual=" + std::to_string(actual));
    }
    // A newer paste took over: if token 1 wakes while 2 is the latest, it leaves the snapshot for
    // 2 to restore.
    if (token != m_latestToken || !m_baseSnapshot)
        co_return;
    // A different count means the pasteboard was written after the paste, and that newer content
    // is kept.
    if (actual == expectedChangeCount)
        m_baseSnapshot->restore(pasteboard);
    // Dropped in both cases, so that the next override captures the content afresh.
    m_baseSnapshot.reset();
}

} // namespace quillo::platform
