/*
 * Keeps the cloud access state in step with a token backend, through timed refreshes and, where
 * the fetcher supports it, pushed observations. Both paths end in applyFetchedObservation(), which
 * decides what becomes of m_response, the token cache, the access state and the bootstrap state.
 * Failed fetches go through handleFetchFailure(), which restores, blocks or degrades that state.
 * Long work runs as coroutines in task slots, so callers of refresh() and ensureBootstrapped() can
 * join work already under way. These coroutines hold a Self and test it after suspending, as the
 * store may be gone by then.
 */
#include "quillo/auth/CloudTokenStore.h"

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/CloudTokenCache.h"

namespace quillo::auth {

namespace {

using app::CloudAccessActivity;
using app::CloudAccessBootstrapIssue;
using app::CloudAccessBootstrapOutcome;
using app::CloudAccessBootstrapState;
using app::CloudAccessSnapshot;
using app::CloudAccessState;

// A bare character pointer, so the text to its left must already be a std::string; adding it to a
// plain literal would not compile.
constexpr const char *kDash = " \u2014 ";

CloudAccessBootstrapOutcome degraded(CloudAccessBootstrapIssue issue, std::optional<CloudAccessSnapshot> snapshot)
{
    return CloudAccessBootstrapOutcome::degraded(issue, snapshot);
}

} // namespace

// The later initializers read m_options, because the options argument has been moved from by then;
// m_options must therefore stay declared ahead of those members. The dynamic_cast gives null for a
// fetcher that cannot stream, and the streaming methods then do nothing. The fetcher, clock and
// cache are used through plain pointers and have to outlive the store and its running tasks.
CloudTokenStore::CloudTokenStore(CloudTokenStoreOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_fetcher(m_options.fetcher),
      m_streaming(dynamic_cast<CloudTokenStreaming *>(m_options.fetcher)),
      m_clock(m_options.clock ? m_options.clock : &async::SystemClock::shared()),
      m_cache(m_options.cache ? m_options.cache : &CloudTokenCache::shared())
{
}

CloudTokenStore::~CloudTokenStore() = default;

// ---- task slots ------------------------------------------------------------

CloudTokenStore::TaskSlot CloudTokenStore::fill(SlotMember slot, SlotWork work)
{
    // Starts work and records it in the given slot. The returned copy shares its outcome and
    // finished event with the one held by runInSlot(), so a caller can wait on it even after the
    // slot has been emptied or refilled. Filling does not cancel what the slot held before; call
    // stop() first where the old work must end.
    TaskSlot held;
    held.serial = m_nextSerial++;
    held.outcome = std::make_shared<std::optional<RefreshResult>>();
    Self self(this);
    const std::uint64_t serial = held.serial;
    held.id = m_tasks.start([self, slot, serial, held, work = std::move(work)](async::CancellationToken token) {
        return runInSlot(self, slot, serial, held, work, std::move(token));
    });
    // Work that ended before start() returned leaves the slot as it was.
    if (!held.finished.isSet())
        this->*slot = held;
    return held;
}

QCoro::Task<> CloudTokenStore::runInSlot(Self self, SlotMember slot, std::uint64_t serial, TaskSlot held,
                                         SlotWork work, async::CancellationToken token)
{
    // The closure lives in this coroutine's frame as the work parameter. A lambda coroutine such
    // as the one in stopRefreshLoop() reads its captures through that closure, so it has to stay
    // alive until the awaited work ends.
    auto running = work(self, token);
    *held.outcome = co_await running;
    // Only while the slot still holds this task: a newer one may have taken
    // its place, and later callers must join that one.
    if (self && (self.data()->*slot).serial == serial)
        self.data()->*slot = TaskSlot{};
    // Set last: a woken waiter then finds the outcome stored and the slot free, so a new refresh()
    // from it starts fresh work instead of joining work that has ended.
    held.finished.set();
}

void CloudTokenStore::stop(SlotMember slot)
{
    // Emptying the slot is what detaches the old task. It may still be unwinding after the cancel,
    // but its serial no longer matches, so runInSlot() will not clear a newer task from the same
    // slot.
    TaskSlot &held = this->*slot;
    if (held.filled())
        m_tasks.cancel(held.id);
    held = TaskSlot{};
}

// ---- reading ---------------------------------------------------------------

std::optional<std::string> CloudTokenStore::token(std::string_view key) const
{
    // Answers from m_response, not from the shared cache. An expired token stays in the response
    // but is treated like a missing one.
    if (!m_response)
        return std::nullopt;
    const auto found = m_response->tokens.find(key);
    if (found == m_response->tokens.end())
        return std::nullopt;
    if (now() < found->second.expiresAt)
        return found->second.token;
    return std::nullopt;
}

bool CloudTokenStore::hasUsableResponseTokens() const
{
    if (!m_response)
        return false;
    // The time is read once, so all tokens are judged against the same second. One unexpired token
    // is enough, whichever provider key it belongs to.
    const std::int64_t current = now();
    for (const auto &[key, token] : m_response->tokens) {
        if (current < token.expiresAt)
            return true;
    }
    return false;
}

std::optional<CloudAccessSnapshot> CloudTokenStore::snapshotOf(const CloudAccessState &state) const
{
    // Idle has no snapshot of its own to offer, so the last one seen stands in for it.
    if (std::holds_alternative<CloudAccessState::Idle>(state.value()))
        return m_latestSnapshot;
    return state.snapshot();
}

std::chrono::seconds CloudTokenStore::refreshLoopSleep(const std::optional<ProvisionResult> &response,
                                                       std::int64_t now)
{
    // Turns refreshAfter into a wait held between kShortestSleep and kLongestSleep. With
    // refreshAfter 1600 and now 1000, remaining is 600 and is then clamped to those limits. A
    // refreshAfter already past gives a negative remaining and so the shortest wait, which keeps
    // the loop from spinning. Without a response there is no due time, so the longest wait
    // applies.
    if (!response)
        return kLongestSleep;
    std::int64_t remaining = 0;
    // Extreme values from the backend can overflow the subtraction, and remaining is then
    // meaningless. The comparison still tells the direction: the smallest int64 minus 1 overflows,
    // refreshAfter is not above now, and the shortest wait is chosen.
    if (__builtin_sub_overflow(response->refreshAfter, now, &remaining))
        return response->refreshAfter > now ? kLongestSleep : kShortestSleep;
    if (remaining < kShortestSleep.count())
        return kShortestSleep;
    if (remaining > kLongestSleep.count())
        return kLongestSleep;
    return std::chrono::seconds(remaining);
}

// ---- refresh and bootstrap -------------------------------------------------

QCoro::Task<> CloudTokenStore::refresh()
{
    return joinRefresh(Self(this));
}

// Joins the refresh in flight or starts one, then waits for its end. It takes a Self instead of
// using this, so the coroutine can outlive the store. Callers learn nothing of success here; the
// result shows in the store's state.
QCoro::Task<> CloudTokenStore::joinRefresh(Self self)
{
    if (!self)
        co_return;
    // The event is copied out before the wait, because runInSlot() empties the slot before setting
    // it and the store itself may vanish meanwhile.
    async::OneShotEvent finished = self->m_inflightRefreshTask.filled()
                                       ? self->m_inflightRefreshTask.finished
                                       : self->fill(&CloudTokenStore::m_inflightRefreshTask, &performRefresh).finished;
    co_await finished.wait();
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::performRefresh(
    Self self, async::CancellationToken token)
{
    if (!self)
        co_return std::nullopt;
    // Copied before the fetch: a pushed observation can change m_state during the wait, and the
    // failure path needs the state this refresh started from.
    const CloudAccessState previousState = self->m_state;
    self->setActivity(CloudAccessActivity::renewing);
    CloudTokenFetching *fetcher = self->m_fetcher;
    auto answer = co_await fetcher->fetchTokens(CloudTokenFetchReason::renew, token);
    // A cleared store keeps what clear() set.
    if (!self || token.isCancelled())
        co_return std::nullopt;
    if (answer)
        self->applyFetchedObservation(*answer, "refresh");
    else
        co_await handleFetchFailure(self, answer.error(), previousState, "refresh", token);
    // Tested again because handling a failure can suspend too. Both outcomes reach this point, so
    // a failed refresh does not leave the activity at renewing.
    if (self)
        self->setActivity(CloudAccessActivity::idle);
    co_return std::nullopt;
}

QCoro::Task<CloudAccessBootstrapOutcome> CloudTokenStore::ensureBootstrapped()
{
    return joinBootstrap(Self(this));
}

// Settles from known state where it can: ready and blocked answer at once, and so does an earlier
// outcome that was not degraded. A degraded one falls through, so calling again is how a failed
// bootstrap is retried. Otherwise the caller joins the bootstrap in flight or starts one.
QCoro::Task<CloudAccessBootstrapOutcome> CloudTokenStore::joinBootstrap(Self self)
{
    const auto gone = degraded(CloudAccessBootstrapIssue::transientFailure, std::nullopt);
    if (!self)
        co_return gone;
    if (const auto *ready = std::get_if<CloudAccessState::Ready>(&self->m_state.value())) {
        // The outcome is built before the setter runs, since a slot connected to its signal could
        // change m_state and leave the ready pointer dangling.
        auto outcome = CloudAccessBootstrapOutcome::success(ready->snapshot);
        self->setBootstrapState(CloudAccessBootstrapState::completed(outcome));
        co_return outcome;
    }
    if (const auto *blocked = std::get_if<CloudAccessState::Blocked>(&self->m_state.value())) {
        auto outcome = CloudAccessBootstrapOutcome::blocked(blocked->reason, blocked->snapshot);
        self->setBootstrapState(CloudAccessBootstrapState::completed(outcome));
        co_return outcome;
    }
    const auto &bootstrap = self->m_bootstrapState.value();
    if (const auto *completed = std::get_if<CloudAccessBootstrapState::Completed>(&bootstrap)) {
        if (!std::holds_alternative<CloudAccessBootstrapOutcome::Degraded>(completed->outcome.value()))
            co_return completed->outcome;
    }
    TaskSlot held = std::holds_alternative<CloudAccessBootstrapState::Bootstrapping>(bootstrap) &&
                            self->m_inflightBootstrapTask.filled()
                        ? self->m_inflightBootstrapTask
                        : self->fill(&CloudTokenStore::m_inflightBootstrapTask, &performBootstrap);
    co_await held.finished.wait();
    // An empty outcome means the work ended without a verdict, for example because clear()
    // cancelled it; the waiter then gets the transient failure prepared above.
    if (*held.outcome)
        co_return **held.outcome;
    co_return gone;
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::performBootstrap(
    Self self, async::CancellationToken token)
{
    if (!self)
        co_return std::nullopt;
    if (const auto *ready = std::get_if<CloudAccessState::Ready>(&self->m_state.value())) {
        auto outcome = CloudAccessBootstrapOutcome::success(ready->snapshot);
        self->setBootstrapState(CloudAccessBootstrapState::completed(outcome));
        co_return outcome;
    }
    if (const auto *blocked = std::get_if<CloudAccessState::Blocked>(&self->m_state.value())) {
        auto outcome = CloudAccessBootstrapOutcome::blocked(blocked->reason, blocked->snapshot);
        self->setBootstrapState(CloudAccessBootstrapState::completed(outcome));
        co_return outcome;
    }
    self->setBootstrapState(CloudAccessBootstrapState::bootstrapping());
    auto verdict = co_await refreshForBootstrap(self, token);
    // After clear() the bootstrap state is already back to idle, and recording a verdict here
    // would overwrite that.
    if (!self || !verdict || token.isCancelled())
        co_return std::nullopt;
    self->setBootstrapState(CloudAccessBootstrapState::completed(*verdict));
    co_return verdict;
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::refreshForBootstrap(
    Self self, async::CancellationToken token)
{
    // Does the startup fetch and hands back the verdict, leaving performBootstrap() to record it.
    // That matters for an idle or pending reply without usable tokens, where
    // applyFetchedObservation() does not complete the bootstrap state itself.
    const CloudAccessState previousState = self->m_state;
    self->setActivity(CloudAccessActivity::bootstrapping);
    CloudTokenFetching *fetcher = self->m_fetcher;
    auto answer = co_await fetcher->fetchTokens(CloudTokenFetchReason::startup, token);
    if (!self || token.isCancelled())
        co_return std::nullopt;
    std::optional<RefreshResult> verdict;
    if (answer)
        verdict = self->applyFetchedObservation(*answer, "bootstrap");
    else
        verdict = co_await handleFetchFailure(self, answer.error(), previousState, "bootstrap", token);
    if (!self)
        co_return std::nullopt;
    self->setActivity(CloudAccessActivity::idle);
    co_return verdict;
}

// ---- observations ----------------------------------------------------------

std::optional<CloudAccessSnapshot> CloudTokenStore::makeSnapshot(const ProvisionObservationEnvelope &envelope,
                                                                 std::optional<CloudAccessSnapshot> fallback) const
{
    // An observation without a lease end brings nothing new to show, so the fallback is kept
    // whole, with its earlier time.
    const CloudAccessSnapshot snapshot = envelope.snapshot(now());
    if (!snapshot.leaseExpiresAt)
        return fallback;
    return snapshot;
}

CloudAccessSnapshot CloudTokenStore::makeSnapshot(const ProvisionResult &) const
{
    // A provision result is not asked for a lease here: the last known lease end is carried over
    // and only the time is renewed.
    return CloudAccessSnapshot{m_latestSnapshot ? m_latestSnapshot->leaseExpiresAt : std::nullopt, now()};
}

CloudTokenStore::RefreshResult CloudTokenStore::applyFetchedObservation(const ProvisionObservationEnvelope &envelope,
                                                                        const std::string &context)
{
    using Status = ProvisionObservationEnvelope::Status;
    // Updated ahead of the switch, because the branches below publish m_latestSnapshot. An
    // envelope without a lease leaves the former snapshot in place.
    m_latestSnapshot = makeSnapshot(envelope, m_latestSnapshot);
    switch (envelope.status) {
    case Status::ok:
    case Status::ready: {
        // The status alone is not enough: the envelope must also yield a provision result, or the
        // reply is treated as invalid.
        if (const auto result = envelope.provisionResult()) {
            applySuccessfulRefresh(*result, context, m_latestSnapshot);
            return CloudAccessBootstrapOutcome::success(m_latestSnapshot);
        }
        log(context + ": malformed ready observation");
        setState(CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidResponse, m_latestSnapshot));
        setBootstrapState(CloudAccessBootstrapState::completed(
            degraded(CloudAccessBootstrapIssue::invalidResponse, m_latestSnapshot)));
        return degraded(CloudAccessBootstrapIssue::invalidResponse, m_latestSnapshot);
    }
    case Status::idle:
    case Status::pending:
        // A backend with nothing new yet does not take away tokens that still work. If the
        // response has a token expiring at 1000 and it is 900, a pending reply keeps the store
        // ready; at 1000 the same reply makes it idle and the verdict degraded.
        if (hasUsableResponseTokens() && m_latestSnapshot) {
            setState(CloudAccessState::ready(*m_latestSnapshot));
            setBootstrapState(
                CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(m_latestSnapshot)));
            return CloudAccessBootstrapOutcome::success(m_latestSnapshot);
        }
        setState(CloudAccessState::idle());
        return degraded(CloudAccessBootstrapIssue::missingToken, m_latestSnapshot);
    case Status::error:
    case Status::blocked: {
        const auto details = envelope.provisionFailureDetails().value_or(ProvisionFailureDetails{});
        setLastErrorCode(details.code);
        const auto reason = cloudAccessBlockReason(details.code);
        blockAccess(reason, details.code, details.message);
        return CloudAccessBootstrapOutcome::blocked(reason, m_latestSnapshot);
    }
    case Status::expired:
        // The response and cache are emptied before the state changes, so a slot reacting to
        // stateChanged cannot pick up a token from the ended lease.
        m_response.reset();
        emptyCache();
        setState(CloudAccessState::expired(m_latestSnapshot));
        setBootstrapState(CloudAccessBootstrapState::completed(
            degraded(CloudAccessBootstrapIssue::missingToken, m_latestSnapshot)));
        return degraded(CloudAccessBootstrapIssue::missingToken, m_latestSnapshot);
    case Status::offlineTransient: {
        // The issue comes from the error code, so an offline reply can still carry invalidToken;
        // applyObservation() relies on this to decide on a refresh.
        const auto issue = bootstrapIssue(envelope);
        const auto details = envelope.provisionFailureDetails().value_or(ProvisionFailureDetails{});
        m_response.reset();
        emptyCache();
        setLastErrorCode(details.code);
        setState(CloudAccessState::unavailable(issue, m_latestSnapshot));
        setBootstrapState(CloudAccessBootstrapState::completed(degraded(issue, m_latestSnapshot)));
        return degraded(issue, m_latestSnapshot);
    }
    }
    return degraded(CloudAccessBootstrapIssue::invalidResponse, m_latestSnapshot);
}

CloudAccessBootstrapIssue CloudTokenStore::bootstrapIssue(const ProvisionObservationEnvelope &envelope)
{
    // Envelopes without failure details use a default one. An unknown code is reported as a
    // transient failure, whereas the same code in a CloudTokenError blocks access.
    const auto details = envelope.provisionFailureDetails().value_or(ProvisionFailureDetails{});
    switch (details.code.kind()) {
    case ProvisionErrorCode::Kind::invalidToken:
        return CloudAccessBootstrapIssue::invalidToken;
    case ProvisionErrorCode::Kind::machineIDRequired:
        return CloudAccessBootstrapIssue::notConfigured;
    case ProvisionErrorCode::Kind::providerUnavailable:
        return CloudAccessBootstrapIssue::providerUnavailable;
    case ProvisionErrorCode::Kind::unknown:
        break;
    }
    return CloudAccessBootstrapIssue::transientFailure;
}

void CloudTokenStore::applySuccessfulRefresh(const ProvisionResult &result, const std::string &context,
                                             std::optional<CloudAccessSnapshot> snapshotOverride)
{
    // Stored before any signal goes out, so a slot that calls token() on stateChanged reads the
    // new response.
    m_response = result;
    // The override is empty when no lease end has been seen so far. A snapshot is then built
    // without one, because the ready state needs a snapshot.
    const CloudAccessSnapshot snapshot = snapshotOverride ? *snapshotOverride : makeSnapshot(result);
    m_latestSnapshot = snapshot;
    setState(CloudAccessState::ready(snapshot));
    setBootstrapState(CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(snapshot)));
    setLastErrorCode(std::nullopt);
    m_cache->setTokens(result.tokens);
    log(context + ": got " + std::to_string(result.tokens.size()) +
        " provider tokens, refreshAfter=" + std::to_string(result.refreshAfter));
}

void CloudTokenStore::blockAccess(const app::CloudAccessBlockReason &reason, const ProvisionErrorCode &errorCode,
                                  const std::optional<std::string> &message)
{
    // Tokens go first and the blocked state is published after, so no listener sees blocked access
    // with tokens still readable. The last snapshot is kept for display. The refresh loop is left
    // running, and a later successful refresh sets the store ready again.
    m_response.reset();
    setLastErrorCode(errorCode);
    emptyCache();
    setState(CloudAccessState::blocked(reason, m_latestSnapshot));
    setBootstrapState(
        CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::blocked(reason, m_latestSnapshot)));
    log("refresh: blocked reason=" + errorCode.text() + " message=" + (message ? *message : std::string("n/a")));
}

// ---- failures --------------------------------------------------------------

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::handleFetchFailure(
    Self self, CloudTokenFetchError error, CloudAccessState previousState, std::string context,
    async::CancellationToken token)
{
    // The error is a by-value parameter, so this pointer into it stays valid while the call below
    // is suspended.
    if (const auto *tokenError = std::get_if<CloudTokenError>(&error))
        co_return co_await handleCloudTokenError(self, *tokenError, previousState, token);
    if (!self)
        co_return std::nullopt;
    // A cancelled fetch restores the state just like a failed one, but is not logged as a failure.
    if (isCancelled(error))
        self->restoreStateAfterTransientFailure(previousState);
    else
        self->handleTransientFailure(error, previousState, context);
    // The verdict is degraded even when the restore went back to ready. ensureBootstrapped() looks
    // at the access state first, so a later call still reports success in that case.
    co_return degraded(CloudAccessBootstrapIssue::transientFailure, self->snapshotOf(self->m_state));
}

void CloudTokenStore::handleTransientFailure(const CloudTokenFetchError &error, const CloudAccessState &previousState,
                                             const std::string &context)
{
    log(context + ": failed" + kDash + describe(error));
    restoreStateAfterTransientFailure(previousState);
}

void CloudTokenStore::restoreStateAfterTransientFailure(const CloudAccessState &previousState)
{
    // Goes back to the state from before the fetch, and completes the bootstrap state to match.
    // Ready is restored only while a token is still usable: with one expiring at 1000, a failure
    // at 900 returns to ready, but at 1000 it falls through to unavailable. Blocked, unavailable
    // and expired return as they were, since a failed fetch says nothing new about them.
    const auto &previous = previousState.value();
    const bool usable = hasUsableResponseTokens();
    // These pointers look into the caller's copy of the state, not into m_state, so they stay
    // valid after setState() replaces it.
    if (const auto *ready = std::get_if<CloudAccessState::Ready>(&previous); ready && usable) {
        setState(previousState);
        setBootstrapState(CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(ready->snapshot)));
        return;
    }
    if (const auto *blocked = std::get_if<CloudAccessState::Blocked>(&previous)) {
        setState(previousState);
        setBootstrapState(CloudAccessBootstrapState::completed(
            CloudAccessBootstrapOutcome::blocked(blocked->reason, blocked->snapshot)));
        return;
    }
    if (const auto *unavailable = std::get_if<CloudAccessState::Unavailable>(&previous)) {
        setState(previousState);
        setBootstrapState(CloudAccessBootstrapState::completed(degraded(unavailable->issue, unavailable->snapshot)));
        return;
    }
    if (const auto *expired = std::get_if<CloudAccessState::Expired>(&previous)) {
        setState(previousState);
        setBootstrapState(
            CloudAccessBootstrapState::completed(degraded(CloudAccessBootstrapIssue::missingToken, expired->snapshot)));
        return;
    }
    // Idle, or ready without usable tokens.
    if (usable && m_latestSnapshot) {
        setState(CloudAccessState::ready(*m_latestSnapshot));
        setBootstrapState(
            CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(m_latestSnapshot)));
        return;
    }
    setState(CloudAccessState::unavailable(CloudAccessBootstrapIssue::transientFailure, m_latestSnapshot));
    setBootstrapState(CloudAccessBootstrapState::completed(
        degraded(CloudAccessBootstrapIssue::transientFailure, m_latestSnapshot)));
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::handleCloudTokenError(
    Self self, CloudTokenError error, CloudAccessState previousState, async::CancellationToken token)
{
    if (!self)
        co_return std::nullopt;
    // Only a failed provisioning with details is judged by its code. The other kinds leave this
    // block and end as unavailable with the tokens dropped.
    if (error.kind() == CloudTokenError::Kind::provisionFailed && error.details()) {
        const ProvisionFailureDetails details = *error.details();
        self->setLastErrorCode(details.code);
        switch (details.code.kind()) {
        case ProvisionErrorCode::Kind::invalidToken: {
            // One recovery is tried before signing out. It can suspend for long, so both the store
            // and the token are tested again before its result is used.
            const auto recovered = co_await attemptRecoveryForInvalidToken(self, token);
            if (!self)
                co_return std::nullopt;
            if (recovered)
                co_return CloudAccessBootstrapOutcome::success(self->makeSnapshot(*recovered));
            // A store cleared during the renewal forces no sign-out.
            if (!token.isCancelled())
                self->transitionToSignedOutStateAfterInvalidToken(details.message);
            co_return degraded(CloudAccessBootstrapIssue::invalidToken, self->snapshotOf(self->m_state));
        }
        case ProvisionErrorCode::Kind::machineIDRequired:
        case ProvisionErrorCode::Kind::unknown: {
            // An unknown code blocks access here instead of counting as a passing fault, so a code
            // this client does not know stops token use.
            const auto reason = cloudAccessBlockReason(details.code);
            self->blockAccess(reason, details.code, details.message);
            co_return CloudAccessBootstrapOutcome::blocked(reason, self->m_latestSnapshot);
        }
        case ProvisionErrorCode::Kind::providerUnavailable: {
            // The restore comes first, so tokens that still work keep serving. Only without them
            // is its result replaced by unavailable with providerUnavailable, which tells more
            // than a transient failure. The verdict is degraded either way.
            self->restoreStateAfterTransientFailure(previousState);
            if (!self->hasUsableResponseTokens()) {
                const auto snapshot = self->snapshotOf(self->m_state);
                self->setState(CloudAccessState::unavailable(CloudAccessBootstrapIssue::providerUnavailable, snapshot));
                self->setBootstrapState(CloudAccessBootstrapState::completed(
                    degraded(CloudAccessBootstrapIssue::providerUnavailable, snapshot)));
            }
            co_return degraded(CloudAccessBootstrapIssue::providerUnavailable, self->snapshotOf(self->m_state));
        }
        }
    }
    // Covers both notConfigured and machineIDUnavailable; the tests below change it for the other
    // kinds.
    CloudAccessBootstrapIssue issue = CloudAccessBootstrapIssue::notConfigured;
    if (error.kind() == CloudTokenError::Kind::invalidResponse)
        issue = CloudAccessBootstrapIssue::invalidResponse;
    // provisionFailed always carries details; should one come without, it is
    // taken as a reply the store cannot use.
    if (error.kind() == CloudTokenError::Kind::provisionFailed)
        issue = CloudAccessBootstrapIssue::invalidResponse;
    self->m_response.reset();
    self->emptyCache();
    // Taken before setState(), since it reads the snapshot of the state about to be replaced.
    const auto snapshot = self->snapshotOf(self->m_state);
    self->setState(CloudAccessState::unavailable(issue, snapshot));
    self->setBootstrapState(CloudAccessBootstrapState::completed(degraded(issue, snapshot)));
    co_return degraded(issue, snapshot);
}

QCoro::Task<std::optional<ProvisionResult>> CloudTokenStore::attemptRecoveryForInvalidToken(
    Self self, async::CancellationToken token)
{
    // Renews the auth session if a handler is given, then fetches once more. A second failure is
    // only logged and returned as empty, without going back through handleFetchFailure(), so
    // recovery cannot call itself. The caller must pass a live Self.
    self->log("refresh: invalid token detected, trying auth refresh + reprovision");
    if (self->m_options.refreshAuthSession)
        co_await self->m_options.refreshAuthSession();
    if (!self || token.isCancelled())
        co_return std::nullopt;
    CloudTokenFetching *fetcher = self->m_fetcher;
    auto answer = co_await fetcher->fetchTokens(CloudTokenFetchReason::startup, token);
    if (!self || token.isCancelled())
        co_return std::nullopt;
    if (!answer) {
        self->log(std::string("refresh.recovered: failed") + kDash + describe(answer.error()));
        co_return std::nullopt;
    }
    self->applyFetchedObservation(*answer, "refresh.recovered");
    // Replaces the push connection after the session renewal; the new lifecycle disconnects before
    // it connects. This happens whatever status the observation had.
    self->restartStreamingConnection(async::Duration::zero());
    // Success is judged by what the store holds after the observation. A blocked, expired or
    // offline reply has reset m_response, so it comes back empty and the caller goes on to sign
    // out.
    co_return self->m_response;
}

void CloudTokenStore::transitionToSignedOutStateAfterInvalidToken(const std::optional<std::string> &message)
{
    log("refresh: invalid token unrecoverable; forcing sign-out message=" + (message ? *message : std::string("n/a")));
    // The loop stops first: with m_refreshTask empty, a late stream failure no longer schedules a
    // reconnect. The refresh running this code sits in another slot and carries on.
    stopRefreshLoop();
    if (m_options.handleUnrecoverableInvalidToken)
        m_options.handleUnrecoverableInvalidToken();
    m_response.reset();
    m_latestSnapshot.reset();
    setLastErrorCode(ProvisionErrorCode::invalidToken());
    emptyCache();
    setState(CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidToken, std::nullopt));
    setBootstrapState(
        CloudAccessBootstrapState::completed(degraded(CloudAccessBootstrapIssue::invalidToken, std::nullopt)));
}

// ---- loop and push connection ----------------------------------------------

void CloudTokenStore::startRefreshLoop()
{
    // Starting twice is harmless to the count of loops, because the old one is stopped first. The
    // disconnect that stopRefreshLoop() queues is replaced at once by the next call, whose
    // lifecycle begins with a disconnect of its own.
    stopRefreshLoop();
    restartStreamingConnection(async::Duration::zero());
    fill(&CloudTokenStore::m_refreshTask, &refreshLoop);
}

void CloudTokenStore::stopRefreshLoop()
{
    // Ends the timed loop and the push connection, but not a refresh already in flight, which has
    // its own slot; clear() stops that one separately.
    stop(&CloudTokenStore::m_refreshTask);
    stop(&CloudTokenStore::m_streamingLifecycleTask);
    if (!m_streaming)
        return;
    // Captured as a plain pointer so that the disconnect can still go through after the store is
    // gone.
    CloudTokenStreaming *streaming = m_streaming;
    fill(&CloudTokenStore::m_streamingLifecycleTask,
         [streaming](Self, async::CancellationToken) -> QCoro::Task<std::optional<RefreshResult>> {
             co_await streaming->disconnect();
             co_return std::nullopt;
         });
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::refreshLoop(
    Self self, async::CancellationToken token)
{
    // Refreshes at once, then sleeps until the response is due. A refresh started elsewhere does
    // not shorten a sleep in progress. The condition tests the store and the token after each
    // sleep, as either may have changed by then.
    while (self && !token.isCancelled()) {
        co_await joinRefresh(self);
        if (!self)
            break;
        // Computed after the refresh, so a new refreshAfter sets the wait; a refresh that dropped
        // the response leads to the longest one.
        const auto sleep = refreshLoopSleep(self->m_response, self->now());
        self->log("refreshLoop: sleeping " + std::to_string(sleep.count()) + "s");
        async::Clock *clock = self->m_clock;
        co_await async::sleepForBootTime(sleep, token, *clock);
    }
    co_return std::nullopt;
}

void CloudTokenStore::restartStreamingConnection(async::Duration delay)
{
    if (!m_streaming)
        return;
    // The old attempt must be cancelled before the slot is refilled, or two lifecycles would
    // compete for the same connection. The caller may itself be running in this slot, through
    // handleStreamingFailure(); the serial test in runInSlot() then keeps it from clearing its
    // successor.
    stop(&CloudTokenStore::m_streamingLifecycleTask);
    fill(&CloudTokenStore::m_streamingLifecycleTask, [delay](Self self, async::CancellationToken token) {
        return streamingLifecycle(std::move(self), delay, std::move(token));
    });
}

QCoro::Task<std::optional<CloudTokenStore::RefreshResult>> CloudTokenStore::streamingLifecycle(
    Self self, async::Duration delay, async::CancellationToken token)
{
    // Runs as a task of its own, after the caller has finished its step (a
    // starting loop is in place before a first failure is judged).
    co_await async::resumeOnMainThread();
    if (!self)
        co_return std::nullopt;
    CloudTokenStreaming *streaming = self->m_streaming;
    async::Clock *clock = self->m_clock;
    if (delay > async::Duration::zero())
        co_await async::sleepForBootTime(delay, token, *clock);
    // A connection left from an earlier attempt is closed before a new one opens. The check after
    // it catches a stop that came during the delay or the disconnect.
    co_await streaming->disconnect();
    if (!self || token.isCancelled())
        co_return std::nullopt;
    Self weak = self;
    // The callbacks only post to the main thread, so store state is touched there alone. The Self
    // is tested inside the posted call, as the store can go away between posting and running.
    auto onEvent = [weak](CloudTokenStreamEvent event) {
        async::postToMainThread([weak, event = std::move(event)]() {
            if (weak)
                weak->handleStreamingEvent(event);
        });
    };
    auto onFailure = [weak](CloudTokenFetchError error) {
        async::postToMainThread([weak, error = std::move(error)]() {
            if (weak)
                weak->handleStreamingFailure(error);
        });
    };
    auto connected = co_await streaming->connect(std::move(onEvent), std::move(onFailure), token);
    // A replaced or stopped connection attempt is not a failure to report.
    if (!connected && self && !token.isCancelled())
        self->handleStreamingFailure(connected.error());
    co_return std::nullopt;
}

void CloudTokenStore::handleStreamingEvent(const CloudTokenStreamEvent &event)
{
    if (const auto *envelope = std::get_if<ProvisionObservationEnvelope>(&event.value())) {
        applyObservation(*envelope);
        return;
    }
    // Whatever is not an envelope is a connection state, which is only logged and changes no
    // access state.
    const auto state = std::get<CloudTokenConnectionState>(event.value());
    log(state == CloudTokenConnectionState::connected ? "stream: websocket connected"
                                                      : "stream: websocket connecting");
}

void CloudTokenStore::handleStreamingFailure(const CloudTokenFetchError &error)
{
    log(std::string("stream: failed") + kDash + describe(error));
    // Reconnects only while the refresh loop is in place, so a stopped or signed-out store stays
    // disconnected. The fixed delay keeps a failing backend from being called in a tight cycle.
    if (m_refreshTask.filled())
        restartStreamingConnection(kReconnectDelay);
}

void CloudTokenStore::applyObservation(const ProvisionObservationEnvelope &envelope)
{
    using Status = ProvisionObservationEnvelope::Status;
    // Applies a pushed observation like a fetched one, then decides whether a fetch should follow.
    // Successful and blocked verdicts need none.
    const auto verdict = applyFetchedObservation(envelope, "stream");
    const auto *degradedVerdict = std::get_if<CloudAccessBootstrapOutcome::Degraded>(&verdict.value());
    if (!degradedVerdict)
        return;
    // An idle or pending push asks for a fetch only if the loop runs, no token is usable and no
    // refresh is in flight. An offline push does so only for invalidToken, because the fetch can
    // lead to the recovery in handleCloudTokenError().
    bool wanted = false;
    if (envelope.status == Status::idle || envelope.status == Status::pending)
        wanted = m_refreshTask.filled() && !hasUsableResponseTokens() && !m_inflightRefreshTask.filled();
    else if (envelope.status == Status::offlineTransient)
        wanted = degradedVerdict->issue == CloudAccessBootstrapIssue::invalidToken && m_refreshTask.filled();
    if (!wanted)
        return;
    Self self(this);
    // Started outside the slots, since joinRefresh() takes or joins the refresh slot itself.
    // Cancelling that slot also ends this wait once the refresh has finished.
    m_tasks.start([self](async::CancellationToken) { return joinRefresh(self); });
}

// ---- clearing --------------------------------------------------------------

void CloudTokenStore::clear()
{
    // Tasks are cancelled before the state is reset, so a fetch that answers later sees its
    // cancelled token and leaves the cleared state alone. The activity is reset here because a
    // cancelled refresh returns without doing so. The disconnect queued by stopRefreshLoop() is
    // left to run.
    stopRefreshLoop();
    stop(&CloudTokenStore::m_inflightRefreshTask);
    stop(&CloudTokenStore::m_inflightBootstrapTask);
    m_response.reset();
    m_latestSnapshot.reset();
    setLastErrorCode(std::nullopt);
    setState(CloudAccessState::idle());
    setActivity(CloudAccessActivity::idle);
    setBootstrapState(CloudAccessBootstrapState::idle());
    emptyCache();
}

// ---- plumbing --------------------------------------------------------------

void CloudTokenStore::setState(CloudAccessState state)
{
    // An equal value is dropped without a signal, so the callers above may set the same state
    // repeatedly. The member is assigned before the signal, which lets slots read the new value;
    // the three setters below follow the same rule.
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void CloudTokenStore::setActivity(CloudAccessActivity activity)
{
    if (m_activity == activity)
        return;
    m_activity = activity;
    Q_EMIT activityChanged();
}

void CloudTokenStore::setBootstrapState(CloudAccessBootstrapState state)
{
    if (m_bootstrapState == state)
        return;
    m_bootstrapState = std::move(state);
    Q_EMIT bootstrapStateChanged();
}

void CloudTokenStore::setLastErrorCode(std::optional<ProvisionErrorCode> code)
{
    if (m_lastErrorCode == code)
        return;
    m_lastErrorCode = std::move(code);
    Q_EMIT lastErrorCodeChanged();
}

void CloudTokenStore::emptyCache()
{
    // Without a cache option this empties the process-wide cache, so its other readers lose the
    // tokens too.
    m_cache->setTokens({});
}

std::int64_t CloudTokenStore::now() const
{
    // Whole seconds since the epoch, the unit that expiresAt and refreshAfter are compared in.
    // Fractions are cut off: at 1000.9 this gives 1000, so a token with expiresAt 1001 still
    // counts as valid.
    return std::chrono::duration_cast<std::chrono::seconds>(m_clock->wallNow().time_since_epoch()).count();
}

void CloudTokenStore::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[CloudTokenStore] " + line);
}

} // namespace quillo::auth
