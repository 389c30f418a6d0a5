/*
 * Keeps a cancellation source for each running task of a scope, so that tasks can be cancelled
 * singly or together. add() hands out an id and token, and the entry stays, even after a cancel,
 * until remove() is called.
 */
#include "quillo/async/TaskScope.h"

#include <optional>
#include <vector>

namespace quillo::async::detail {

std::pair<ScopedTaskId, CancellationToken> TaskScopeState::add()
{
    // Made outside the lock: a parent that is already cancelled cancels the
    // new source from inside its constructor.
    CancellationSource source(parent);
    std::lock_guard lock(mutex);
    const auto id = nextId++;
    running.emplace(id, source);
    return {id, source.token()};
}

void TaskScopeState::remove(ScopedTaskId id)
{
    std::lock_guard lock(mutex);
    running.erase(id);
}

bool TaskScopeState::cancel(ScopedTaskId id)
{
    std::optional<CancellationSource> source;
    {
        std::lock_guard lock(mutex);
        const auto found = running.find(id);
        if (found == running.end())
            return false;
        // Copied so that cancel() runs without the mutex; code it triggers can then call remove()
        // without deadlock.
        source = found->second;
    }
    source->cancel();
    return true;
}

void TaskScopeState::cancelAll()
{
    // A snapshot: a task added after it is taken is not cancelled by this call.
    std::vector<CancellationSource> sources;
    {
        std::lock_guard lock(mutex);
        sources.reserve(running.size());
        for (const auto &[id, source] : running)
            sources.push_back(source);
    }
    for (auto &source : sources)
        source.cancel();
}

std::size_t TaskScopeState::runningCount() const
{
    std::lock_guard lock(mutex);
    return running.size();
}

} // namespace quillo::async::detail
