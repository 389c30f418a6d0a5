#pragma once
// Cloud access that is ready: a cloud-token store that has been provisioned
// once with an hour-long token for every cloud recogniser, so that a press
// with a cloud provider passes the press guard. The store writes the tokens
// into the shared cache, which this empties again when it goes.
#include <qcoro/qcorotask.h>

#include <chrono>
#include <string>

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"

namespace quillo::orchestrator::testing {

class PreflightReadyCloudAccess {
public:
    PreflightReadyCloudAccess()
    {
        QCoro::waitFor(store.refresh());
    }
    ~PreflightReadyCloudAccess() { auth::CloudTokenCache::shared().setTokens({}); }
    PreflightReadyCloudAccess(const PreflightReadyCloudAccess &) = delete;
    PreflightReadyCloudAccess &operator=(const PreflightReadyCloudAccess &) = delete;

private:
    class Fetcher final : public auth::CloudTokenFetching {
    public:
        QCoro::Task<Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>>
        fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken) override
        {
            const auto inAnHour = std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count() +
                3600);
            std::string tokens;
            for (const char *key : {"dashscope", "openai", "chatcompletion", "volcengine"}) {
                if (!tokens.empty())
                    tokens += ", ";
                tokens += std::string("\"") + key + R"(": {"token": "test-token", "expiresAt": )" + inAnHour + "}";
            }
            co_return *auth::ProvisionObservationEnvelope::decodeText(R"({"status": "ready", "tokens": {)" + tokens +
                                                                      R"(}, "refreshAfter": )" + inAnHour + "}");
        }
    };

    Fetcher m_fetcher;

public:
    auth::CloudTokenStore store{auth::CloudTokenStoreOptions{&m_fetcher, {}, {}, nullptr, nullptr, {}}};
};

} // namespace quillo::orchestrator::testing
