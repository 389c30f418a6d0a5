/*
 * Holds at most one built provider together with its key. A request with another key, or one that
 * must not be cached, first empties the slot and then builds. An evictable provider that is pushed
 * out frees its resources in a task kept in m_releases, while the Sync variant awaits that work
 * itself.
 */
#include "quillo/inference/transcribe/InferenceProviderCache.h"

#include <algorithm>

#include "quillo/inference/transcribe/CacheEvictableInferenceProvider.h"

namespace quillo::inference::transcribe {

namespace {
// The by-value parameter keeps the provider alive until eviction ends, after the cache has let go
// of it.
template <class T>
QCoro::Task<T> release(std::shared_ptr<CacheEvictableInferenceProvider> provider)
{
    co_await provider->evictResources();
    co_return T{};
}
} // namespace

std::shared_ptr<core::InferenceProvider> InferenceProviderCache::provider(const std::string &key, bool shouldCache,
                                                                          const Make &make)
{
    if (shouldCache && m_cachedKey == key && m_cachedProvider)
        return m_cachedProvider;
    // Reached with shouldCache false too, so an uncached request also evicts a provider cached
    // under the same key.
    evictCachedProviderIfNeeded();
    auto built = make();
    if (shouldCache) {
        m_cachedProvider = built;
        m_cachedKey = key;
    }
    return built;
}

std::shared_ptr<core::InferenceProvider> InferenceProviderCache::takeCachedProvider()
{
    auto taken = std::move(m_cachedProvider);
    m_cachedProvider.reset();
    m_cachedKey.reset();
    return taken;
}

void InferenceProviderCache::evictCachedProviderIfNeeded()
{
    // Finished tasks are dropped only here, on the next eviction.
    std::erase_if(m_releases, [](const auto &running) { return running.isDone(); });
    auto evictable = std::dynamic_pointer_cast<CacheEvictableInferenceProvider>(takeCachedProvider());
    if (evictable)
        m_releases.emplace_back(release<Released>(std::move(evictable)));
}

QCoro::Task<> InferenceProviderCache::evictCachedProviderIfNeededSync()
{
    auto evictable = std::dynamic_pointer_cast<CacheEvictableInferenceProvider>(takeCachedProvider());
    if (evictable)
        co_await evictable->evictResources();
}

} // namespace quillo::inference::transcribe
