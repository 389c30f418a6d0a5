#pragma once
// The owner of the user's sign-in: runs the browser sign-in against the
// authentication server, keeps the session token in the keychain (and only
// there) and the signed-in user as the data value "auth.cached_user.v1" of the
// user defaults, publishes one `state`, signs out, and keeps a stored session
// in line with the server: a refresh that validates it (concurrent callers
// share one request), a retry 15 s after a refresh failed for another reason
// than a rejected token, and a keep-alive every 24 h while signed in. Both
// waits count time the computer sleeps.
//
// Start-up: with a stored token and a cached user the state is signedIn at
// once and the keep-alive runs; with a token only it is restoringSession;
// either way a refresh validates the token. Without a token nothing happens.
//
// Only a refresh that the server answers with a rejection forgets a stored
// token; a failed sign-in forgets what it stored; sign-out forgets everything
// locally before it tells the server. Log lines ("[AuthStore] ...") carry
// names, counts and lengths, never the token, the cookie text, the OAuth
// state or the sign-in page's address.
//
// Main thread only. The collaborators are not owned and must outlive the
// store; work still running when the store goes away ends without effect.
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/TaskScope.h"
#include "quillo/auth/AuthBrowsing.h"
#include "quillo/auth/AuthClientError.h"
#include "quillo/auth/AuthStoreState.h"
#include "quillo/auth/ConfigSources.h"
#include "quillo/auth/SessionTokenExtraction.h"
#include "quillo/keychain/SecretStore.h"

namespace quillo::keychain {
class KeychainHelper;
}
namespace quillo::settings {
class UserDefaults;
}

namespace quillo::auth {

class AuthClient;

struct AuthStoreOptions {
    AuthClient *client = nullptr;
    AuthBrowsing *browser = nullptr;
    settings::UserDefaults *defaults = nullptr;
    const keychain::KeychainHelper *keychain = nullptr;
    async::Clock *clock = nullptr; // times the retry and keep-alive; the system clock when null
    ConfigSources sources = ConfigSources::process();
    AuthLogSink log;
};

class AuthStore : public QObject {
    Q_OBJECT
public:
    using State = AuthStoreState;

    static constexpr async::Duration kSessionKeepaliveInterval = std::chrono::hours(24);
    static constexpr async::Duration kSessionRefreshRetryDelay = std::chrono::seconds(15);
    static constexpr std::string_view kCachedUserKey = "auth.cached_user.v1";

    // Restores the session as described above.
    explicit AuthStore(AuthStoreOptions options, QObject *parent = nullptr);
    ~AuthStore() override;

    const State &state() const { return m_state; }

    // Starts a browser sign-in with the social provider ("google") and returns
    // at once. Cancels the sign-in, sign-out or start-up validation running;
    // the new sign-in begins once that one has ended.
    void signIn(std::string provider);
    // Signs out and returns at once; the local sign-out is done before the
    // server is told.
    void signOut();
    // Closes a pending browser sign-in as the user would; that sign-in then
    // ends signed out. Nothing when none is pending.
    void cancelSignIn();
    // Validates the stored token with the server and applies the answer; a
    // refresh already running is joined. Never fails: read state() afterwards.
    QCoro::Task<> refreshSession();

    // The keychain's session token; nothing when missing or empty.
    std::optional<std::string> sessionToken() const;

    bool hasSessionKeepalive() const { return m_sessionKeepaliveTask.filled(); }
    bool hasSessionRefreshRetry() const { return m_sessionRefreshRetryTask.filled(); }
    bool isRefreshingSession() const { return m_inflightSessionRefreshTask.filled(); }

Q_SIGNALS:
    // Only when the new state differs from the old.
    void stateChanged();

private:
    struct TaskSlot {
        async::ScopedTaskId id = 0;
        std::uint64_t serial = 0; // 0: empty
        async::OneShotEvent finished;
        bool filled() const { return serial != 0; }
    };
    using SlotMember = TaskSlot AuthStore::*;
    using SlotWork = std::function<QCoro::Task<>(QPointer<AuthStore> self, async::CancellationToken token)>;

    // Starts `work` in `slot`; the slot empties itself when the work ends
    // unless it holds a newer task by then. Returns the work's end.
    async::OneShotEvent fill(SlotMember slot, SlotWork work);
    static QCoro::Task<> runInSlot(QPointer<AuthStore> self, SlotMember slot, std::uint64_t serial,
                                   async::OneShotEvent finished, SlotWork work, async::CancellationToken token);
    // Cancels the slot's task and empties the slot.
    void stop(SlotMember slot);
    // Replaces the task in `inflightTask`, starting `work` once the one it
    // replaces has ended.
    void replaceInflightTask(SlotWork work);
    static QCoro::Task<> afterPrevious(QPointer<AuthStore> self, std::optional<async::OneShotEvent> previous,
                                       SlotWork work, async::CancellationToken token);

    static QCoro::Task<> signInImpl(QPointer<AuthStore> self, std::string provider, async::CancellationToken token);
    static QCoro::Task<> signOutImpl(QPointer<AuthStore> self, async::CancellationToken token);
    static QCoro::Task<> startupValidation(QPointer<AuthStore> self, async::CancellationToken token);
    // Joins or starts the refresh; `waitToken` ends only the waiting.
    static QCoro::Task<> joinRefresh(QPointer<AuthStore> self, async::CancellationToken waitToken);
    static QCoro::Task<> performRefreshSession(QPointer<AuthStore> self, async::CancellationToken token);
    static QCoro::Task<> sessionRefreshRetry(QPointer<AuthStore> self, async::CancellationToken token);
    static QCoro::Task<> sessionKeepalive(QPointer<AuthStore> self, async::CancellationToken token);

    void scheduleSessionRefreshRetry();
    void startSessionKeepalive();

    struct SignInFailure {
        std::string message;
        std::string domain;
        long code = 0;
        std::string detail;
    };
    // The message shown, and the domain, code and detail logged.
    static SignInFailure failureOf(AuthError error);
    static SignInFailure failureOf(const AuthClientError &error);
    // "Quillo could not save your session: " and the keyring's reason.
    static SignInFailure failureOf(keychain::KeychainError error);
    static SignInFailure failureOf(const AuthBrowserError &error);
    void userCancelledSignIn();
    void failSignIn(const SignInFailure &failure);

    void setState(State state);
    std::optional<AuthUser> cachedUserState() const;
    void cacheUserState(const AuthUser &user);
    void removeCachedUser();
    void log(const std::string &line) const;

    AuthStoreOptions m_options;
    async::Clock *m_clock;
    State m_state = State::signedOut();
    TaskSlot m_inflightTask;
    TaskSlot m_sessionKeepaliveTask;
    TaskSlot m_sessionRefreshRetryTask;
    TaskSlot m_inflightSessionRefreshTask;
    std::uint64_t m_nextSerial = 1;
    // Last: destroyed first, so no task outlives the slots it writes.
    async::TaskScope m_tasks;
};

} // namespace quillo::auth
