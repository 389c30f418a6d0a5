/*
 * Runs a sign-in in the system browser as a coroutine that opens the page and waits for one
 * outcome: the callback URL, a cancellation or a timeout. The pending Session is shared between
 * the browser object and the waiting coroutine, and whichever event resumes its continuation first
 * decides the result. The application passes incoming URLs to deliverCallback. These calls belong
 * on the main thread.
 */
#include "quillo/auth/SystemAuthBrowser.h"

#include <QProcess>

#include "quillo/async/MainThread.h"
#include "quillo/auth/SessionTokenExtraction.h"
#include "quillo/bridge/Ascii.h"

namespace quillo::auth {
SystemAuthBrowser::SystemAuthBrowser() : SystemAuthBrowser(SystemAuthBrowserOptions{}) {}

SystemAuthBrowser::SystemAuthBrowser(SystemAuthBrowserOptions options) : m_options(std::move(options))
{
    if (!m_options.launch)
        m_options.launch = &SystemAuthBrowser::openWithXdgOpen;
}

SystemAuthBrowser::~SystemAuthBrowser()
{
    // Ends a pending wait, which would otherwise stay suspended with nobody left to deliver its
    // callback.
    if (m_activeSession)
        m_activeSession->resumer.resume(userCancelled());
}

bool SystemAuthBrowser::openWithXdgOpen(const QUrl &url)
{
    // The URL is a single argument and no shell is involved, so its '&' needs no quoting. True
    // means that xdg-open started, not that a page appeared.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

SystemAuthBrowser::Outcome SystemAuthBrowser::timedOut()
{
    return fail(AuthBrowserError(WebAuthenticationError{WebAuthenticationError::Code::timedOut, kTimedOutText}));
}

SystemAuthBrowser::Outcome SystemAuthBrowser::userCancelled()
{
    return fail(AuthBrowserError(
        WebAuthenticationError{WebAuthenticationError::Code::canceledLogin, "The sign-in page was closed."}));
}

// The parameters are taken by value because the coroutine outlives the caller's expression while
// it is suspended.
QCoro::Task<Result<std::string, AuthBrowserError>> SystemAuthBrowser::authenticate(QUrl url, std::string callbackScheme,
                                                                                   async::CancellationToken cancel)
{
    async::assertMainThread();
    // One sign-in at a time: the one pending ends as closed by the user.
    if (m_activeSession) {
        m_activeSession->resumer.resume(userCancelled());
        m_activeSession.reset();
    }
    auto session = std::make_shared<Session>(Session{std::move(callbackScheme), {}});
    const OneShotContinuation<Outcome> resumer = session->resumer;
    // The caller giving up closes the page; the waiter still resumes once.
    const auto registration = cancel.onCancel([resumer] { resumer.resume(userCancelled()); });
    if (resumer.isResumed()) // cancelled before it began: no page is opened
        co_return userCancelled();
    m_activeSession = session;
    if (!m_options.launch(url)) {
        log("[AuthBrowser] xdg-open start() returned false");
        m_activeSession.reset();
        // The wait below is still reached, but finds the outcome already set. No timer is started
        // in that case.
        resumer.resume(fail(AuthBrowserError(AuthError::cancelled)));
    }

    // A callback that never comes (the page left open, the handler missing)
    // ends the sign-in after the time limit.
    async::Clock *clock = m_options.clock ? m_options.clock : &async::SystemClock::shared();
    // The handler captures copies of the resumer and the sink instead of this, so it does not
    // depend on the browser object. It logs only when resume reports that the timeout took effect.
    const async::TimerId limit = resumer.isResumed()
                                     ? async::kNoTimer
                                     : clock->schedule(m_options.timeLimit, [resumer, log = m_options.log] {
                                           if (resumer.resume(timedOut()) && log)
                                               log("[AuthBrowser] sign-in timed out waiting for the callback");
                                       });
    // The browser may be destroyed during the wait, so after it members are reached only through
    // this pointer. The local session keeps its Session alive, so the comparison below cannot
    // match a new one at a reused address.
    const std::weak_ptr<SystemAuthBrowser *> alive = m_self;
    const async::OneShotEvent resumed = resumer.resumed();
    co_await resumed.wait();
    clock->cancel(limit);
    // Only this sign-in's own session is cleared: a newer one may have taken its place.
    if (const auto self = alive.lock(); self && (*self)->m_activeSession == session)
        (*self)->m_activeSession.reset();
    auto outcome = resumer.take();
    if (!outcome)
        co_return fail(AuthBrowserError(AuthError::cancelled));
    co_return std::move(*outcome);
}

bool SystemAuthBrowser::deliverCallback(const std::string &callbackURL)
{
    async::assertMainThread();
    if (!m_activeSession)
        return false;
    const auto scheme = schemeOfURLText(callbackURL);
    // Scheme letters are compared without regard to case. Another scheme returns false and leaves
    // the sign-in pending.
    if (!scheme || ascii::lowered(*scheme) != ascii::lowered(m_activeSession->callbackScheme))
        return false;
    // Moved out before resuming, so code that runs on resume no longer finds this sign-in active,
    // and a second callback is refused.
    auto session = std::move(m_activeSession);
    return session->resumer.resume(Outcome(callbackURL));
}

void SystemAuthBrowser::cancelSignIn()
{
    async::assertMainThread();
    if (auto session = std::move(m_activeSession))
        session->resumer.resume(userCancelled());
}

void SystemAuthBrowser::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log(line);
}

} // namespace quillo::auth
