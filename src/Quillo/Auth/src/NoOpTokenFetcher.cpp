/*
 * Answers each token fetch with notConfigured, ignoring the reason and the cancellation token.
 */
#include "quillo/auth/NoOpTokenFetcher.h"

namespace quillo::auth {

QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
NoOpTokenFetcher::fetchTokens(CloudTokenFetchReason, async::CancellationToken)
{
    co_return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
}

} // namespace quillo::auth
