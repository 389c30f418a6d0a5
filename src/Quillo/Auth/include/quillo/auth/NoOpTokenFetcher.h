#pragma once

// The backend client of an installation without a cloud backend: every
// provisioning request fails at once with CloudTokenError::notConfigured. It
// has no push connection.

#include "quillo/auth/CloudTokenFetching.h"

namespace quillo::auth {

class NoOpTokenFetcher final : public CloudTokenFetching {
public:
    QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
    fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel) override;
};

} // namespace quillo::auth
