/*
 * Tracks the running tasks of one session, with one entry per kind. replaceTask() cancels the
 * kind's previous task, starts the new one with its own cancellation token and leaves a monitor
 * coroutine waiting for its end, which then clears the entry. Entries carry an increasing ID, so
 * that a late monitor cannot clear a successor. Cancelling takes the entry out of the map before
 * it signals the task and its monitor.
 */
#include "quillo/inference/transcribe/session/ActiveSessionRuntime.h"

#include <algorithm>
#include <chrono>

namespace quillo::inference::transcribe::session {

std::string_view rawValue(ActiveSessionTaskKind kind)
{
    switch (kind) {
    case ActiveSessionTaskKind::interactionStart:
        return "interactionStart";
    case ActiveSessionTaskKind::interactionStop:
        return "interactionStop";
    case ActiveSessionTaskKind::preRollBootstrap:
        return "preRollBootstrap";
    case ActiveSessionTaskKind::composeProcessingFailSafe:
        return "composeProcessingFailSafe";
    case ActiveSessionTaskKind::sessionProcessing:
        return "sessionProcessing";
    case ActiveSessionTaskKind::deferredSystemMute:
        return "deferredSystemMute";
    case ActiveSessionTaskKind::firstAudioWatchdog:
        return "firstAudioWatchdog";
    }
    // Reached by a kind with no case above, which then reads the same as a real interactionStart.
    return "interactionStart";
}

// The object must be owned by a shared_ptr: replaceTask() relies on weak_from_this(), and with an
// empty weak pointer no finished task would be cleared.
std::shared_ptr<ActiveSessionRuntime> ActiveSessionRuntime::make(std::uint64_t sessionID, std::uint64_t sessionGeneration,
                                                                 InteractionMode mode, FrozenSessionPolicy frozenPolicy,
                                                                 std::optional<CapturedFocus> capturedFocus,
                                                                 async::Clock &clock)
{
    return std::shared_ptr<ActiveSessionRuntime>(
        new ActiveSessionRuntime(sessionID, sessionGeneration, mode, std::move(frozenPolicy), std::move(capturedFocus), clock));
}

ActiveSessionRuntime::ActiveSessionRuntime(std::uint64_t sessionID, std::uint64_t generation, InteractionMode interactionMode,
                                           FrozenSessionPolicy policy, std::optional<CapturedFocus> focus,
                                           async::Clock &clock)
    : sessionGeneration(generation), mode(interactionMode), frozenPolicy(std::move(policy)),
      capturedFocus(std::move(focus)), m_sessionID(sessionID), m_clock(clock)
{
}

ActiveSessionRuntime::~ActiveSessionRuntime() = default;

void ActiveSessionRuntime::cancel(Entry &entry)
{
    entry.taskCancel.cancel();
    // Unset until replaceTask() has stored the monitor's ID.
    if (entry.monitor)
        m_monitors.cancel(*entry.monitor);
}

QCoro::Task<> ActiveSessionRuntime::monitor(std::weak_ptr<ActiveSessionRuntime> runtime, ActiveSessionTaskKind kind,
                                            std::uint64_t id, QCoro::Task<> task, async::CancellationToken monitorToken)
{
    co_await std::move(task);
    // Whoever cancelled this monitor has already removed its entry, so there is nothing left to
    // clear.
    if (monitorToken.isCancelled())
        co_return;
    // Held weakly while the task runs, so a monitor does not keep the runtime alive; if the
    // runtime is gone, so are its entries.
    if (auto alive = runtime.lock())
        alive->clearCompletedTask(kind, id);
}

void ActiveSessionRuntime::replaceTask(ActiveSessionTaskKind kind, std::optional<std::uint64_t> generation,
                                       ActiveSessionTask task)
{
    cancelTask(kind);
    const auto id = ++m_nextTaskID;
    const auto startedAtMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count());
    Entry entry{id, TaskLease{kind, m_sessionID, generation, startedAtMs}, async::CancellationSource(), std::nullopt};
    // The task runs here up to its first suspension, before its entry is in the map. The token is
    // taken now because the entry is moved away on the next line.
    auto running = task(entry.taskCancel.token());
    m_entries.insert_or_assign(kind, std::move(entry));
    // The task may already have ended; the monitor then clears it at once,
    // before start() returns. The monitor also keeps the callable until the
    // task has ended: a coroutine lambda's captures live in it.
    const auto monitorID = m_monitors.start([runtime = weak_from_this(), kind, id, task = std::move(task),
                                             running = std::move(running)](async::CancellationToken token) mutable {
        return monitor(runtime, kind, id, std::move(running), token);
    });
    // Looked up again by ID, since a task that ended at once has already had its entry cleared by
    // the monitor.
    if (auto found = m_entries.find(kind); found != m_entries.end() && found->second.id == id)
        found->second.monitor = monitorID;
}

bool ActiveSessionRuntime::cancelTask(ActiveSessionTaskKind kind)
{
    auto found = m_entries.find(kind);
    if (found == m_entries.end())
        return false;
    // Moved out and erased first, so that code reached through cancel() finds the kind free and
    // cannot invalidate an iterator still in use. The true result means that an entry was found,
    // not that its task has ended.
    auto entry = std::move(found->second);
    m_entries.erase(found);
    cancel(entry);
    return true;
}

void ActiveSessionRuntime::cancelAllTasks()
{
    auto entries = std::move(m_entries);
    // A moved-from map is only in some valid state; clearing makes it surely empty before the
    // tasks are signalled.
    m_entries.clear();
    for (auto &[kind, entry] : entries)
        cancel(entry);
}

void ActiveSessionRuntime::clearCompletedTask(ActiveSessionTaskKind kind, std::uint64_t entryID)
{
    auto found = m_entries.find(kind);
    // If task 4 was replaced by task 5 of the same kind, a late call for 4 finds ID 5 and leaves
    // it alone.
    if (found != m_entries.end() && found->second.id == entryID)
        m_entries.erase(found);
}

std::vector<std::string> ActiveSessionRuntime::activeTaskKinds() const
{
    std::vector<std::string> kinds;
    for (const auto &[kind, entry] : m_entries)
        kinds.emplace_back(rawValue(kind));
    // Sorted by text, so the result does not depend on the map's order: deferredSystemMute comes
    // before sessionProcessing.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

std::optional<ActiveSessionRuntime::TaskLease> ActiveSessionRuntime::lease(ActiveSessionTaskKind kind) const
{
    auto found = m_entries.find(kind);
    if (found == m_entries.end())
        return std::nullopt;
    // A copy, which stays as it was after the task ends or is replaced.
    return found->second.lease;
}

} // namespace quillo::inference::transcribe::session
