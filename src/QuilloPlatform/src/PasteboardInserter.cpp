/*
 * Inserts text by placing it on the pasteboard, posting a paste chord and scheduling the return of
 * the earlier content. The steps depend on their order: the snapshot precedes the clearing, the
 * chord follows the wait for the write, and the change count handed to the restore is read after
 * both. The coroutine finishes without waiting for the restore, which m_restore runs once the
 * settle delay is over. Timings of the steps are gathered along the way.
 */
#include "quillo/platform/PasteboardInserter.h"

#include <algorithm>

#include "quillo/async/Sleep.h"
#include "quillo/bridge/Sha256.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::platform {

QCoro::Task<PasteboardInserter::PasteResult>
PasteboardInserter::insertByPasteWithMetrics(std::string text, async::Duration settleDelay,
                                             TraceSink terminalDiagnosticsLog, PasteShortcut shortcut)
{
    const auto start = m_clock.now();
    auto since = [this](async::MonotonicTime from) { return async::toMilliseconds(m_clock.now() - from); };
    PasteResult result;

    // Has to be asked before beginOverrideIfNeeded(), which fills the snapshot. When an earlier
    // paste still awaits its restore, no new snapshot is taken and the skipped types stay
    // unreported.
    const bool capturing = !m_restore.baseSnapshot();
    const std::uint64_t token = m_restore.beginOverrideIfNeeded(m_pasteboard);
    if (capturing)
        result.metrics.snapshotSkippedTypes = m_pasteboard.skippedTypes();
    // The diagnostics get a length and a shortened hash, not the text itself.
    if (terminalDiagnosticsLog)
        terminalDiagnosticsLog("text.count=" + std::to_string(unicode::graphemeCount(text)) +
                               " hash=" + shortSHA256(text, 4));

    auto writeStart = m_clock.now();
    const std::int64_t before = m_pasteboard.changeCount();
    m_pasteboard.clearContents();
    m_pasteboard.setString(text);
    const std::int64_t after = m_pasteboard.changeCount();
    result.metrics.writeMs = since(writeStart);

    auto waitStart = m_clock.now();
    // The target is at least one above the old count, even if the new count still reads unchanged.
    // With before = 10 and after = 12 the target is 12; with after = 10 it is 11, so the wait
    // really polls. A timeout does not stop the paste: settled is only logged.
    const bool settled =
        co_await waitForPasteboardCommit(std::max(before + 1, after), kCommitTimeout, kCommitPollInterval);
    result.metrics.waitCommitMs = since(waitStart);
    if (terminalDiagnosticsLog)
        terminalDiagnosticsLog("pasteboard.changeCount=" + std::to_string(m_pasteboard.changeCount()) +
                               " settled=" + (settled ? "true" : "false"));

    auto postStart = m_clock.now();
    // Without an event source no chord is posted and ok is false, but the restore below is still
    // scheduled, since the pasteboard was already overwritten.
    result.ok = m_keys.hasEventSource() && m_keys.postPaste(shortcut);
    result.metrics.commandVPostMs = since(postStart);
    const auto executeAt = m_clock.now();

    // This is the delay asked for, not a measured time, and totalMs does not include it.
    result.metrics.settleMs = async::toMilliseconds(settleDelay);

    auto restoreStart = m_clock.now();
    // The restore compares this count with the one it finds later, to notice a write by somebody
    // else in between.
    const std::int64_t expected = m_pasteboard.changeCount();
    std::optional<TerminalPasteRestoreObservation> observation;
    if (terminalDiagnosticsLog)
        observation = TerminalPasteRestoreObservation{executeAt, terminalDiagnosticsLog};
    m_restore.scheduleRestore(settleDelay, token, expected, m_pasteboard, std::move(observation));
    result.metrics.restoreMs = since(restoreStart);

    result.metrics.totalMs = since(start);
    co_return result;
}

QCoro::Task<bool> PasteboardInserter::insertByPaste(std::string text)
{
    auto result = co_await insertByPasteWithMetrics(std::move(text), kDefaultSettleDelay);
    co_return result.ok;
}

QCoro::Task<bool> PasteboardInserter::waitForPasteboardCommit(std::int64_t targetChangeCount,
                                                              async::Duration timeout, async::Duration pollInterval)
{
    // Checked before the deadline is computed, so a write that is already visible returns without
    // suspending, even with a zero timeout.
    if (m_pasteboard.changeCount() >= targetChangeCount)
        co_return true;
    const auto deadline = m_clock.now() + timeout;
    while (m_clock.now() < deadline) {
        if (m_pasteboard.changeCount() >= targetChangeCount)
            co_return true;
        (void)co_await async::sleepFor(pollInterval, {}, m_clock); // a cancelled sleep goes on polling
    }
    co_return false;
}

} // namespace quillo::platform
