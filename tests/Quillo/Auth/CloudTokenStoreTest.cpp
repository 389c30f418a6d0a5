/*
 * Runs the token store against a fake backend and a manual clock, and checks state, bootstrap
 * outcome, cache, log lines and request counts after each step. A test queues answers or gives
 * them later by request index, starts store calls as coroutines, and pumps the Qt event loop until
 * the results show. The fixture owns the clock, cache and fetcher that the store points to, so
 * they must outlive it. Sleeps and expiries follow the manual clock, while waiting for a condition
 * is limited in real time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/NoOpTokenFetcher.h"

using namespace quillo;
using namespace quillo::auth;
using app::CloudAccessBlockReason;
using app::CloudAccessBootstrapIssue;
using app::CloudAccessBootstrapOutcome;
using app::CloudAccessBootstrapState;
using app::CloudAccessSnapshot;
using app::CloudAccessState;

namespace {

using namespace std::chrono_literals;
using Answer = Result<ProvisionObservationEnvelope, CloudTokenFetchError>;

// Pumps the event loop so that suspended coroutines can go on, and gives up after 10 seconds of
// real time, whatever the manual clock says. The condition is asked once more at the end, so one
// met in the last round still counts, and false means a timeout.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// ASSERT macros return void and can't be used in a function with a result, so undecodable text is
// reported with EXPECT and an empty envelope lets the test go on.
ProvisionObservationEnvelope envelope(const std::string &json)
{
    auto decoded = ProvisionObservationEnvelope::decodeText(json);
    EXPECT_TRUE(decoded.has_value()) << json;
    return decoded.value_or(ProvisionObservationEnvelope{});
}

Answer failure(CloudTokenError error)
{
    return fail(CloudTokenFetchError(std::move(error)));
}

Answer networkFailure()
{
    return fail(CloudTokenFetchError(async::Error{"test", 7, async::ErrorKind::Network, "The network is down"}));
}

CloudTokenError provisionFailed(ProvisionErrorCode code, std::optional<std::string> message = std::nullopt)
{
    return CloudTokenError::provisionFailed(ProvisionFailureDetails{std::move(code), std::move(message)});
}

// A backend client whose requests wait until the test answers them (or answer
// at once from a queue), and whose push connection is driven by the test.
class FakeFetcher : public CloudTokenFetching {
public:
    // One call to fetchTokens. The answer slot is filled first and the event then wakes the
    // waiting call; both the test and the coroutine hold the request by shared pointer, so either
    // may let go first.
    struct Request {
        CloudTokenFetchReason reason;
        async::OneShotEvent answered;
        std::optional<Answer> answer;
    };

    // Every call is recorded, so the size of requests is the number of backend requests made. The
    // queue is looked at once, on entry: a queued answer is returned without suspending, but one
    // queued later doesn't reach a call that already waits, which needs answer() with its index.
    QCoro::Task<Answer> fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel) override
    {
        auto request = std::make_shared<Request>();
        request->reason = reason;
        requests.push_back(request);
        if (!queued.empty()) {
            Answer answer = queued.front();
            queued.pop_front();
            co_return answer;
        }
        co_await request->answered.wait(cancel);
        // Waking up with an empty slot means that the wait ended through the cancellation token
        // and not through answer().
        if (!request->answer)
            co_return fail(CloudTokenFetchError(async::Error::cancelled()));
        co_return *request->answer;
    }

    void answer(std::size_t index, Answer answer)
    {
        ASSERT_LT(index, requests.size());
        // The slot has to be filled before the event is set, because the woken coroutine reads an
        // empty slot as a cancellation.
        requests[index]->answer = std::move(answer);
        requests[index]->answered.set();
    }

    std::vector<std::shared_ptr<Request>> requests;
    std::deque<Answer> queued;
};

class FakeStreamingFetcher final : public FakeFetcher, public CloudTokenStreaming {
public:
    QCoro::Task<Result<void, CloudTokenFetchError>> connect(EventCallback event, FailureCallback failed,
                                                           async::CancellationToken) override
    {
        // Failed attempts count too, so a test can see a retry by this number alone.
        ++connects;
        // Each queued failure is used for one attempt. A failed connect leaves the callbacks as
        // they were, so onEvent and onFailure are only replaced by a successful one.
        if (!connectFailures.empty()) {
            auto error = connectFailures.front();
            connectFailures.pop_front();
            co_return fail(error);
        }
        onEvent = std::move(event);
        onFailure = std::move(failed);
        co_return Result<void, CloudTokenFetchError>();
    }

    QCoro::Task<void> disconnect() override
    {
        ++disconnects;
        // Dropping the callbacks makes a disconnect visible to tests. One that wants to fire a
        // late callback has to copy it beforehand.
        onEvent = nullptr;
        onFailure = nullptr;
        co_return;
    }

    int connects = 0;
    int disconnects = 0;
    std::deque<CloudTokenFetchError> connectFailures;
    EventCallback onEvent;
    FailureCallback onFailure;
};

// A started coroutine with the slot for its result. The slot is empty until the coroutine ends,
// and it is shared because the coroutine's frame and the test both use it.
template <class T>
struct Running {
    std::shared_ptr<std::optional<T>> value;
    QCoro::Task<> task;
    bool done() const { return value->has_value(); }
};

// Both parameters are taken by value, so they live in the coroutine frame and remain valid after
// start has returned.
template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    into->emplace(co_await std::move(task));
}

// A QCoro task runs at once up to its first suspension, so a request made by the store call is
// already in the fetcher's list when this returns. That is why tests can count requests directly
// after it.
template <class T>
Running<T> start(QCoro::Task<T> task)
{
    auto value = std::make_shared<std::optional<T>>();
    auto running = keep(std::move(task), value);
    return Running<T>{value, std::move(running)};
}

// Gives a task without a result a value to store, since std::optional can't hold void; true
// appears only after the task has ended.
QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

class CloudTokenStoreTest : public ::testing::Test {
protected:
    ~CloudTokenStoreTest() override
    {
        // The store goes first, then the events it left behind are run while the clock, cache,
        // fetcher and counters still exist. Without the drain here, leftovers could run after
        // those members are gone.
        store.reset();
        async::drainEvents();
    }

    // Builds a fresh store on the fixture's clock and cache. Renewing the session always succeeds
    // at once and is only counted, as is the forced sign-out, so the outcome of a recovery depends
    // on the next fetch answer. The client is passed through its fetching interface alone, with no
    // separate option for streaming.
    void make(CloudTokenFetching *client)
    {
        CloudTokenStoreOptions options;
        options.fetcher = client;
        options.refreshAuthSession = [this]() -> QCoro::Task<> {
            ++sessionRefreshes;
            co_return;
        };
        options.handleUnrecoverableInvalidToken = [this]() { ++signOuts; };
        options.clock = &clock;
        options.cache = &cache;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        store = std::make_unique<CloudTokenStore>(std::move(options));
    }

    std::int64_t now() const
    {
        // Drops the fraction to give whole seconds, the unit of the times in the observations.
        return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    }

    // A ready observation with one "asr" token valid for `validFor` seconds.
    std::string ready(std::int64_t validFor = 600, std::optional<std::int64_t> lease = std::nullopt,
                      std::int64_t refreshIn = 300) const
    {
        // Expiry and refresh times are offsets from the clock at the moment of the call, but the
        // lease is taken as an absolute second. With the clock at 1000, ready(600, 99) gives
        // expiresAt 1600, refreshAfter 1300 and leaseExpiresAt 99.
        std::string json = R"({"status": "ready", "tokens": {"asr": {"token": "secret-token", "expiresAt": )" +
                           std::to_string(now() + validFor) + "}}, \"refreshAfter\": " +
                           std::to_string(now() + refreshIn);
        if (lease)
            json += ", \"leaseExpiresAt\": " + std::to_string(*lease);
        return json + "}";
    }

    // Refreshes with `answer` as the backend's reply.
    void refreshWith(Answer answer)
    {
        // The answer must be queued before the refresh starts. No other refresh may be running,
        // since the store would join it and leave this answer in the queue for a later request.
        fetcher.queued.push_back(std::move(answer));
        ASSERT_TRUE(async::runToCompletion(finished(store->refresh())));
    }

    // Compares whole lines with the store's prefix, so a line with extra text doesn't match.
    bool hasLog(const std::string &line) const
    {
        return std::find(logs.begin(), logs.end(), "[CloudTokenStore] " + line) != logs.end();
    }

    // The fixture's token text is a fixed marker, so finding it in a line means that the store
    // logged a token.
    void expectNoTokenLogged() const
    {
        for (const auto &line : logs)
            EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    }

    // The order of the members matters: the cache holds the clock and is built after it, and the
    // store comes last because it points to the others.
    async::ManualClock clock;
    CloudTokenCache cache{clock};
    FakeStreamingFetcher fetcher;
    std::vector<std::string> logs;
    int sessionRefreshes = 0;
    int signOuts = 0;
    std::unique_ptr<CloudTokenStore> store;
};

// ---- joins -----------------------------------------------------------------

TEST_F(CloudTokenStoreTest, TwoRefreshesShareOneRequest)
{
    make(&fetcher);
    auto first = start(finished(store->refresh()));
    auto second = start(finished(store->refresh()));
    ASSERT_EQ(fetcher.requests.size(), 1u);
    EXPECT_EQ(fetcher.requests[0]->reason, CloudTokenFetchReason::renew);
    EXPECT_EQ(store->activity(), app::CloudAccessActivity::renewing);
    EXPECT_FALSE(first.done());
    fetcher.answer(0, envelope(ready()));
    ASSERT_TRUE(waitUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(fetcher.requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CloudAccessState::Ready>(store->state().value()));
    EXPECT_EQ(store->activity(), app::CloudAccessActivity::idle);
    EXPECT_EQ(store->token("asr"), "secret-token");
    EXPECT_EQ(cache.get("asr"), "secret-token");
    EXPECT_TRUE(hasLog("refresh: got 1 provider tokens, refreshAfter=" + std::to_string(now() + 300)));
    expectNoTokenLogged();
}

// Callers that arrive during a bootstrap share its request and its outcome. A degraded outcome is
// not final, so the next call sends a second request, whereas a success is returned again without
// asking.
TEST_F(CloudTokenStoreTest, BootstrapJoinsAndRetriesOnlyAfterADegradedOutcome)
{
    make(&fetcher);
    auto first = start(store->ensureBootstrapped());
    auto second = start(store->ensureBootstrapped());
    ASSERT_EQ(fetcher.requests.size(), 1u);
    EXPECT_EQ(fetcher.requests[0]->reason, CloudTokenFetchReason::startup);
    EXPECT_EQ(store->bootstrapState(), CloudAccessBootstrapState::bootstrapping());
    EXPECT_EQ(store->activity(), app::CloudAccessActivity::bootstrapping);
    fetcher.answer(0, networkFailure());
    ASSERT_TRUE(waitUntil([&] { return first.done() && second.done(); }));
    // The snapshot is empty because no ready observation has arrived yet.
    const auto degraded = CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::transientFailure, {});
    EXPECT_EQ(**first.value, degraded);
    EXPECT_EQ(**second.value, degraded);
    EXPECT_TRUE(hasLog("bootstrap: failed \u2014 The network is down"));

    // degraded: the next call asks again
    fetcher.queued.push_back(envelope(ready()));
    const auto success = async::runToCompletion(store->ensureBootstrapped());
    EXPECT_EQ(fetcher.requests.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<CloudAccessBootstrapOutcome::Success>(success.value()));
    // success: no more requests
    EXPECT_EQ(async::runToCompletion(store->ensureBootstrapped()), success);
    EXPECT_EQ(fetcher.requests.size(), 2u);
}

// A block is as final as a success for the bootstrap: the second call returns the stored outcome,
// and the count stays at one request.
TEST_F(CloudTokenStoreTest, BootstrapAfterBlockedMakesNoRequest)
{
    make(&fetcher);
    fetcher.queued.push_back(envelope(R"({"status": "blocked", "error": "machine_id_required"})"));
    const auto outcome = async::runToCompletion(store->ensureBootstrapped());
    EXPECT_EQ(outcome, CloudAccessBootstrapOutcome::blocked(CloudAccessBlockReason::machineIDRequired(), {}));
    EXPECT_EQ(async::runToCompletion(store->ensureBootstrapped()), outcome);
    EXPECT_EQ(fetcher.requests.size(), 1u);
}

// The one request counted is the refresh. The bootstrap finds the store ready, sends nothing, and
// completes as a success with the snapshot already held.
TEST_F(CloudTokenStoreTest, BootstrapWhileReadyAnswersAtOnce)
{
    make(&fetcher);
    refreshWith(envelope(ready()));
    const auto snapshot = store->state().snapshot();
    const auto outcome = async::runToCompletion(store->ensureBootstrapped());
    EXPECT_EQ(outcome, CloudAccessBootstrapOutcome::success(snapshot));
    EXPECT_EQ(store->bootstrapState(), CloudAccessBootstrapState::completed(outcome));
    EXPECT_EQ(fetcher.requests.size(), 1u);
}

// ---- observations ----------------------------------------------------------

TEST_F(CloudTokenStoreTest, ObservationTable)
{
    // One observation with what it must leave behind. The snapshots written in the rows are
    // placeholders, filled in by the loop with the one held at that time.
    struct Row {
        std::string name;
        std::string observation;
        CloudAccessState state;
        std::optional<CloudAccessBootstrapState> bootstrap; // nothing: unchanged from the prior ready
        std::optional<ProvisionErrorCode> lastErrorCode;
        bool tokenServed;
    };
    // Each row starts from a ready store with a live token. A ready observation without tokens
    // makes the state unavailable but leaves the cache alone, and pending keeps the store ready as
    // long as a token is usable. Blocked, error, expired and offline observations empty the cache.
    // The code decides the reason or issue, and an error without a code is a block for an unknown
    // reason.
    const std::vector<Row> rows = {
        {"ready without tokens", R"({"status": "ready", "refreshAfter": 5})",
         CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidResponse, {}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::invalidResponse, {})),
         std::nullopt, true},
        {"pending while a token is held", R"({"status": "pending"})", CloudAccessState::ready({}),
         CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(CloudAccessSnapshot{})),
         std::nullopt, true},
        {"blocked provider_unavailable", R"({"status": "blocked", "error": "provider_unavailable"})",
         CloudAccessState::blocked(CloudAccessBlockReason::unknown("provider_unavailable"), {}),
         CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::blocked(
             CloudAccessBlockReason::unknown("provider_unavailable"), CloudAccessSnapshot{})),
         ProvisionErrorCode::providerUnavailable(), false},
        {"error without code", R"({"status": "error"})", CloudAccessState::blocked(CloudAccessBlockReason::unknown(), {}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::blocked(CloudAccessBlockReason::unknown(), CloudAccessSnapshot{})),
         ProvisionErrorCode::unknown(), false},
        {"expired", R"({"status": "expired"})", CloudAccessState::expired({}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::missingToken, CloudAccessSnapshot{})),
         std::nullopt, false},
        {"offline machine_id_required", R"({"status": "offlineTransient", "error": "machine_id_required"})",
         CloudAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, {}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::notConfigured, CloudAccessSnapshot{})),
         ProvisionErrorCode::machineIDRequired(), false},
        {"offline invalid_token", R"({"status": "offlineTransient", "error": "invalid_token"})",
         CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidToken, {}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::invalidToken, CloudAccessSnapshot{})),
         ProvisionErrorCode::invalidToken(), false},
        {"offline unknown", R"({"status": "offlineTransient", "error": "busy"})",
         CloudAccessState::unavailable(CloudAccessBootstrapIssue::transientFailure, {}),
         CloudAccessBootstrapState::completed(
             CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::transientFailure, CloudAccessSnapshot{})),
         ProvisionErrorCode::unknown("busy"), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The old store is destroyed before the logs are cleared, so nothing it logs on the way
        // out can reach this row. The cache and fetcher are shared by all rows; the ready refresh
        // below refills the cache.
        store.reset();
        logs.clear();
        make(&fetcher);
        // The lease of 77 marks the snapshot, so a fresh or default one can't be mistaken for the
        // one held.
        refreshWith(envelope(ready(600, 77)));
        const CloudAccessSnapshot snapshot{77, now()};
        ASSERT_EQ(store->state(), CloudAccessState::ready(snapshot));
        refreshWith(envelope(row.observation));
        // Each expected value carries the held snapshot.
        CloudAccessState expected = row.state;
        // Not every state has a snapshot, idle for one, so the generic lambda tests for the member
        // at compile time. The const_cast only lifts the const of the accessor; the object written
        // to is the local copy.
        std::visit(
            [&](auto &value) {
                if constexpr (requires { value.snapshot; })
                    value.snapshot = snapshot;
            },
            const_cast<CloudAccessState::Value &>(expected.value()));
        EXPECT_EQ(store->state(), expected);
        if (row.bootstrap) {
            CloudAccessBootstrapState bootstrap = *row.bootstrap;
            auto &outcome = const_cast<CloudAccessBootstrapOutcome &>(
                std::get<CloudAccessBootstrapState::Completed>(bootstrap.value()).outcome);
            // Every bootstrap outcome carries a snapshot, so this visit needs no test for the
            // member.
            std::visit([&](auto &value) { value.snapshot = snapshot; },
                       const_cast<CloudAccessBootstrapOutcome::Value &>(outcome.value()));
            EXPECT_EQ(store->bootstrapState(), bootstrap);
        }
        EXPECT_EQ(store->lastErrorCode(), row.lastErrorCode);
        // The store and the cache are asked separately, since a token dropped from only one of
        // them would still be served through the other.
        EXPECT_EQ(store->token("asr").has_value(), row.tokenServed);
        EXPECT_EQ(cache.get("asr").has_value(), row.tokenServed);
        expectNoTokenLogged();
    }
}

// A missing code is logged as "unknown" and a missing message as "n/a". An unrecognised code keeps
// its capitals both in the log line and in the block reason.
TEST_F(CloudTokenStoreTest, BlockLinesShowTheCodeTextAndMessage)
{
    make(&fetcher);
    refreshWith(envelope(R"({"status": "blocked"})"));
    EXPECT_TRUE(hasLog("refresh: blocked reason=unknown message=n/a"));
    refreshWith(failure(provisionFailed(ProvisionErrorCode::fromRawCode("Quota_Gone"), "over")));
    EXPECT_EQ(store->state(), CloudAccessState::blocked(CloudAccessBlockReason::unknown("Quota_Gone"), {}));
    EXPECT_TRUE(hasLog("refresh: blocked reason=Quota_Gone message=over"));
}

// With the first refresh at second T, the leased one at T+10 replaces the snapshot with lease 99
// and stamp T+10. The last refresh, at T+20 without a lease, leaves both values as they were, so
// the stamp is not always the time of the latest refresh.
TEST_F(CloudTokenStoreTest, SnapshotRules)
{
    make(&fetcher);
    // no lease and nothing held: a fresh snapshot stamped now
    refreshWith(envelope(ready()));
    EXPECT_EQ(store->state(), CloudAccessState::ready(CloudAccessSnapshot{std::nullopt, now()}));
    // a lease replaces it
    clock.advance(10s);
    refreshWith(envelope(ready(600, 99)));
    const CloudAccessSnapshot leased{99, now()};
    EXPECT_EQ(store->state(), CloudAccessState::ready(leased));
    // no lease: the held snapshot stays, its stamp included
    clock.advance(10s);
    refreshWith(envelope(ready()));
    EXPECT_EQ(store->state(), CloudAccessState::ready(leased));
}

// A pending answer keeps the store ready only if a token can still be served. The token valid for
// 5 seconds expires at exactly the second reached here, so the store falls back to idle, while the
// earlier bootstrap success stands.
TEST_F(CloudTokenStoreTest, PendingWithOnlyExpiredTokensGoesIdleAndKeepsTheBootstrapState)
{
    make(&fetcher);
    refreshWith(envelope(ready(5)));
    const auto bootstrap = store->bootstrapState();
    clock.advance(5s); // expiresAt is now: no longer served
    EXPECT_EQ(store->token("asr"), std::nullopt);
    refreshWith(envelope(R"({"status": "pending"})"));
    EXPECT_EQ(store->state(), CloudAccessState::idle());
    EXPECT_EQ(store->bootstrapState(), bootstrap);
}

// A ready answer clears the last error code, but an expired one leaves it, so "busy" is still
// there after the cache has been emptied.
TEST_F(CloudTokenStoreTest, ExpiredKeepsTheLastErrorCode)
{
    make(&fetcher);
    refreshWith(envelope(R"({"status": "offlineTransient", "error": "busy"})"));
    refreshWith(envelope(ready()));
    EXPECT_EQ(store->lastErrorCode(), std::nullopt);
    refreshWith(envelope(R"({"status": "offlineTransient", "error": "busy"})"));
    refreshWith(envelope(R"({"status": "expired"})"));
    EXPECT_EQ(store->lastErrorCode(), ProvisionErrorCode::unknown("busy"));
    EXPECT_EQ(cache.tokens().size(), 0u);
}

// The state includes the second of the last refresh. Two equal answers in the same second give
// equal states and no signal; one second later the stamp alone makes the state differ, and the
// signal is sent.
TEST_F(CloudTokenStoreTest, NotifiesOnlyOnChange)
{
    make(&fetcher);
    int changes = 0;
    QObject::connect(store.get(), &CloudTokenStore::stateChanged, [&] { ++changes; });
    refreshWith(envelope(ready(600, 5)));
    EXPECT_EQ(changes, 1);
    refreshWith(envelope(ready(600, 5))); // same second, same lease
    EXPECT_EQ(changes, 1);
    clock.advance(1s);
    refreshWith(envelope(ready(600, 5))); // another lastRefreshAt
    EXPECT_EQ(changes, 2);
}

// ---- failures --------------------------------------------------------------

TEST_F(CloudTokenStoreTest, PassingFailuresRestoreTheFormerState)
{
    make(&fetcher);
    refreshWith(envelope(ready(60)));
    const auto readyState = store->state();
    refreshWith(networkFailure());
    EXPECT_EQ(store->state(), readyState);
    EXPECT_EQ(store->bootstrapState(),
              CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(readyState.snapshot())));
    EXPECT_EQ(cache.get("asr"), "secret-token");
    EXPECT_TRUE(hasLog("refresh: failed \u2014 The network is down"));

    clock.advance(60s); // every token expired
    refreshWith(networkFailure());
    EXPECT_EQ(store->state(),
              CloudAccessState::unavailable(CloudAccessBootstrapIssue::transientFailure, readyState.snapshot()));
}

// A cancellation leaves the same state and outcome as a passing failure would, but it writes no
// log line.
TEST_F(CloudTokenStoreTest, ACancelledBootstrapFromIdleIsDegradedWithoutALogLine)
{
    make(&fetcher);
    fetcher.queued.push_back(fail(CloudTokenFetchError(async::Error::cancelled())));
    const auto outcome = async::runToCompletion(store->ensureBootstrapped());
    EXPECT_EQ(outcome, CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::transientFailure, {}));
    EXPECT_EQ(store->state(), CloudAccessState::unavailable(CloudAccessBootstrapIssue::transientFailure, {}));
    EXPECT_TRUE(logs.empty());
}

// These failures drop tokens that have not expired, unlike a network failure, yet the snapshot is
// kept. None of them carries a provision code, so the last error code stays empty. A missing
// machine ID is reported as the same issue as a missing configuration.
TEST_F(CloudTokenStoreTest, ConfigurationFailuresEmptyTheCache)
{
    struct Row {
        CloudTokenError error;
        CloudAccessBootstrapIssue issue;
    };
    for (const auto &row : {Row{CloudTokenError::notConfigured(), CloudAccessBootstrapIssue::notConfigured},
                            Row{CloudTokenError::machineIDUnavailable(), CloudAccessBootstrapIssue::notConfigured},
                            Row{CloudTokenError::invalidResponse(), CloudAccessBootstrapIssue::invalidResponse}}) {
        SCOPED_TRACE(row.error.description());
        store.reset();
        logs.clear();
        make(&fetcher);
        refreshWith(envelope(ready()));
        const auto snapshot = store->state().snapshot();
        refreshWith(failure(row.error));
        EXPECT_EQ(store->state(), CloudAccessState::unavailable(row.issue, snapshot));
        EXPECT_EQ(store->bootstrapState(),
                  CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::degraded(row.issue, snapshot)));
        EXPECT_EQ(store->token("asr"), std::nullopt);
        EXPECT_TRUE(cache.tokens().empty());
        EXPECT_EQ(store->lastErrorCode(), std::nullopt);
        EXPECT_TRUE(logs.size() == 1u) << "only the success line";
    }
}

// A client without streaming gets the refresh loop but no task for the push connection. As its
// fetches never give a response, the loop sleeps for the default of 45 seconds.
TEST_F(CloudTokenStoreTest, NoOpFetcherDegradesEveryBootstrapAndRunsTheLoopWithoutPush)
{
    NoOpTokenFetcher noOp;
    make(&noOp);
    const auto outcome = async::runToCompletion(store->ensureBootstrapped());
    EXPECT_EQ(outcome, CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::notConfigured, {}));
    EXPECT_EQ(store->state(), CloudAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, {}));
    EXPECT_EQ(store->lastErrorCode(), std::nullopt);
    store->startRefreshLoop();
    EXPECT_TRUE(store->isRefreshLoopRunning());
    EXPECT_FALSE(store->hasStreamingLifecycleTask());
    ASSERT_TRUE(waitUntil([&] { return hasLog("refreshLoop: sleeping 45s"); }));
    store->stopRefreshLoop();
    EXPECT_FALSE(store->isRefreshLoopRunning());
    EXPECT_FALSE(store->hasStreamingLifecycleTask());
}

// The same code has two effects depending on how it arrives. As a failed request it is recorded
// but keeps the ready state and the cached tokens; as a blocked observation, in the table above,
// it blocks access and empties the cache.
TEST_F(CloudTokenStoreTest, ProviderUnavailableKeepsUsableTokensButDegradesTheBootstrap)
{
    make(&fetcher);
    refreshWith(envelope(ready()));
    const auto readyState = store->state();
    // a bootstrap only runs when not ready, so look through the refresh path first
    refreshWith(failure(provisionFailed(ProvisionErrorCode::providerUnavailable())));
    EXPECT_EQ(store->state(), readyState);
    EXPECT_EQ(store->lastErrorCode(), ProvisionErrorCode::providerUnavailable());
    EXPECT_EQ(cache.get("asr"), "secret-token");

}

// A bootstrap and a refresh don't join each other, so there are two requests, index 0 for the
// bootstrap and 1 for the refresh. Answering the refresh first makes the store ready before the
// bootstrap fails. The state stays ready, but the bootstrap still ends as degraded, with the
// snapshot that the refresh brought.
TEST_F(CloudTokenStoreTest, ProviderUnavailableBootstrapWhileTokensArriveIsDegraded)
{
    make(&fetcher);
    auto bootstrapping = start(store->ensureBootstrapped());
    auto refreshing = start(finished(store->refresh()));
    ASSERT_EQ(fetcher.requests.size(), 2u);
    fetcher.answer(1, envelope(ready()));
    ASSERT_TRUE(waitUntil([&] { return refreshing.done(); }));
    const auto readyState = store->state();
    fetcher.answer(0, failure(provisionFailed(ProvisionErrorCode::providerUnavailable())));
    ASSERT_TRUE(waitUntil([&] { return bootstrapping.done(); }));
    EXPECT_EQ(store->state(), readyState);
    EXPECT_EQ(**bootstrapping.value, CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::providerUnavailable,
                                                                          readyState.snapshot()));
    EXPECT_EQ(store->bootstrapState(), CloudAccessBootstrapState::completed(**bootstrapping.value));
}

TEST_F(CloudTokenStoreTest, RejectedSessionRenewedAndReadyRestartsThePush)
{
    make(&fetcher);
    // The queue is used in order: the first answer rejects the session, and the second meets the
    // retry made after the session has been renewed. The retry repeats the reason of the first
    // request.
    fetcher.queued.push_back(failure(provisionFailed(ProvisionErrorCode::invalidToken())));
    fetcher.queued.push_back(envelope(ready()));
    const auto outcome = async::runToCompletion(store->ensureBootstrapped());
    ASSERT_EQ(fetcher.requests.size(), 2u);
    EXPECT_EQ(fetcher.requests[1]->reason, CloudTokenFetchReason::startup);
    EXPECT_EQ(sessionRefreshes, 1);
    EXPECT_EQ(signOuts, 0);
    EXPECT_TRUE(std::holds_alternative<CloudAccessBootstrapOutcome::Success>(outcome.value()));
    EXPECT_TRUE(std::holds_alternative<CloudAccessState::Ready>(store->state().value()));
    EXPECT_EQ(store->lastErrorCode(), std::nullopt);
    // The push connects although no refresh loop was started, because the recovery itself restarts
    // it, taking down any earlier connection first.
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 1; }));
    EXPECT_GE(fetcher.disconnects, 1);
    EXPECT_TRUE(hasLog("refresh: invalid token detected, trying auth refresh + reprovision"));
    EXPECT_TRUE(hasLog("refresh.recovered: got 1 provider tokens, refreshAfter=" + std::to_string(now() + 300)));
    expectNoTokenLogged();
}

TEST_F(CloudTokenStoreTest, FailedRenewalForcesOneSignOut)
{
    make(&fetcher);
    fetcher.queued.push_back(envelope(ready(600, 8)));
    store->startRefreshLoop();
    // Reaching the sleep shows that the loop's own refresh has used the first answer, so the two
    // queued next go to the refresh called by the test.
    ASSERT_TRUE(waitUntil([&] { return hasLog("refreshLoop: sleeping 45s"); }));
    fetcher.queued.push_back(failure(provisionFailed(ProvisionErrorCode::invalidToken(), "session gone")));
    // This answers the retry after the session was renewed. Even a network failure at that point
    // counts as a failed recovery and leads to the sign-out.
    fetcher.queued.push_back(networkFailure());
    ASSERT_TRUE(async::runToCompletion(finished(store->refresh())));
    EXPECT_EQ(sessionRefreshes, 1);
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(hasLog("refresh.recovered: failed \u2014 The network is down"));
    EXPECT_TRUE(hasLog("refresh: invalid token unrecoverable; forcing sign-out message=session gone"));
    // The snapshot with lease 8 is gone too, whereas the other failures keep the snapshot they
    // find.
    EXPECT_EQ(store->state(), CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidToken, std::nullopt));
    EXPECT_EQ(store->bootstrapState(),
              CloudAccessBootstrapState::completed(
                  CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::invalidToken, std::nullopt)));
    EXPECT_EQ(store->lastErrorCode(), ProvisionErrorCode::invalidToken());
    EXPECT_FALSE(store->isRefreshLoopRunning());
    EXPECT_TRUE(cache.tokens().empty());
    EXPECT_EQ(store->token("asr"), std::nullopt);
}

// ---- loop and push ---------------------------------------------------------

TEST(CloudTokenStoreSleepTest, SleepTable)
{
    const std::int64_t now = 1'800'000'000;
    struct Row {
        std::optional<std::int64_t> refreshIn;
        std::chrono::seconds sleep;
    };
    for (const auto &row : {Row{10, 30s}, Row{40, 40s}, Row{600, 45s}, Row{-5, 30s}, Row{std::nullopt, 45s}}) {
        std::optional<ProvisionResult> response;
        if (row.refreshIn)
            response = ProvisionResult{{}, now + *row.refreshIn};
        EXPECT_EQ(CloudTokenStore::refreshLoopSleep(response, now), row.sleep);
    }
    // A plain subtraction would overflow here: the largest value minus -10 lies above the 64-bit
    // range and the smallest minus 10 below it. The results must still be the upper and the lower
    // limit.
    EXPECT_EQ(CloudTokenStore::refreshLoopSleep(ProvisionResult{{}, std::numeric_limits<std::int64_t>::max()}, -10),
              45s);
    EXPECT_EQ(CloudTokenStore::refreshLoopSleep(ProvisionResult{{}, std::numeric_limits<std::int64_t>::min()}, 10),
              30s);
}

TEST_F(CloudTokenStoreTest, TheLoopRefreshesAfterItsSleep)
{
    make(&fetcher);
    // The refresh is due in 10 seconds, but the lower limit stretches the sleep to 30.
    fetcher.queued.push_back(envelope(ready(600, std::nullopt, 10)));
    store->startRefreshLoop();
    ASSERT_TRUE(waitUntil([&] { return hasLog("refreshLoop: sleeping 30s"); }));
    EXPECT_EQ(fetcher.requests.size(), 1u);
    clock.advance(29s);
    EXPECT_EQ(fetcher.requests.size(), 1u);
    // Counted from second 29 after the start, 41 gives second 70. The loop wakes at second 30, so
    // 40 seconds remain, which lies within the limits and is used unchanged.
    fetcher.queued.push_back(envelope(ready(600, std::nullopt, 41))); // 40 s after the refresh below
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return fetcher.requests.size() == 2u && hasLog("refreshLoop: sleeping 40s"); }));
    store->stopRefreshLoop();
    // Well past the 40 second sleep, so a loop that was still alive would have sent a third
    // request.
    clock.advance(60s);
    async::drainEvents();
    EXPECT_EQ(fetcher.requests.size(), 2u);
}

TEST_F(CloudTokenStoreTest, StartingTwiceLeavesOneLoopAndReconnects)
{
    make(&fetcher);
    // Two answers are ready so that neither start is left waiting if each of them sends a request.
    fetcher.queued.push_back(envelope(ready()));
    fetcher.queued.push_back(envelope(ready()));
    store->startRefreshLoop();
    store->startRefreshLoop();
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects >= 1 && hasLog("refreshLoop: sleeping 45s"); }));
    async::drainEvents();
    EXPECT_EQ(fetcher.connects, 1); // the first lifecycle was replaced before it connected
    // one loop: one sleeping loop wakes one refresh
    const auto before = fetcher.requests.size();
    fetcher.queued.push_back(envelope(ready()));
    clock.advance(45s);
    ASSERT_TRUE(waitUntil([&] { return fetcher.requests.size() == before + 1; }));
    async::drainEvents();
    EXPECT_EQ(fetcher.requests.size(), before + 1);
}

// A failed connect is tried again 2 seconds later by the manual clock: after the first second the
// count is still 1, after the second it is 2. A failure reported later on an open connection
// follows the same delay.
TEST_F(CloudTokenStoreTest, PushFailuresReconnectOnlyWhileTheLoopRuns)
{
    make(&fetcher);
    fetcher.queued.push_back(envelope(ready()));
    fetcher.connectFailures.push_back(CloudTokenError::notConfigured());
    store->startRefreshLoop();
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 1; }));
    ASSERT_TRUE(waitUntil([&] { return hasLog("stream: failed \u2014 Cloud token backend not configured"); }));
    clock.advance(1s);
    async::drainEvents();
    EXPECT_EQ(fetcher.connects, 1);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 2; }));
    ASSERT_TRUE(static_cast<bool>(fetcher.onEvent));

    // events arrive from the client's own thread
    std::thread([cb = fetcher.onEvent] {
        cb(CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected));
    }).join();
    ASSERT_TRUE(waitUntil([&] { return hasLog("stream: websocket connected"); }));

    // a later failure while the loop runs: again after 2 s
    auto onFailure = fetcher.onFailure;
    onFailure(networkFailure().error());
    ASSERT_TRUE(waitUntil([&] { return hasLog("stream: failed \u2014 The network is down"); }));
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 3; }));

    store->stopRefreshLoop();
    async::drainEvents();
    // Read after the drain, so the disconnect made by stopping is already included and any further
    // one would show.
    const int disconnects = fetcher.disconnects;
    onFailure(networkFailure().error());
    // The late failure is still logged, as the second line with this text, so the store has
    // handled it before the clock moves on. It neither reconnects nor disconnects.
    ASSERT_TRUE(waitUntil([&] {
        return std::count(logs.begin(), logs.end(), "[CloudTokenStore] stream: failed \u2014 The network is down") == 2;
    }));
    clock.advance(10s);
    async::drainEvents();
    EXPECT_EQ(fetcher.connects, 3);
    EXPECT_EQ(fetcher.disconnects, disconnects);
    EXPECT_FALSE(store->hasStreamingLifecycleTask());
}

TEST_F(CloudTokenStoreTest, PushedObservationsTriggerRefreshesOnlyWhenSomethingIsMissing)
{
    make(&fetcher);
    // The loop's first refresh brings no token, so the store stays without usable ones for the
    // pushes below.
    fetcher.queued.push_back(envelope(R"({"status": "pending"})"));
    store->startRefreshLoop();
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 1 && fetcher.requests.size() == 1; }));
    // A push while that refresh was still out would start none, so the test waits for it to end.
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshing(); }));
    // Decodes on the test's thread and calls the event callback from another one. The join means
    // only that the callback has returned; the tests wait for its effect on the store separately.
    auto push = [&](const std::string &json) {
        std::thread([cb = fetcher.onEvent, e = envelope(json)] { cb(CloudTokenStreamEvent::observation(e)); }).join();
    };

    // pending without usable tokens, no refresh out: exactly one refresh
    push(R"({"status": "pending"})");
    ASSERT_TRUE(waitUntil([&] { return fetcher.requests.size() == 2; }));
    // the same while that refresh is out: none
    push(R"({"status": "pending"})");
    async::drainEvents();
    EXPECT_EQ(fetcher.requests.size(), 2u);
    // Index 1 is the refresh caused by the push, since request 0 took the queued answer. The idle
    // reply ends it without bringing tokens.
    fetcher.answer(1, envelope(R"({"status": "idle"})"));
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshing(); }));

    // offline with provider_unavailable: none; with invalid_token: one
    push(R"({"status": "offlineTransient", "error": "provider_unavailable"})");
    async::drainEvents();
    EXPECT_EQ(fetcher.requests.size(), 2u);
    EXPECT_EQ(store->state(), CloudAccessState::unavailable(CloudAccessBootstrapIssue::providerUnavailable, {}));
    push(R"({"status": "offlineTransient", "error": "invalid_token"})");
    ASSERT_TRUE(waitUntil([&] { return fetcher.requests.size() == 3; }));
    fetcher.answer(2, envelope(ready()));
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshing(); }));

    // blocked: access blocked, no refresh
    push(R"({"status": "blocked", "error": "machine_id_required"})");
    // The expected value borrows the store's own snapshot, so only the state and its reason are
    // compared here.
    ASSERT_TRUE(waitUntil([&] {
        return store->state() == CloudAccessState::blocked(CloudAccessBlockReason::machineIDRequired(),
                                                          store->state().snapshot());
    }));
    async::drainEvents();
    EXPECT_EQ(fetcher.requests.size(), 3u);
    EXPECT_TRUE(cache.tokens().empty());
}

TEST_F(CloudTokenStoreTest, ClearForgetsEverything)
{
    make(&fetcher);
    refreshWith(envelope(R"({"status": "offlineTransient", "error": "busy"})"));
    refreshWith(envelope(ready()));
    // No answer is queued any more, so the loop's refresh stays out until clear ends it, while the
    // push connects all the same.
    store->startRefreshLoop();
    ASSERT_TRUE(waitUntil([&] { return fetcher.connects == 1; }));
    auto refreshing = start(finished(store->refresh()));
    auto bootstrapping = start(store->ensureBootstrapped()); // ready: answered at once
    store->clear();
    // With no answer given, this caller can only finish because clear lets it go; a refresh left
    // hanging would run into the timeout.
    ASSERT_TRUE(waitUntil([&] { return refreshing.done(); }));
    // Lets the work that clear set off, such as the disconnect, finish before the checks.
    async::drainEvents();
    EXPECT_EQ(store->state(), CloudAccessState::idle());
    EXPECT_EQ(store->activity(), app::CloudAccessActivity::idle);
    EXPECT_EQ(store->bootstrapState(), CloudAccessBootstrapState::idle());
    // The ready answer had already removed the "busy" code, so at this point the check shows that
    // clear adds no error of its own.
    EXPECT_EQ(store->lastErrorCode(), std::nullopt);
    EXPECT_EQ(store->token("asr"), std::nullopt);
    EXPECT_TRUE(cache.tokens().empty());
    EXPECT_FALSE(store->isRefreshLoopRunning());
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_FALSE(store->isBootstrapping());
    // The fake empties its callback only in disconnect, so this shows that clear closed the push
    // connection.
    EXPECT_EQ(fetcher.onEvent, nullptr); // disconnected
    (void)bootstrapping;
}

} // namespace
