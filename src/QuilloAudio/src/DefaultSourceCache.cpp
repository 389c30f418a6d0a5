/*
 * Remembers the last answer of a lookup, so that current() can return at once while a background
 * run fetches a newer one. lookupNow() instead waits for the lookup on the calling thread and
 * stores its answer.
 */
#include "quillo/audio/DefaultSourceCache.h"

#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

#include "quillo/audio/PulseServerProbe.h"

namespace quillo::audio {

// Shared with the background run, which can therefore outlive the cache object.
struct DefaultSourceCache::State {
    Lookup lookup;
    std::mutex mutex;
    std::optional<std::string> last;
    bool refreshing = false;
};

DefaultSourceCache::DefaultSourceCache(Lookup lookup) : m_state(std::make_shared<State>())
{
    m_state->lookup = std::move(lookup);
}

DefaultSourceCache &DefaultSourceCache::shared()
{
    // Never destroyed: a refresh may still be under way at exit.
    static auto *cache = new DefaultSourceCache([] { return PulseServerProbe().defaultSourceName(); });
    return *cache;
}

std::optional<std::string> DefaultSourceCache::current()
{
    std::optional<std::string> last;
    {
        std::lock_guard lock(m_state->mutex);
        last = m_state->last;
        // One background refresh at a time; callers meanwhile get the old answer.
        if (m_state->refreshing)
            return last;
        m_state->refreshing = true;
    }
    (void)QtConcurrent::run([state = m_state] {
        // Runs without the lock, so current() does not wait for it.
        auto answer = state->lookup();
        std::lock_guard lock(state->mutex);
        state->last = std::move(answer);
        state->refreshing = false;
    });
    // Empty until a lookup has stored an answer.
    return last;
}

std::optional<std::string> DefaultSourceCache::lookupNow()
{
    auto answer = m_state->lookup();
    std::lock_guard lock(m_state->mutex);
    m_state->last = answer;
    return answer;
}

} // namespace quillo::audio
