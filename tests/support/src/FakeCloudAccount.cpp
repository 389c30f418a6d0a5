/*
 * Drives a cloud account in tests, with token answers taken from a queue and the stores sharing
 * one clock, defaults and keychain. leaveSession writes a session into the same defaults and
 * keychain that makeStores then hands to the auth store. waitForSessionCheck and refreshWith
 * dereference those stores, so makeStores has to come first; both pump the Qt event loop until the
 * work ends or ten seconds pass.
 */
#include "quillo/testing/FakeCloudAccount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"

namespace quillo::testing {

ProvisionAnswer provisionReply(const std::string &json)
{
    auto decoded = auth::ProvisionObservationEnvelope::decodeText(json);
    // Undecodable JSON marks the test as failed but does not stop it; the caller then gets a
    // default envelope.
    EXPECT_TRUE(decoded.has_value()) << json;
    return decoded.value_or(auth::ProvisionObservationEnvelope{});
}

QCoro::Task<ProvisionAnswer> QueuedTokenFetcher::fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken cancel)
{
    ++requests;
    if (!queued.empty()) {
        ProvisionAnswer answer = queued.front();
        queued.pop_front();
        co_return answer;
    }
    // With no answer queued, the fetch stays pending on an event nobody sets, until cancellation
    // ends the wait.
    ++held;
    async::OneShotEvent never;
    co_await never.wait(cancel);
    co_return fail(auth::CloudTokenFetchError(async::Error::cancelled()));
}

FakeCloudAccount::FakeCloudAccount(async::Clock &clock, settings::UserDefaults &defaults_)
    : defaults(defaults_), signIn(clock), cache(clock)
{
}

FakeCloudAccount::~FakeCloudAccount()
{
    // The stores go first, so that events drained here run while the other members still exist.
    tokens.reset();
    authStore.reset();
    async::drainEvents();
}

void FakeCloudAccount::leaveSession(const auth::AuthUser &user)
{
    signIn.leaveSession(defaults, keychain, user);
}

void FakeCloudAccount::makeStores()
{
    authStore = signIn.makeStore(defaults, keychain);
    tokens = makeCloudTokenStore(fetcher, signIn.clock, &cache);
}

bool FakeCloudAccount::waitForSessionCheck()
{
    QDeadlineTimer deadline(10000);
    while (authStore->isRefreshingSession() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return !authStore->isRefreshingSession();
}

bool FakeCloudAccount::refreshWith(ProvisionAnswer answer)
{
    fetcher.queued.push_back(std::move(answer));
    bool done = false;
    [](auth::CloudTokenStore &store, bool &finished) -> QCoro::Task<> {
        co_await store.refresh();
        finished = true;
    }(*tokens, done);
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    async::drainEvents();
    return done;
}

} // namespace quillo::testing
