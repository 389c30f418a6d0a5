#pragma once
// Gives the user their clipboard back after a run of pastes: the first paste
// of a run keeps a snapshot of the clipboard, every paste takes a new token,
// and after its settle delay only the newest paste writes the snapshot back,
// and only when nobody changed the clipboard since (its change counter is
// still the one expected). Either way the snapshot is dropped then, so the
// next paste keeps a fresh one. One per process; main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/platform/PasteboardSnapshot.h"

namespace quillo::platform {

// A terminal paste's trace: the instant right after the paste keys were
// posted, and where the trace lines go.
struct TerminalPasteRestoreObservation {
    async::MonotonicTime executeAt;
    std::function<void(const std::string &)> log;
};

class PasteboardRestoreCoordinator {
public:
    explicit PasteboardRestoreCoordinator(async::Clock &clock) : m_clock(clock) {}

    // Keeps a snapshot unless one is held already; returns the new token
    // (never 0).
    std::uint64_t beginOverrideIfNeeded(Pasteboard &pasteboard);
    // Starts the restore and returns at once. `pasteboard` must outlive it.
    void scheduleRestore(async::Duration after, std::uint64_t token, std::int64_t expectedChangeCount,
                         Pasteboard &pasteboard, std::optional<TerminalPasteRestoreObservation> observation);

    std::uint64_t latestToken() const { return m_latestToken; }
    const std::optional<PasteboardSnapshot> &baseSnapshot() const { return m_baseSnapshot; }

private:
    QCoro::Task<> restoreLater(async::Duration after, std::uint64_t token, std::int64_t expectedChangeCount,
                               Pasteboard &pasteboard, std::optional<TerminalPasteRestoreObservation> observation);

    async::Clock &m_clock;
    std::uint64_t m_latestToken = 0;
    std::optional<PasteboardSnapshot> m_baseSnapshot;
    async::TaskScope m_tasks;
};

} // namespace quillo::platform
