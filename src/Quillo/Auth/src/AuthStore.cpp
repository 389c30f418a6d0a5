/*
 * Keeps the sign-in state in step with the token in the keychain, the cached user in the defaults
 * and the auth server. Work runs as coroutines in task slots: fill starts one, stop cancels it,
 * and a serial shows whether a slot still belongs to the task that ends. Sign-in and sign-out
 * share one slot and wait for the task they replace, while callers of a refresh join the one in
 * flight. A confirmed session starts the keep-alive loop; a refresh that fails without rejecting
 * the session schedules a retry. Coroutines hold the store by QPointer, since it can be destroyed
 * while they wait.
 */
#include "quillo/auth/AuthStore.h"

#include <nlohmann/json.hpp>

#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthConfig.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/UrlRedaction.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::auth {
namespace {

constexpr std::string_view kSignInFailed = "Sign-in failed.";
const std::string kSessionTokenKey(keychain::kSessionTokenKey);

// Whole seconds, cut toward zero: 1500 ms gives "1s".
std::string seconds(async::Duration duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s";
}

} // namespace

AuthStore::AuthStore(AuthStoreOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : &async::SystemClock::shared())
{
    Q_ASSERT(m_options.client && m_options.browser && m_options.defaults && m_options.keychain);
    if (!sessionToken())
        return;
    // A cached user is shown as signed in before the server has answered, and the validation
    // started below then confirms or revokes it. Without one the state is restoringSession in the
    // meantime.
    if (auto user = cachedUserState()) {
        setState(State::signedIn(std::move(*user)));
        startSessionKeepalive();
    } else {
        setState(State::restoringSession());
    }
    fill(&AuthStore::m_inflightTask, &AuthStore::startupValidation);
}

AuthStore::~AuthStore() = default;

// ---- task slots -------------------------------------------------------------

async::OneShotEvent AuthStore::fill(SlotMember slot, SlotWork work)
{
    // The slot's earlier task is not cancelled here, so callers stop it or find the slot empty
    // first. The serial marks this one filling and lets runInSlot tell its own task from a later
    // one in the same slot.
    const std::uint64_t serial = m_nextSerial++;
    const async::OneShotEvent finished;
    QPointer<AuthStore> self(this);
    const auto id = m_tasks.start([self, slot, serial, finished, work = std::move(work)](async::CancellationToken token) {
        return runInSlot(self, slot, serial, finished, work, std::move(token));
    });
    // Work that ended before start() returned leaves the slot as it was.
    if (!finished.isSet())
        this->*slot = TaskSlot{id, serial, finished};
    return finished;
}

QCoro::Task<> AuthStore::runInSlot(QPointer<AuthStore> self, SlotMember slot, std::uint64_t serial,
                                   async::OneShotEvent finished, SlotWork work, async::CancellationToken token)
{
    // `work` is a by-value parameter, so it and its captures live in this coroutine's frame until
    // the awaited task has ended.
    auto running = work(self, token);
    co_await running;
    // Only while the slot still holds this task: a newer one that later
    // callers must join may have taken its place.
    if (self && (self.data()->*slot).serial == serial)
        self.data()->*slot = TaskSlot{};
    // Set after the slot is cleared, so a waiter that resumes can put new work there, and set even
    // when the store is gone, so that waiters still wake.
    finished.set();
}

void AuthStore::stop(SlotMember slot)
{
    TaskSlot &held = this->*slot;
    if (held.filled())
        m_tasks.cancel(held.id);
    // Emptied at once, though the cancelled task may still be winding down. When that one ends,
    // its serial does not match a newer holder's, so it cannot clear the newer one's slot.
    held = TaskSlot{};
}

void AuthStore::replaceInflightTask(SlotWork work)
{
    std::optional<async::OneShotEvent> previous;
    // The event is copied out first because stop() empties the slot, and the new task needs it to
    // know when the old one has ended.
    if (m_inflightTask.filled())
        previous = m_inflightTask.finished;
    stop(&AuthStore::m_inflightTask);
    fill(&AuthStore::m_inflightTask,
         [previous, work = std::move(work)](QPointer<AuthStore> self, async::CancellationToken token) {
             return afterPrevious(std::move(self), previous, work, std::move(token));
         });
}

QCoro::Task<> AuthStore::afterPrevious(QPointer<AuthStore> self, std::optional<async::OneShotEvent> previous,
                                       SlotWork work, async::CancellationToken token)
{
    // The replaced task applies its own outcome first, so that it never
    // overwrites what this one sets.
    if (previous)
        co_await previous->wait();
    // The wait above is given no token, which keeps a chain in order: if B waits for A and C
    // replaces B, B still waits for A and then quits here without doing its work, so C starts
    // after both.
    if (!self || token.isCancelled())
        co_return;
    auto running = work(self, token);
    co_await running;
}

// ---- sign-in and sign-out ---------------------------------------------------

void AuthStore::signIn(std::string provider)
{
    async::assertMainThread();
    replaceInflightTask([provider = std::move(provider)](QPointer<AuthStore> self, async::CancellationToken token) {
        return signInImpl(std::move(self), provider, std::move(token));
    });
}

void AuthStore::cancelSignIn()
{
    // No state changes here; signInImpl sets it once its authenticate call returns.
    m_options.browser->cancelSignIn();
}

void AuthStore::signOut()
{
    async::assertMainThread();
    // A refresh answered while the sign-out waits its turn must not write back.
    stop(&AuthStore::m_inflightSessionRefreshTask);
    replaceInflightTask(&AuthStore::signOutImpl);
}

QCoro::Task<> AuthStore::signInImpl(QPointer<AuthStore> self, std::string provider, async::CancellationToken token)
{
    // `self` is not null on entry: afterPrevious checks it just before the call, and a QCoro task
    // runs at once up to its first suspension.
    self->setState(State::signingIn());
    self->log("signIn: starting social sign-in for provider=" + provider);
    const auto baseURL = AuthConfig::baseURL(self->m_options.sources);
    if (!baseURL) {
        self->log("signIn: AuthConfig.baseURL is nil — QUILLO_AUTH_BASE_URL not set");
        self->setState(State::failed("Auth is not configured."));
        co_return;
    }
    self->log("signIn: baseURL=" + redactedUrl(baseURL->toString(QUrl::FullyEncoded).toStdString()));

    AuthClient *client = self->m_options.client;
    AuthBrowsing *browser = self->m_options.browser;
    auto starting = client->signInSocial(provider, token);
    const auto social = co_await starting;
    if (!self)
        co_return;
    if (!social) {
        self->failSignIn(failureOf(social.error()));
        co_return;
    }
    const auto proxyURL = client->buildExpoProxyURL(social->authorizationURL, social->oauthState);
    if (!proxyURL) {
        self->failSignIn(failureOf(proxyURL.error()));
        co_return;
    }

    self->log("signIn: launching xdg-open…");
    auto authenticating = browser->authenticate(*proxyURL, std::string(kCallbackScheme), token);
    const auto callback = co_await authenticating;
    if (!self)
        co_return;
    if (!callback) {
        // Closing the login is a choice, not a failure, so it ends in signedOut without a message.
        if (const auto *web = std::get_if<WebAuthenticationError>(&callback.error());
            web && web->code == WebAuthenticationError::Code::canceledLogin)
            self->userCancelledSignIn();
        else
            self->failSignIn(failureOf(callback.error()));
        co_return;
    }

    self->log("signIn: callback received");
    // These lines go straight to the configured log and so lack the "[AuthStore]" prefix that
    // log() adds.
    const AuthLogSink sink = [self](const std::string &line) {
        if (self && self->m_options.log)
            self->m_options.log(line);
    };
    logCallbackURLDiagnostics(*callback, sink);
    const auto sessionToken = extractSessionToken(*callback, sink);
    if (!sessionToken) {
        self->failSignIn(failureOf(sessionToken.error()));
        co_return;
    }
    self->log("signIn: extracted session token length=" + std::to_string(sessionToken->size()));
    // Without the keyring the session would not outlive this run, and the
    // next refresh would sign the user out: the sign-in fails instead.
    if (auto saved = self->m_options.keychain->save(kSessionTokenKey, *sessionToken); !saved) {
        self->failSignIn(failureOf(saved.error()));
        co_return;
    }

    auto validating = client->getSession(*sessionToken, token);
    const auto session = co_await validating;
    if (!self)
        co_return;
    if (!session) {
        // A failure at this point, even a network one, deletes the token saved above, because
        // failSignIn clears the keychain. A refresh is more lenient and keeps its token after such
        // an error.
        self->failSignIn(failureOf(session.error()));
        co_return;
    }
    self->setState(State::signedIn(session->user));
    self->cacheUserState(session->user);
    // The server has just confirmed a session, so a retry left over from an earlier failed refresh
    // has no purpose.
    self->stop(&AuthStore::m_sessionRefreshRetryTask);
    self->startSessionKeepalive();
    self->log(std::string("signIn: success, userEmailPresent=") + (session->user.email ? "true" : "false"));
}

AuthStore::SignInFailure AuthStore::failureOf(AuthError error)
{
    const std::string text(describe(error));
    return {text, "AuthError", static_cast<long>(error), text};
}

AuthStore::SignInFailure AuthStore::failureOf(keychain::KeychainError error)
{
    const auto reason = [&]() -> std::string {
        switch (error) {
        case keychain::KeychainError::serviceUnavailable:
            return "no keyring is available.";
        case keychain::KeychainError::locked:
            return "the keyring is locked.";
        case keychain::KeychainError::accessDenied:
            return "access to the keyring was refused.";
        case keychain::KeychainError::invalidData:
            return "the session is not valid text.";
        case keychain::KeychainError::operationFailed:
            return "the keyring refused to store it.";
        }
        return "the keyring refused to store it.";
    }();
    // The user reads the reason, for example "Quillo could not save your session: the keyring is
    // locked.", while the keychain's own description goes into the detail for the log.
    return {"Quillo could not save your session: " + reason, "Keychain", static_cast<long>(error),
            std::string(keychain::describe(error))};
}

AuthStore::SignInFailure AuthStore::failureOf(const AuthClientError &error)
{
    // A transport error shows its own description, or "Sign-in failed." when that is empty. A
    // decoding error shows the general text and leaves its description to the log.
    return std::visit(Overloaded{
                          [](AuthError e) { return failureOf(e); },
                          [](const AuthTransportError &e) {
                              return SignInFailure{e.description.empty() ? std::string(kSignInFailed) : e.description,
                                                   "QNetworkReply", e.code, e.description};
                          },
                          [](const AuthDecodingError &e) {
                              return SignInFailure{std::string(kSignInFailed), "AuthDecodingError", 0, e.description};
                          },
                      },
                      error);
}

AuthStore::SignInFailure AuthStore::failureOf(const AuthBrowserError &error)
{
    // signInImpl handles canceledLogin before it gets here, so its calls bring the other browser
    // errors.
    return std::visit(Overloaded{
                          [](AuthError e) { return failureOf(e); },
                          [](const WebAuthenticationError &e) {
                              return SignInFailure{e.description.empty() ? std::string(kSignInFailed) : e.description,
                                                   std::string(WebAuthenticationError::kDomain),
                                                   static_cast<long>(e.code), e.description};
                          },
                      },
                      error);
}

// Unlike failSignIn, this leaves the stored token and the cached user in place.
void AuthStore::userCancelledSignIn()
{
    log("signIn: user cancelled");
    setState(State::signedOut());
    stop(&AuthStore::m_sessionKeepaliveTask);
}

// Logs domain, code and detail, shows the message alone, and drops the token, the cached user and
// the keep-alive. That includes a session stored before this attempt. A refresh retry that is
// still sleeping is not stopped; it ends by itself if it wakes and finds no token.
void AuthStore::failSignIn(const SignInFailure &failure)
{
    log("signIn: failed domain=" + failure.domain + " code=" + std::to_string(failure.code));
    log("signIn: failed detail=" + failure.detail);
    setState(State::failed(failure.message));
    m_options.keychain->deleteKey(kSessionTokenKey);
    removeCachedUser();
    stop(&AuthStore::m_sessionKeepaliveTask);
}

QCoro::Task<> AuthStore::signOutImpl(QPointer<AuthStore> self, async::CancellationToken token)
{
    // signOut has already stopped the refresh, but another may have started while this task waited
    // for the one it replaced.
    self->stop(&AuthStore::m_inflightSessionRefreshTask);
    self->stop(&AuthStore::m_sessionKeepaliveTask);
    self->stop(&AuthStore::m_sessionRefreshRetryTask);
    // Read before the key is deleted, because the call to the server below still needs it.
    const auto sessionToken = self->sessionToken();
    self->m_options.keychain->deleteKey(kSessionTokenKey);
    self->removeCachedUser();
    self->setState(State::signedOut());
    if (!sessionToken)
        co_return;
    // The server hears of it last; whatever it answers changes nothing here.
    AuthClient *client = self->m_options.client;
    auto telling = client->signOut(*sessionToken, token);
    co_await telling;
}

// ---- refresh, retry and keep-alive ------------------------------------------

QCoro::Task<> AuthStore::startupValidation(QPointer<AuthStore> self, async::CancellationToken token)
{
    // A cancelled validation stops waiting; the refresh it started goes on.
    auto refreshing = joinRefresh(self, token);
    co_await refreshing;
}

QCoro::Task<> AuthStore::refreshSession()
{
    return joinRefresh(QPointer<AuthStore>(this), {});
}

QCoro::Task<> AuthStore::joinRefresh(QPointer<AuthStore> self, async::CancellationToken waitToken)
{
    if (!self)
        co_return;
    // The event comes from fill's return value and not from the slot, which stays empty when the
    // work ends before fill returns. That event is then already set.
    async::OneShotEvent finished = self->m_inflightSessionRefreshTask.filled()
                                       ? self->m_inflightSessionRefreshTask.finished
                                       : self->fill(&AuthStore::m_inflightSessionRefreshTask,
                                                    &AuthStore::performRefreshSession);
    co_await finished.wait(waitToken);
}

// Of the errors, invalidSession alone deletes the token. Others, such as a lost connection, keep
// it and schedule a retry, so being offline does not throw the session away; a cancellation leaves
// token and state as they were.
QCoro::Task<> AuthStore::performRefreshSession(QPointer<AuthStore> self, async::CancellationToken token)
{
    if (!self)
        co_return;
    const auto sessionToken = self->sessionToken();
    if (!sessionToken) {
        self->removeCachedUser();
        self->setState(State::signedOut());
        self->stop(&AuthStore::m_sessionKeepaliveTask);
        self->stop(&AuthStore::m_sessionRefreshRetryTask);
        co_return;
    }
    AuthClient *client = self->m_options.client;
    auto validating = client->getSession(*sessionToken, token);
    const auto session = co_await validating;
    if (!self)
        co_return;
    if (session) {
        self->setState(State::signedIn(session->user));
        self->cacheUserState(session->user);
        self->stop(&AuthStore::m_sessionRefreshRetryTask);
        self->startSessionKeepalive();
        co_return;
    }
    const AuthClientError &error = session.error();
    const auto *authError = std::get_if<AuthError>(&error);
    if (authError && *authError == AuthError::invalidSession) {
        self->m_options.keychain->deleteKey(kSessionTokenKey);
        self->removeCachedUser();
        self->setState(State::signedOut());
        self->stop(&AuthStore::m_sessionKeepaliveTask);
        self->stop(&AuthStore::m_sessionRefreshRetryTask);
        co_return;
    }
    // A cancelled refresh says nothing about the session, so it neither schedules a retry nor
    // changes the state.
    if (token.isCancelled() || isCancelled(error))
        co_return;
    if (authError)
        self->log("refreshSession: preserved token after auth error=" + describe(error));
    else
        self->log("refreshSession: preserved token after transient error=" + describe(error));
    self->scheduleSessionRefreshRetry();
    // A user already shown as signed in stays so. From another state, such as restoringSession at
    // startup, the store goes to signedOut but still has the token, so the retry can sign in
    // later.
    if (self->m_state.isSignedIn())
        self->startSessionKeepalive();
    else
        self->setState(State::signedOut());
}

void AuthStore::scheduleSessionRefreshRetry()
{
    // The refresh that calls this may be one the old retry is waiting for. Stopping that retry
    // loses nothing, as it has no work after the wait, and its serial keeps it from clearing the
    // new task's slot.
    stop(&AuthStore::m_sessionRefreshRetryTask);
    fill(&AuthStore::m_sessionRefreshRetryTask, &AuthStore::sessionRefreshRetry);
}

QCoro::Task<> AuthStore::sessionRefreshRetry(QPointer<AuthStore> self, async::CancellationToken token)
{
    // Copied out so that the sleep does not reach through `self`, which may be gone before it
    // ends.
    async::Clock *clock = self->m_clock;
    auto sleeping = async::sleepForBootTime(kSessionRefreshRetryDelay, token, *clock);
    const auto outcome = co_await sleeping;
    // A sign-out during the delay removes the token, and the retry then ends without a request.
    if (outcome == async::SleepOutcome::Cancelled || !self || !self->sessionToken())
        co_return;
    auto refreshing = joinRefresh(self, {});
    co_await refreshing;
}

void AuthStore::startSessionKeepalive()
{
    // Restarting begins a new interval, so after a successful refresh the next check is a full
    // interval away.
    stop(&AuthStore::m_sessionKeepaliveTask);
    fill(&AuthStore::m_sessionKeepaliveTask, &AuthStore::sessionKeepalive);
    log("sessionKeepalive: started (interval=" + seconds(kSessionKeepaliveInterval) + ")");
}

QCoro::Task<> AuthStore::sessionKeepalive(QPointer<AuthStore> self, async::CancellationToken token)
{
    async::Clock *clock = self->m_clock;
    for (;;) {
        // Also catches a cancellation that came during the request below: that turn logs its
        // error, and the loop ends here before another sleep.
        if (token.isCancelled())
            co_return;
        auto sleeping = async::sleepForBootTime(kSessionKeepaliveInterval, token, *clock);
        co_await sleeping;
        // The sleep's outcome is not looked at, so the token has to show whether it ended early.
        if (token.isCancelled() || !self)
            co_return;
        const auto sessionToken = self->sessionToken();
        if (!sessionToken) {
            self->log("sessionKeepalive: no token, stopping");
            co_return;
        }
        AuthClient *client = self->m_options.client;
        auto validating = client->getSession(*sessionToken, token);
        const auto session = co_await validating;
        if (!self)
            co_return;
        // Success updates the state but not the cached user. A failure, invalidSession included,
        // is just logged and the loop goes on; clearing a rejected session is left to
        // performRefreshSession.
        if (session) {
            self->setState(State::signedIn(session->user));
            self->log("sessionKeepalive: refreshed OK");
        } else {
            self->log("sessionKeepalive: failed — " + describe(session.error()));
        }
    }
}

// ---- storage and state ------------------------------------------------------

std::optional<std::string> AuthStore::sessionToken() const
{
    // Read from the keychain on each call and not held in a member, so the retry and the
    // keep-alive notice a deleted token before their next request. An empty token counts as none.
    auto stored = m_options.keychain->get(kSessionTokenKey);
    if (!stored || stored->empty())
        return std::nullopt;
    return stored;
}

std::optional<AuthUser> AuthStore::cachedUserState() const
{
    const auto data = m_options.defaults->data(kCachedUserKey);
    if (!data)
        return std::nullopt;
    // A cache that cannot be parsed counts as no cache, so the constructor falls back to
    // restoringSession and waits for the server.
    const auto document = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return std::nullopt;
    auto user = authUserFromJson(document);
    if (!user)
        return std::nullopt;
    return std::move(*user);
}

void AuthStore::cacheUserState(const AuthUser &user)
{
    m_options.defaults->setData(kCachedUserKey, toJson(user).dump());
}

void AuthStore::removeCachedUser()
{
    m_options.defaults->remove(kCachedUserKey);
}

void AuthStore::setState(State state)
{
    // An equal state sends no signal, so a keep-alive that brings back the same user does not
    // disturb listeners. Otherwise m_state is replaced before the signal, and a slot that reads it
    // sees the new value.
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void AuthStore::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[AuthStore] " + line);
}

} // namespace quillo::auth
