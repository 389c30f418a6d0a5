#pragma once
// Holds one expensively loaded value: the value of the most recently requested
// key. Asking for another key drops the held value at once, before the new one
// loads, so two large values (speech models) are never kept together. Callers
// asking for the same key while it loads share that one load.
//
// Main-thread object: every member is called on the main thread; the loader may
// hop elsewhere while it works. Decisions after a load (dropping the in-flight
// entry, caching) are taken on the state as it is when the load ends.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/SharedTask.h"
#include "quillo/bridge/Result.h"

namespace quillo::core {

template <class Value, class Error>
class KeepLastAsyncCache {
public:
    using LoadResult = Result<Value, Error>;
    // Loads the value for a key; should stop early once the token is cancelled.
    using Loader = std::function<QCoro::Task<LoadResult>(std::string key, async::CancellationToken token)>;

    explicit KeepLastAsyncCache(Loader loader) : m_loader(std::move(loader)) {}
    KeepLastAsyncCache(const KeepLastAsyncCache &) = delete;
    KeepLastAsyncCache &operator=(const KeepLastAsyncCache &) = delete;

    // The value for `key`: the held one, a running load joined, or a new load.
    // The cache must outlive the returned task.
    QCoro::Task<LoadResult> get(std::string key)
    {
        async::assertMainThread();
        m_latestRequestedKey = key;
        if (m_cachedKey && *m_cachedKey != key) {
            m_cachedKey.reset();
            m_cachedValue.reset();
        }
        // A copy, spelled out: QCoro's return_value() moves from an lvalue,
        // which would empty the held value.
        if (m_cachedKey && m_cachedValue)
            co_return LoadResult(*m_cachedValue);

        auto found = m_inflight.find(key);
        if (found == m_inflight.end()) {
            Load load;
            load.id = ++m_nextLoadId;
            load.task = async::SharedTask<LoadResult>(m_loader(key, load.source.token()));
            found = m_inflight.emplace(key, std::move(load)).first;
        }
        const std::uint64_t loadId = found->second.id;
        const async::SharedTask<LoadResult> task = found->second.task;

        LoadResult result = co_await task;

        // Only the load this call awaited may leave; a newer load of the same
        // key (after evict()) keeps running and stays joinable.
        // A stale value is not held either while that newer load runs, so the
        // cache never keeps one model while another one loads.
        auto still = m_inflight.find(key);
        bool current = still == m_inflight.end();
        if (still != m_inflight.end() && still->second.id == loadId) {
            m_inflight.erase(still);
            current = true;
        }
        if (result && current && m_latestRequestedKey == key) {
            m_cachedKey = key;
            m_cachedValue = *result;
        }
        co_return result;
    }

    bool isCached(const std::string &key) const { return m_cachedKey == key && m_cachedValue.has_value(); }

    // The value held for `key` now, without loading anything.
    std::optional<Value> held(const std::string &key) const
    {
        if (!isCached(key))
            return std::nullopt;
        return m_cachedValue;
    }

    bool isLoading(const std::string &key) const { return m_inflight.count(key) != 0; }

    // Forgets the key and the value and cancels every running load. Callers of
    // a cancelled load still get whatever that load ends with.
    void evict()
    {
        async::assertMainThread();
        m_latestRequestedKey.reset();
        m_cachedKey.reset();
        m_cachedValue.reset();
        auto running = std::move(m_inflight);
        m_inflight.clear();
        for (auto &entry : running)
            entry.second.source.cancel();
    }

private:
    struct Load {
        std::uint64_t id = 0;
        async::CancellationSource source;
        async::SharedTask<LoadResult> task;
    };

    Loader m_loader;
    std::optional<std::string> m_latestRequestedKey;
    std::optional<std::string> m_cachedKey;
    std::optional<Value> m_cachedValue;
    std::map<std::string, Load> m_inflight;
    std::uint64_t m_nextLoadId = 0;
};

} // namespace quillo::core
