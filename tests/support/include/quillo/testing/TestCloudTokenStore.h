#pragma once
// A cloud-token store for tests over a backend of the test's own, on the
// test's clock. Header only: any test that links the account module may use it.
#include <memory>

#include "quillo/async/Clock.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"

namespace quillo::testing {

// Over `fetcher` on `clock` and `cache` (the shared cache when null); its
// session refresh returns at once and it never signs the user out.
inline std::unique_ptr<auth::CloudTokenStore> makeCloudTokenStore(auth::CloudTokenFetching &fetcher,
                                                                  async::Clock &clock,
                                                                  auth::CloudTokenCache *cache = nullptr)
{
    auth::CloudTokenStoreOptions options;
    options.fetcher = &fetcher;
    options.refreshAuthSession = []() -> QCoro::Task<> { co_return; };
    options.handleUnrecoverableInvalidToken = [] {};
    options.clock = &clock;
    options.cache = cache;
    return std::make_unique<auth::CloudTokenStore>(std::move(options));
}

} // namespace quillo::testing
