/*
 * Runs AuthStore with a real AuthClient against a fake server, with an in-memory keyring and
 * defaults, a manual clock and a browser that records pages instead of showing them. In a sign-in
 * the store asks the client for a page, the browser records it, the test follows its redirect and
 * delivers the callback, and the store saves the token before it fetches the user. Token and
 * cached user are read when the store is created, so a test arranges them before makeStore to
 * exercise start-up and after it to avoid that.
 */
#include "quillo/auth/AuthStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/keychain/SecretServiceStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/FakeAuthServer.h"

namespace quillo::auth {
namespace {

using namespace std::chrono_literals;
using testing::FakeAuthServer;
using testing::HttpResponse;
using State = AuthStore::State;

const std::string kTokenKey(keychain::kSessionTokenKey);
const std::string kCachedUserKey(AuthStore::kCachedUserKey);
// Differs from kServerUser in each field, so a test can tell whether a state came from the cache
// or from the server.
const AuthUser kCachedUser{"cached-1", "old@example.com", "Old Name"};
// The user that the fake server returns for a session it issued.
const AuthUser kServerUser{"user-1", "ada@example.com", "Ada"};

// Runs the event loop until `done` holds, for at most ten seconds.
bool waitUntil(const std::function<bool()> &done)
{
    // This deadline runs in real time; the manual clock of the fixture has no influence on it.
    QDeadlineTimer deadline(10000);
    // Processes events in slices of at most 10 ms, so the condition is asked again soon after
    // something has happened.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    // Asks once more, so a condition that came true in the last slice still counts.
    return done();
}

class AuthStoreTest : public ::testing::Test {
protected:
    ~AuthStoreTest() override
    {
        // The store holds plain pointers to other members, and its signal handler writes to
        // history, which is declared after it and would otherwise be destroyed first. Ending the
        // store here and draining lets cancelled work finish while those members still exist.
        store.reset();
        async::drainEvents();
    }

    // Shared by the client and, for its sources, by makeStore, so both read the same env map. The
    // lambda looks variables up at the time of the call, which lets a test change env after the
    // client has been built.
    AuthClientOptions clientOptions()
    {
        AuthClientOptions options;
        options.sources.env = [this](const std::string &name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional(found->second);
        };
        options.clock = &clock;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        return options;
    }

    // Creates the store from the current keychain, defaults and storeKeychain. The constructor
    // already restores a saved session, so whatever start-up should see has to be in place before.
    // A second call replaces the earlier store.
    void makeStore()
    {
        AuthStoreOptions options;
        options.client = &client;
        options.browser = &browser;
        options.defaults = defaults.get();
        options.keychain = storeKeychain;
        options.clock = &clock;
        options.sources = clientOptions().sources;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        store = std::make_unique<AuthStore>(std::move(options));
        // Connected after construction, so history does not contain the state the store starts in,
        // just the changes that follow.
        QObject::connect(store.get(), &AuthStore::stateChanged, [this] { history.push_back(store->state()); });
    }

    // A stored session as an earlier run left it.
    void storeSession(const std::string &token, std::optional<AuthUser> cached)
    {
        keychain.set(kTokenKey, token);
        // Without a cached user the store knows the token but nobody to show, and it starts as
        // restoringSession.
        if (cached)
            defaults->setData(kCachedUserKey, toJson(*cached).dump());
    }

    // Gives nullopt both when nothing is cached and when the cached JSON does not describe a user.
    std::optional<AuthUser> cachedUser() const
    {
        const auto data = defaults->data(kCachedUserKey);
        if (!data)
            return std::nullopt;
        auto user = authUserFromJson(nlohmann::json::parse(*data));
        return user ? std::optional(*user) : std::nullopt;
    }

    // Counts the requests to one endpoint since the fixture was created. The suffix follows the
    // base path, as in "/get-session".
    std::size_t requestsTo(const std::string &suffix) const
    {
        return static_cast<std::size_t>(
            std::count_if(server.requests().begin(), server.requests().end(),
                          [&](const auto &request) { return request.path == server.basePath() + suffix; }));
    }

    // What the user's browser does with the proxy page: follow it to the
    // callback address it redirects to.
    std::string callbackFromProxyPage(const QUrl &page)
    {
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return reply->rawHeader("Location").toStdString();
    }

    // Starts a sign-in and waits for its page to open.
    void startSignIn()
    {
        // Pages are counted relative to the start, because a test may sign in more than once with
        // the same recorder.
        const auto before = opened.size();
        store->signIn("google");
        // A failing ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return opened.size() == before + 1; }));
        // The store stays in this state until the browser delivers a callback or the sign-in is
        // cancelled.
        EXPECT_EQ(store->state(), State::signingIn());
    }

    void expectNoSecretLogged(const std::vector<std::string> &values) const
    {
        for (const auto &line : logs) {
            for (const auto &value : values) {
                // An empty text is found at position 0 of any line and would make the check fail
                // for no reason.
                if (!value.empty()) {
                    EXPECT_EQ(line.find(value), std::string::npos) << line;
                }
            }
            // Addresses count as secrets too, since the callback carries the session cookie and
            // the proxy address carries the state.
            EXPECT_EQ(line.find("quillo://"), std::string::npos) << line;
            EXPECT_EQ(line.find("authorizationURL"), std::string::npos) << line;
            EXPECT_EQ(line.find("accounts.example.com"), std::string::npos) << line;
            EXPECT_EQ(line.find("expo-authorization-proxy"), std::string::npos) << line;
        }
    }

    bool logged(const std::string &line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    // The order of these members matters: env takes its address from server, keychain wraps
    // secrets, and client is built from options that point to clock, env and logs.
    FakeAuthServer server;
    async::ManualClock clock;
    std::map<std::string, std::string> env{{"QUILLO_AUTH_BASE_URL", server.baseURL().toStdString()}};
    std::vector<std::string> logs;
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    const keychain::KeychainHelper *storeKeychain = &keychain; // the one the store is made with
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    AuthClient client{clientOptions()};
    std::vector<QUrl> opened;
    // Returning true tells the browser object that the page was opened, so it goes on to wait for
    // a callback.
    SystemAuthBrowser browser{{[this](const QUrl &url) {
                                   opened.push_back(url);
                                   return true;
                               },
                               {}}};
    QNetworkAccessManager network;
    std::unique_ptr<AuthStore> store;
    std::vector<State> history;
};

// ---- start-up ----------------------------------------------------------------

TEST_F(AuthStoreTest, StartUpWithoutATokenDoesNothing)
{
    // An item holding empty text must count as no token, just like a missing item.
    for (const bool emptyItem : {true, false}) {
        // Writes to the underlying secret store directly, under the service name, instead of going
        // through the helper.
        if (emptyItem)
            ASSERT_TRUE(secrets.write(std::string(keychain::kKeychainService), kTokenKey, ""));
        else
            keychain.deleteKey(kTokenKey);
        defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());
        makeStore();
        EXPECT_EQ(store->state(), State::signedOut());
        EXPECT_FALSE(store->isRefreshingSession());
        EXPECT_FALSE(store->hasSessionKeepalive());
        EXPECT_EQ(cachedUser(), kCachedUser); // left alone
    }
    // Gives a request that was merely queued the chance to go out before the check that there was
    // none.
    async::drainEvents();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthStoreTest, StartUpWithACachedUserIsSignedInBeforeAnyRequest)
{
    storeSession(server.createSession(), kCachedUser);
    makeStore();
    EXPECT_EQ(store->state(), State::signedIn(kCachedUser));
    EXPECT_TRUE(store->hasSessionKeepalive());
    // The refresh is marked as running as soon as the constructor returns, although its request
    // has not reached the server yet. The cached user is therefore visible without waiting for the
    // network.
    EXPECT_TRUE(store->isRefreshingSession());
    EXPECT_TRUE(server.requests().empty());
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    // The refresh replaces the cached user as well as the state, so the next start shows the newer
    // one.
    EXPECT_EQ(cachedUser(), kServerUser);
}

TEST_F(AuthStoreTest, StartUpWithAnUnreadableCachedUserIsRestoring)
{
    // The first text is not JSON; the second is JSON but lacks the id. Both are treated as if
    // nobody were cached, and the token is still tried.
    for (const std::string cached : {"{not json", R"({"email":"a@b.c"})"}) {
        keychain.set(kTokenKey, "tok");
        defaults->setData(kCachedUserKey, cached);
        makeStore();
        EXPECT_EQ(store->state(), State::restoringSession()) << cached;
        // The keep-alive starts once a user is signed in, not merely because a token exists.
        EXPECT_FALSE(store->hasSessionKeepalive());
        // Ends the running refresh before the next round changes the keychain and the cache.
        store.reset();
        async::drainEvents();
    }
}

// ---- sign-in -----------------------------------------------------------------

TEST_F(AuthStoreTest, SignInStoresTheTokenAndTheUser)
{
    makeStore();
    startSignIn();
    EXPECT_EQ(opened[0].path().toStdString(), server.proxyPath());
    // True means that a sign-in was waiting and took the callback; it says nothing yet about the
    // outcome.
    EXPECT_TRUE(browser.deliverCallback(callbackFromProxyPage(opened[0])));
    ASSERT_TRUE(waitUntil([&] { return store->state().isSignedIn(); }));

    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    const auto token = keychain.get(kTokenKey);
    ASSERT_TRUE(token);
    // The saved text has to be a token the server recognises, not just some value cut out of the
    // callback.
    EXPECT_TRUE(server.isLive(*token));
    EXPECT_EQ(cachedUser(), kServerUser);
    EXPECT_TRUE(store->hasSessionKeepalive());
    EXPECT_TRUE(logged("[AuthStore] signIn: success, userEmailPresent=true"));
    // The length is enough to see that a token was extracted without writing the token itself to
    // the log.
    EXPECT_TRUE(logged("[AuthStore] signIn: extracted session token length=" + std::to_string(token->size())));
    expectNoSecretLogged({*token, server.oauthStateValue});
    // The token lives in the keychain only.
    for (const auto &key : defaults->keys())
        EXPECT_EQ(defaults->data(key).value_or(defaults->string(key).value_or("")).find(*token), std::string::npos);
}

// A keyring that refuses every write.
struct RefusingSecretStore final : keychain::SecretStore {
    keychain::KeychainError error;
    explicit RefusingSecretStore(keychain::KeychainError e) : error(e) {}
    // Reading succeeds with no item, so the store starts signed out and the failure shows up at
    // the moment of saving.
    Result<std::optional<std::string>, keychain::KeychainError> read(const std::string &, const std::string &) override
    {
        return std::optional<std::string>();
    }
    Result<void, keychain::KeychainError> write(const std::string &, const std::string &, const std::string &) override
    {
        return tl::unexpected(error);
    }
    Result<void, keychain::KeychainError> remove(const std::string &, const std::string &) override { return {}; }
    Result<std::vector<std::string>, keychain::KeychainError> accounts(const std::string &) override
    {
        return std::vector<std::string>();
    }
};

TEST_F(AuthStoreTest, SignInFailsWithTheKeyringsReasonWhenTheSessionCannotBeSaved)
{
    const std::vector<std::pair<keychain::KeychainError, std::string>> cases = {
        {keychain::KeychainError::serviceUnavailable, "Quillo could not save your session: no keyring is available."},
        {keychain::KeychainError::locked, "Quillo could not save your session: the keyring is locked."},
        {keychain::KeychainError::accessDenied, "Quillo could not save your session: access to the keyring was refused."},
    };
    for (const auto &[error, message] : cases) {
        RefusingSecretStore refusing(error);
        keychain::KeychainHelper refusingKeychain(refusing);
        // The helper lives for one round of the loop, so the store that points to it is reset
        // before the round ends.
        storeKeychain = &refusingKeychain;
        makeStore();
        startSignIn();
        // The recorded pages add up over the rounds, so the current one is the last.
        EXPECT_TRUE(browser.deliverCallback(callbackFromProxyPage(opened.back())));
        ASSERT_TRUE(waitUntil([&] { return store->state() != State::signingIn(); }));
        // The three keyring errors each lead to their own sentence, because what the user can do
        // about them differs.
        EXPECT_EQ(store->state(), State::failed(message));
        EXPECT_FALSE(store->hasSessionKeepalive());
        EXPECT_EQ(cachedUser(), std::nullopt);
        store.reset();
        async::drainEvents();
    }
    EXPECT_EQ(requestsTo("/get-session"), 0u) << "nothing is fetched for a session that is not kept";
}

TEST_F(AuthStoreTest, SignInOnADesktopBusWithoutASecretServiceFails)
{
    // Reads the real process environment, not the env map of the fixture. Without the variable the
    // test is skipped, so it does not touch the keyring of whoever runs it.
    if (!std::getenv("QUILLO_TEST_BUS_WITHOUT_SECRET_SERVICE"))
        GTEST_SKIP() << "runs on a private session bus without a Secret Service (its own CTest entry)";
    keychain::SecretServiceStore secretService;
    keychain::KeychainHelper desktopKeychain(secretService);
    storeKeychain = &desktopKeychain;
    makeStore();
    startSignIn();
    // The sign-in itself goes through; it is the saving of the token that has no service to talk
    // to.
    EXPECT_TRUE(browser.deliverCallback(callbackFromProxyPage(opened.back())));
    ASSERT_TRUE(waitUntil([&] { return store->state() != State::signingIn(); }));
    EXPECT_EQ(store->state(), State::failed("Quillo could not save your session: no keyring is available."));
    EXPECT_FALSE(store->state().isSignedIn());
    EXPECT_EQ(cachedUser(), std::nullopt);
}

TEST_F(AuthStoreTest, UserClosingThePageSignsOutAndKeepsTheToken)
{
    makeStore();
    // Placed after makeStore so that start-up finds no token and begins no refresh. The two
    // entries are there to show whether the cancelled sign-in removes them.
    keychain.set(kTokenKey, "earlier-token");
    defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());
    startSignIn();
    // Closing the page is a decision of the user and not a failure, so the state returns to
    // signedOut without a message.
    browser.cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return store->state() == State::signedOut(); }));
    EXPECT_EQ(keychain.get(kTokenKey), "earlier-token");
    EXPECT_EQ(cachedUser(), kCachedUser);
    EXPECT_TRUE(logged("[AuthStore] signIn: user cancelled"));
}

struct FailedSignIn {
    const char *name;
    // Prepares the server before the sign-in starts; rows that fail because of the callback leave
    // it as it is.
    std::function<void(FakeAuthServer &)> arrange;
    // The callback handed to the browser; empty: the proxy page's own.
    std::function<std::string(const std::string &pageCallback)> callback;
    std::string message;
};

// GoogleTest calls this to print the parameter; without it the row would be shown as raw bytes.
void PrintTo(const FailedSignIn &row, std::ostream *out) { *out << row.name; }

class AuthStoreFailedSignInTest : public AuthStoreTest, public ::testing::WithParamInterface<FailedSignIn> {};

// Nothing of the failed attempt is kept, nor the session from before.
TEST_P(AuthStoreFailedSignInTest, FailsAndKeepsNothing)
{
    makeStore();
    keychain.set(kTokenKey, "earlier-token");
    defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());
    GetParam().arrange(server);
    startSignIn();
    // The row receives the genuine callback of the proxy page and may pass it on, alter it or
    // replace it.
    EXPECT_TRUE(browser.deliverCallback(GetParam().callback(callbackFromProxyPage(opened[0]))));
    ASSERT_TRUE(waitUntil([&] { return store->state().kind() == State::Case::failed; }));
    EXPECT_EQ(store->state(), State::failed(GetParam().message));
    // A closed page keeps the earlier token, whereas a sign-in that fails after its callback
    // removes it together with the cached user.
    EXPECT_EQ(keychain.get(kTokenKey), std::nullopt);
    EXPECT_EQ(cachedUser(), std::nullopt);
    EXPECT_FALSE(store->hasSessionKeepalive());
    EXPECT_TRUE(logged("[AuthStore] signIn: failed detail=" + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AuthStoreFailedSignInTest,
    ::testing::Values(
        FailedSignIn{"scheme_in_other_case", [](FakeAuthServer &) {},
                     [](const std::string &page) { return "QUILLO" + page.substr(6); }, "Invalid callback URL."},
        FailedSignIn{"no_cookie", [](FakeAuthServer &) {},
                     [](const std::string &) { return std::string("quillo://auth/callback?state=1"); },
                     "No cookie found in callback."},
        FailedSignIn{"no_session_cookie", [](FakeAuthServer &) {},
                     [](const std::string &) {
                         return std::string("quillo://auth/callback?cookie=better-auth.oauth_state%3Dx");
                     },
                     "Session token missing."},
        FailedSignIn{"token_rejected",
                     [](FakeAuthServer &fake) {
                         fake.overrides["/get-session"] = HttpResponse::json(401, R"({"error":"no"})");
                     },
                     [](const std::string &page) { return page; }, "Session is invalid or expired."}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(AuthStoreTest, SignInWithoutAServerFailsAndTouchesNothing)
{
    // Client and store look variables up in this map when they need them, so clearing it now
    // leaves both without an address.
    env.clear();
    makeStore();
    keychain.set(kTokenKey, "earlier-token");
    defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());
    store->signIn("google");
    ASSERT_TRUE(waitUntil([&] { return store->state().kind() == State::Case::failed; }));
    EXPECT_EQ(store->state(), State::failed("Auth is not configured."));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(server.requests().empty());
    // The attempt ends before a page is opened, and an earlier session survives it, unlike a
    // failure after the callback.
    EXPECT_EQ(keychain.get(kTokenKey), "earlier-token");
    EXPECT_EQ(cachedUser(), kCachedUser);
}

TEST_F(AuthStoreTest, SecondSignInClosesTheFirstPageAndItsOutcomeLandsFirst)
{
    makeStore();
    startSignIn();
    // Taken as a copy, because opened grows with the second sign-in and may move its elements.
    const auto firstPage = opened[0];
    startSignIn();
    EXPECT_TRUE(browser.hasPendingSignIn());
    // The first sign-in ended as a closed page before the second one began.
    ASSERT_GE(history.size(), 3u);
    // The expected tail is signingIn, signedOut, signingIn: the first attempt is brought to its
    // end before the second one shows, so its late outcome cannot overwrite the new state.
    EXPECT_EQ(history[history.size() - 2], State::signedOut());
    EXPECT_EQ(history.back(), State::signingIn());

    EXPECT_TRUE(browser.deliverCallback(callbackFromProxyPage(opened[1])));
    ASSERT_TRUE(waitUntil([&] { return store->state().isSignedIn(); }));
    // The sign-in is complete and nothing is waiting, so a late callback from the first page is
    // turned away and the state stays as it is.
    EXPECT_FALSE(browser.deliverCallback(callbackFromProxyPage(firstPage)));
    async::drainEvents();
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    EXPECT_EQ(requestsTo("/sign-in/social"), 2u);
}

TEST_F(AuthStoreTest, StateChangesAreNotifiedOnlyWhenTheyDiffer)
{
    makeStore();
    store->signIn("google");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    browser.cancelSignIn();
    ASSERT_TRUE(waitUntil([&] { return store->state() == State::signedOut(); }));
    store->signOut(); // signedOut again: no notification
    async::drainEvents();
    // The store was already signed out when it was created, and that initial state is not part of
    // the list either.
    EXPECT_EQ(history, (std::vector<State>{State::signingIn(), State::signedOut()}));
}

// ---- sign-out ----------------------------------------------------------------

TEST_F(AuthStoreTest, SignOutIsLocalFirstAndTellsTheServer)
{
    const auto token = server.createSession();
    storeSession(token, kCachedUser);
    makeStore();
    // Lets the start-up refresh finish first, so that the sign-out meets a settled session; a
    // sign-out during a refresh has its own test.
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // The server rejects the sign-out. Local data must be gone regardless, and the failure must
    // not bring the session back or show as an error.
    server.overrides["/sign-out"] = HttpResponse::json(500, "{}");
    store->signOut();
    async::drainEvents();
    EXPECT_EQ(store->state(), State::signedOut());
    EXPECT_EQ(keychain.get(kTokenKey), std::nullopt);
    EXPECT_EQ(cachedUser(), std::nullopt);
    EXPECT_FALSE(store->hasSessionKeepalive());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/sign-out") == 1; }));
    // Leaves room for the 500 reply to be handled before the state is checked again.
    async::drainEvents();
    EXPECT_EQ(store->state(), State::signedOut());
}

TEST_F(AuthStoreTest, SignOutWithoutATokenMakesNoRequest)
{
    makeStore();
    store->signOut();
    async::drainEvents();
    EXPECT_EQ(store->state(), State::signedOut());
    // There is no session to end on the server when no token is stored.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthStoreTest, SignOutDuringARefreshCancelsItAndNothingIsWrittenBack)
{
    storeSession(server.createSession(), kCachedUser);
    auto stalled = HttpResponse::json(200, R"({"user":{"id":"late"}})");
    // Keeps the refresh open so that the sign-out falls between its request and its reply.
    stalled.stallAfterBytes = 0;
    server.overrides["/get-session"] = stalled;
    makeStore();
    ASSERT_TRUE(server.http().waitForRequests(1));
    store->signOut();
    ASSERT_TRUE(waitUntil([&] { return store->state() == State::signedOut() && !store->isRefreshingSession(); }));
    // The reply with the user "late" is let go after the sign-out. Were the refresh still active,
    // it would write that user into the state and the cache.
    server.http().releaseStalled();
    async::drainEvents();
    EXPECT_EQ(store->state(), State::signedOut());
    EXPECT_EQ(cachedUser(), std::nullopt);
    EXPECT_EQ(keychain.get(kTokenKey), std::nullopt);
    // A cancelled refresh is not a failed one, so it must not arrange another attempt.
    EXPECT_FALSE(store->hasSessionRefreshRetry());
    EXPECT_FALSE(store->hasSessionKeepalive());
}

// ---- refresh -----------------------------------------------------------------

struct RefreshOutcome {
    const char *name;
    bool cachedUser;                       // signedIn from the cache, else restoringSession
    std::optional<HttpResponse> answer;    // nothing: the server cannot be reached
    std::optional<State> after;            // nothing: signedIn with the cached user
    // Whether the token is still in the keychain afterwards; a rejection by the server removes it,
    // other failures do not.
    bool tokenKept;
    std::optional<AuthUser> cachedAfter;
    // Whether another refresh is scheduled afterwards.
    bool retry;
    bool keepalive;
    // Beginning of a line that must have been logged; with empty text nothing is checked.
    std::string logLine;
};

void PrintTo(const RefreshOutcome &row, std::ostream *out) { *out << row.name; }

class AuthStoreRefreshTest : public AuthStoreTest, public ::testing::WithParamInterface<RefreshOutcome> {};

TEST_P(AuthStoreRefreshTest, AppliesTheOutcome)
{
    const auto &row = GetParam();
    const auto token = server.createSession();
    // There are three ways to set up the answer. Without one the address points to a port with no
    // listener; a reply with a body overrides the endpoint; a reply with an empty body, as in the
    // valid rows, serves as a marker that the server should answer by itself for the real token.
    if (!row.answer)
        env["QUILLO_AUTH_BASE_URL"] = "http://127.0.0.1:1"; // nothing listens there
    else if (!row.answer->body.isEmpty())
        server.overrides["/get-session"] = *row.answer;
    storeSession(token, row.cachedUser ? std::optional(kCachedUser) : std::nullopt);
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // Rows without an expected state mean that the cached user stays signed in.
    EXPECT_EQ(store->state(), row.after.value_or(State::signedIn(kCachedUser)));
    EXPECT_EQ(keychain.get(kTokenKey).has_value(), row.tokenKept);
    EXPECT_EQ(cachedUser(), row.cachedAfter);
    EXPECT_EQ(store->hasSessionRefreshRetry(), row.retry);
    EXPECT_EQ(store->hasSessionKeepalive(), row.keepalive);
    if (!row.logLine.empty()) {
        // rfind with position 0 matches at the very start, which makes this a prefix test; the
        // error detail that follows is left open.
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                                [&](const auto &line) { return line.rfind(row.logLine, 0) == 0; }))
            << row.logLine;
    }
}

// Only the 401 ends the session and deletes the token. A server error, an unreachable server and
// an unreadable body keep the token and schedule a retry. What the user sees then depends on the
// cache: with a cached user the store stays signedIn and the keep-alive runs, without one it shows
// signedOut although the token is kept.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AuthStoreRefreshTest,
    ::testing::Values(
        RefreshOutcome{"cached_valid", true, HttpResponse::json(200, {}), State::signedIn(kServerUser), true,
                       kServerUser, false, true, ""},
        RefreshOutcome{"restoring_valid", false, HttpResponse::json(200, {}), State::signedIn(kServerUser), true,
                       kServerUser, false, true, ""},
        RefreshOutcome{"cached_rejected", true, HttpResponse::json(401, "{}"), State::signedOut(), false,
                       std::nullopt, false, false, ""},
        RefreshOutcome{"cached_server_error", true, HttpResponse::json(500, "{}"), std::nullopt, true, kCachedUser,
                       true, true, "[AuthStore] refreshSession: preserved token after auth error="},
        RefreshOutcome{"cached_offline", true, std::nullopt, std::nullopt, true, kCachedUser, true, true,
                       "[AuthStore] refreshSession: preserved token after transient error="},
        RefreshOutcome{"restoring_offline", false, std::nullopt, State::signedOut(), true, std::nullopt, true, false,
                       "[AuthStore] refreshSession: preserved token after transient error="},
        RefreshOutcome{"restoring_unreadable_reply", false, HttpResponse::json(200, "<html>"), State::signedOut(),
                       true, std::nullopt, true, false,
                       "[AuthStore] refreshSession: preserved token after transient error="}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(AuthStoreTest, RefreshWithoutATokenSignsOutAndForgetsTheUser)
{
    makeStore();
    // Added after start-up, which would have left it alone; an explicit refresh without a token
    // clears it.
    defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());
    auto refreshing = store->refreshSession();
    async::runToCompletion(std::move(refreshing));
    EXPECT_EQ(store->state(), State::signedOut());
    EXPECT_EQ(cachedUser(), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthStoreTest, ConcurrentRefreshesShareOneRequest)
{
    storeSession(server.createSession(), kCachedUser);
    makeStore();
    // The refresh from start-up is already under way, so both calls join it, and three interested
    // parties cause one request.
    auto first = store->refreshSession();
    auto second = store->refreshSession();
    ASSERT_TRUE(waitUntil([&] { return first.isReady() && second.isReady(); }));
    EXPECT_EQ(requestsTo("/get-session"), 1u);
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    EXPECT_FALSE(store->isRefreshingSession());
}

TEST_F(AuthStoreTest, OfflineRetriesEvery15SecondsUntilTheServerAnswers)
{
    storeSession(server.createSession(), std::nullopt);
    server.overrides["/get-session"] = HttpResponse::json(503, "{}");
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // There is no cached user to show, so the state is signedOut while the retries go on in the
    // background.
    EXPECT_EQ(store->state(), State::signedOut());
    // Counting starts at 2 because the refresh at start-up was the first request.
    for (std::size_t attempt = 2; attempt <= 4; ++attempt) {
        // 14 seconds must not be enough and one more completes the 15. Each failed attempt
        // schedules the next, so the same two steps work in every round.
        clock.advance(14s);
        EXPECT_FALSE(store->isRefreshingSession()) << "retried early";
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return requestsTo("/get-session") == attempt && !store->isRefreshingSession(); }));
        EXPECT_TRUE(store->hasSessionRefreshRetry());
    }
    // From here on the server answers by itself and recognises the token it issued at the
    // beginning.
    server.overrides.erase("/get-session");
    clock.advance(15s);
    ASSERT_TRUE(waitUntil([&] { return store->state().isSignedIn(); }));
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    EXPECT_FALSE(store->hasSessionRefreshRetry());
    EXPECT_TRUE(keychain.get(kTokenKey).has_value());
}

TEST_F(AuthStoreTest, AFailureWhileARetryWaitsPostponesIt)
{
    storeSession(server.createSession(), kCachedUser);
    server.overrides["/get-session"] = HttpResponse::json(503, "{}");
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // The first retry is due at 15 seconds. The failure at 10 moves it to 25, so nothing may
    // happen at 10 + 14 = 24.
    clock.advance(10s);
    auto refreshing = store->refreshSession(); // fails too: the retry starts over
    ASSERT_TRUE(waitUntil([&] { return refreshing.isReady(); }));
    EXPECT_EQ(requestsTo("/get-session"), 2u);
    clock.advance(14s);
    EXPECT_FALSE(store->isRefreshingSession());
    clock.advance(1s);
    // The third request is the postponed retry, after the start-up refresh and the explicit one.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/get-session") == 3; }));
}

TEST_F(AuthStoreTest, SignOutStopsTheRetry)
{
    storeSession(server.createSession(), kCachedUser);
    server.overrides["/get-session"] = HttpResponse::json(503, "{}");
    makeStore();
    // Both conditions are needed: the first attempt must be over and its retry already waiting
    // when the sign-out comes.
    ASSERT_TRUE(waitUntil([&] { return store->hasSessionRefreshRetry() && !store->isRefreshingSession(); }));
    store->signOut();
    ASSERT_TRUE(waitUntil([&] { return !store->hasSessionRefreshRetry(); }));
    // Four times the retry interval, so a retry that was still alive would have shown up as a
    // second request.
    clock.advance(60s);
    async::drainEvents();
    EXPECT_EQ(requestsTo("/get-session"), 1u);
}

// ---- keep-alive --------------------------------------------------------------

TEST_F(AuthStoreTest, KeepaliveRunsAfter24HoursCountingSleep)
{
    storeSession(server.createSession(), kCachedUser);
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    ASSERT_EQ(requestsTo("/get-session"), 1u);
    EXPECT_TRUE(logged("[AuthStore] sessionKeepalive: started (interval=86400s)"));
    // A keep-alive shows the server's user but does not rewrite the cache.
    defaults->setData(kCachedUserKey, toJson(kCachedUser).dump());

    // 2 h awake, 21 h asleep and 59 min awake make 23 h 59 min, one minute short of the 86400
    // seconds. The last minute completes the day and brings the second request.
    clock.advance(2h);
    clock.suspendFor(21h); // asleep: counts toward the day
    clock.advance(59min);
    async::drainEvents();
    EXPECT_EQ(requestsTo("/get-session"), 1u);
    clock.advance(1min);
    ASSERT_TRUE(waitUntil([&] { return logged("[AuthStore] sessionKeepalive: refreshed OK"); }));
    EXPECT_EQ(requestsTo("/get-session"), 2u);
    EXPECT_EQ(cachedUser(), kCachedUser);
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
}

TEST_F(AuthStoreTest, KeepaliveRejectionChangesNothing)
{
    const auto token = server.createSession();
    storeSession(token, kCachedUser);
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // The same 401 that signs the user out in a refresh is merely logged by the keep-alive.
    server.overrides["/get-session"] = HttpResponse::json(401, "{}");
    clock.advance(24h);
    ASSERT_TRUE(waitUntil([&] {
        // The text after the dash depends on the error, so the line is recognised by its
        // beginning.
        return std::any_of(logs.begin(), logs.end(),
                           [](const auto &line) { return line.rfind("[AuthStore] sessionKeepalive: failed — ", 0) == 0; });
    }));
    EXPECT_EQ(store->state(), State::signedIn(kServerUser));
    EXPECT_EQ(keychain.get(kTokenKey), token);
    // The keep-alive goes on after a failure, so the next interval gets another chance.
    EXPECT_TRUE(store->hasSessionKeepalive());
}

TEST_F(AuthStoreTest, KeepaliveEndsWhenTheTokenIsGone)
{
    storeSession(server.createSession(), kCachedUser);
    makeStore();
    ASSERT_TRUE(waitUntil([&] { return !store->isRefreshingSession(); }));
    // Removed behind the back of the store, which notices it when the keep-alive next looks for
    // the token.
    keychain.deleteKey(kTokenKey);
    clock.advance(24h);
    ASSERT_TRUE(waitUntil([&] { return !store->hasSessionKeepalive(); }));
    EXPECT_TRUE(logged("[AuthStore] sessionKeepalive: no token, stopping"));
    // The one request is the refresh at start-up; the keep-alive stops before sending its own.
    EXPECT_EQ(requestsTo("/get-session"), 1u);
}

} // namespace
} // namespace quillo::auth
