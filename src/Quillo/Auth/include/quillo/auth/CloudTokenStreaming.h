#pragma once
// A backend client's push subscription to the provisioning state. After a
// successful connect() the client calls `onEvent` for each change of the
// connection's state and each pushed observation, and `onFailure` once when
// the subscription ends in failure. Both callbacks may come on any thread of
// the client: the receiver moves to its own thread before touching state.
#include <qcoro/qcorotask.h>

#include <functional>

#include "quillo/async/CancellationToken.h"
#include "quillo/auth/CloudTokenFetchError.h"
#include "quillo/auth/CloudTokenStreamEvent.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

class CloudTokenStreaming {
public:
    using EventCallback = std::function<void(CloudTokenStreamEvent)>;
    using FailureCallback = std::function<void(CloudTokenFetchError)>;

    virtual ~CloudTokenStreaming() = default;

    // Ends any subscription held, then suspends until the new one is set up, or
    // fails as a provisioning request does.
    virtual QCoro::Task<Result<void, CloudTokenFetchError>> connect(EventCallback onEvent, FailureCallback onFailure,
                                                                   async::CancellationToken cancel) = 0;
    // Cancels the subscription and releases the backend connection, then
    // returns; no callback comes after it. Never fails.
    virtual QCoro::Task<void> disconnect() = 0;
};

} // namespace quillo::auth
