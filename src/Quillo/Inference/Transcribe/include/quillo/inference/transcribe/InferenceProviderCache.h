#pragma once
// Keeps at most one built recogniser, with its cache key, for reuse between
// interactions, so that a recogniser that is slow to load (the on-device
// model) survives from one dictation to the next. Dropping the held
// recogniser releases its resources at once when it can do so. Main thread.
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/SharedTask.h"
#include "quillo/core/InferenceProvider.h"

namespace quillo::inference::transcribe {

class InferenceProviderCache {
public:
    using Make = std::function<std::shared_ptr<core::InferenceProvider>()>;

    InferenceProviderCache() = default;
    InferenceProviderCache(const InferenceProviderCache &) = delete;
    InferenceProviderCache &operator=(const InferenceProviderCache &) = delete;

    // The held recogniser when caching is asked for and `key` is its key;
    // otherwise the held one is dropped, `make` builds a new one, and it is
    // held under `key` only when `shouldCache` is set.
    std::shared_ptr<core::InferenceProvider> provider(const std::string &key, bool shouldCache, const Make &make);

    // Drops the held recogniser and waits until it has released its resources.
    QCoro::Task<> evictCachedProviderIfNeededSync();

    const std::optional<std::string> &cachedKey() const { return m_cachedKey; }
    const std::shared_ptr<core::InferenceProvider> &cachedProvider() const { return m_cachedProvider; }

private:
    struct Released {};

    // Drops the held recogniser; its resources are released in the background.
    void evictCachedProviderIfNeeded();
    std::shared_ptr<core::InferenceProvider> takeCachedProvider();

    std::optional<std::string> m_cachedKey;
    std::shared_ptr<core::InferenceProvider> m_cachedProvider;
    // Releases still running in the background.
    std::vector<async::SharedTask<Released>> m_releases;
};

} // namespace quillo::inference::transcribe
