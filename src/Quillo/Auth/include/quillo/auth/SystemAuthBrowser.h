#pragma once
// The desktop's browser as the sign-in page. authenticate() opens the page
// with xdg-open (an argument vector, never a shell) and waits for the page's
// callback, which the desktop hands to a new `quillo` (the x-scheme-handler
// entry) and that one passes to the running copy, which calls
// deliverCallback(). At most one sign-in is pending: a new authenticate()
// closes the pending one, and a callback ends the pending sign-in; one that
// arrives while none is pending, or of another scheme, is dropped. A sign-in
// whose callback has not come within the time limit (10 minutes) ends as
// timedOut with kTimedOutText, rather than waiting for ever. The first result
// wins. Neither the page's address nor the callback is ever logged. Main
// thread only; the clock must outlive every pending sign-in.
#include <functional>
#include <memory>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/auth/AuthBrowsing.h"
#include "quillo/auth/OneShotContinuation.h"

namespace quillo::auth {

struct SystemAuthBrowserOptions {
    // Opens the page; false when it could not be started. xdg-open when empty.
    std::function<bool(const QUrl &url)> launch;
    std::function<void(const std::string &line)> log;
    async::Clock *clock = nullptr; // the system clock when null
    async::Duration timeLimit = std::chrono::minutes(10);
};

class SystemAuthBrowser final : public AuthBrowsing {
public:
    SystemAuthBrowser();
    explicit SystemAuthBrowser(SystemAuthBrowserOptions options);
    ~SystemAuthBrowser() override;
    SystemAuthBrowser(const SystemAuthBrowser &) = delete;
    SystemAuthBrowser &operator=(const SystemAuthBrowser &) = delete;

    QCoro::Task<Result<std::string, AuthBrowserError>> authenticate(QUrl url, std::string callbackScheme,
                                                                    async::CancellationToken cancel) override;

    // A callback from the outside. Taken (true) only while a sign-in is
    // pending and its scheme matches in any letter case; it ends that sign-in.
    bool deliverCallback(const std::string &callbackURL);
    // The user gave up on the page: the pending sign-in ends as cancelled.
    void cancelSignIn() override;
    bool hasPendingSignIn() const { return m_activeSession != nullptr; }

    // The page opener of the desktop: xdg-open with the address as its one argument.
    static bool openWithXdgOpen(const QUrl &url);

    using Outcome = Result<std::string, AuthBrowserError>;
    struct Session {
        std::string callbackScheme;
        OneShotContinuation<Outcome> resumer;
    };

    static constexpr const char *kTimedOutText =
        "The sign-in was not finished in the browser within 10 minutes. Please sign in again.";

private:
    static Outcome userCancelled();
    static Outcome timedOut();
    void log(const std::string &line) const;

    SystemAuthBrowserOptions m_options;
    std::shared_ptr<Session> m_activeSession;
    // Lets a sign-in that resumes after the browser is gone leave it alone.
    std::shared_ptr<SystemAuthBrowser *> m_self = std::make_shared<SystemAuthBrowser *>(this);
};

} // namespace quillo::auth
