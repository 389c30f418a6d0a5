#pragma once
// A backend client's provisioning request: one request, one decoded
// observation. The cloud-token store owns its fetcher and calls it on the main
// thread; a reply's status never becomes an error (the store judges it).
#include <qcoro/qcorotask.h>

#include "quillo/async/CancellationToken.h"
#include "quillo/auth/CloudTokenFetchError.h"
#include "quillo/auth/CloudTokenFetchReason.h"
#include "quillo/auth/ProvisionObservationEnvelope.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

class CloudTokenFetching {
public:
    virtual ~CloudTokenFetching() = default;

    // Suspends until the backend has answered one provisioning request and
    // gives its observation; fails with a CloudTokenError, a cancellation (also
    // when `cancel` fires) or the client's transport or decoding error.
    virtual QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
    fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel) = 0;
};

} // namespace quillo::auth
