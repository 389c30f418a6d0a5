/*
 * Lets each key be claimed once while it is among the most recent ones.
 */
#include "quillo/app/RecentInsertionKeyTracker.h"

#include <cassert>
#include <cstddef>

namespace quillo::app {

RecentInsertionKeyTracker::RecentInsertionKeyTracker(int maxKeys) : m_maxKeys(maxKeys)
{
    assert(maxKeys >= 1);
}

bool RecentInsertionKeyTracker::claim(const std::string &key)
{
    if (!m_keySet.insert(key).second)
        return false;
    m_keys.push_back(key);
    // With a limit of 2, claiming a, b, c drops a, which can then be claimed again.
    while (m_keys.size() > static_cast<std::size_t>(m_maxKeys < 1 ? 1 : m_maxKeys)) {
        m_keySet.erase(m_keys.front());
        m_keys.pop_front();
    }
    return true;
}

} // namespace quillo::app
