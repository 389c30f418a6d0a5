#pragma once
// The account under a test of what sits on one: sign-in over the local
// authentication server (FakeSignIn), a keychain in memory, a token cache on
// the test's clock, and a cloud-token store whose backend answers from a
// queue. Main thread only. The clock and the defaults must outlive it, and
// whatever watches its stores must go before it: it drops the token store,
// then the sign-in store, then lets their last queued events run.
#include <deque>
#include <memory>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/AuthUser.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/FakeSignIn.h"
#include "quillo/testing/TestCloudTokenStore.h"

namespace quillo::testing {

using ProvisionAnswer = Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>;

// A provisioning reply from its JSON text; a text that does not decode fails
// the test (and gives an empty reply).
ProvisionAnswer provisionReply(const std::string &json);

// The token backend: answers from `queued` in turn; with none queued a
// request is held until it is cancelled.
class QueuedTokenFetcher final : public auth::CloudTokenFetching {
public:
    QCoro::Task<ProvisionAnswer> fetchTokens(auth::CloudTokenFetchReason reason, async::CancellationToken cancel) override;

    std::deque<ProvisionAnswer> queued;
    int requests = 0; // every request, answered or held
    int held = 0;     // the requests that found nothing queued
};

class FakeCloudAccount {
public:
    FakeCloudAccount(async::Clock &clock, settings::UserDefaults &defaults);
    ~FakeCloudAccount();
    FakeCloudAccount(const FakeCloudAccount &) = delete;
    FakeCloudAccount &operator=(const FakeCloudAccount &) = delete;

    // What a signed-in earlier run leaves: a live session token in the
    // keychain and `user` as the cached user. Before makeStores().
    void leaveSession(const auth::AuthUser &user);
    // The sign-in store over the local server, then the token store over
    // `fetcher` and `cache`.
    void makeStores();
    // Runs the event loop until the sign-in store has checked the session it
    // started with (10 s at most); false if it never finished.
    bool waitForSessionCheck();
    // Queues `answer` and runs one refresh of the token store to its end (10 s
    // at most), then the events it queued; false if it never finished.
    bool refreshWith(ProvisionAnswer answer);

    settings::UserDefaults &defaults;
    FakeSignIn signIn;
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    auth::CloudTokenCache cache;
    QueuedTokenFetcher fetcher;
    std::unique_ptr<auth::AuthStore> authStore;
    std::unique_ptr<auth::CloudTokenStore> tokens;
};

} // namespace quillo::testing
