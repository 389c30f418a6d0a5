#pragma once
// Remembers the last `maxKeys` distinct insertion keys, so that one insertion
// happens only once. Plain value; main thread.
#include <deque>
#include <string>
#include <unordered_set>

namespace quillo::app {

class RecentInsertionKeyTracker {
public:
    // `maxKeys` must be at least 1.
    explicit RecentInsertionKeyTracker(int maxKeys);

    // False, changing nothing, when the key is held; else remembers it,
    // forgets the oldest beyond `maxKeys`, and answers true.
    bool claim(const std::string &key);

    int maxKeys() const { return m_maxKeys; }
    const std::deque<std::string> &keys() const { return m_keys; }

private:
    int m_maxKeys;
    std::deque<std::string> m_keys; // oldest first
    std::unordered_set<std::string> m_keySet;
};

} // namespace quillo::app
