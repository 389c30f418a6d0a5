/*
 * Drives AuthClient through HTTP exchanges with a fake server and checks what a call returns, what
 * request the server recorded and which lines were logged. The fixture owns the server, a manual
 * clock, a map that stands in for the environment and the collected log; the client reaches the
 * last three through a pointer and lambdas, so they have to outlive it. A test typically shapes
 * the server's reply first, then blocks on the client's coroutine with run, and then looks at the
 * result and at what arrived. Replies are overridden by endpoint path below the base path, so
 * "/get-session" stands for "/api/auth/get-session".
 */
#include "quillo/auth/AuthClient.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/testing/FakeAuthServer.h"

namespace quillo::auth {
namespace {

using testing::FakeAuthServer;
using testing::HttpResponse;

// Blocks until the coroutine has finished and hands back its result. The task is consumed, so a
// test that holds a pending one has to move it in.
template <class T>
T run(QCoro::Task<T> task)
{
    return async::runToCompletion(std::move(task));
}

class AuthClientTest : public ::testing::Test {
protected:
    // Replaces the whole env map, leaving baseURL as its one variable or none at all, and builds a
    // client that looks settings up there. Lookups read the map as it is at that moment, so making
    // a second client also changes what the first one would find.
    AuthClient makeClient(std::optional<std::string> baseURL)
    {
        env.clear();
        if (baseURL)
            env["QUILLO_AUTH_BASE_URL"] = *baseURL;
        AuthClientOptions options;
        options.sources.env = [this](const std::string &name) -> std::optional<std::string> {
            const auto found = env.find(name);
            // An undefined variable comes back as nullopt, which the settings code can tell apart
            // from a variable defined as empty text.
            return found == env.end() ? std::nullopt : std::optional(found->second);
        };
        // Request timeouts run on this clock, so a test reaches them by advancing it instead of
        // waiting.
        options.clock = &clock;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        return AuthClient(std::move(options));
    }

    // Compares whole lines; a test that knows just the beginning of a line searches logs itself.
    bool logged(const std::string &line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

    FakeAuthServer server;
    async::ManualClock clock;
    std::map<std::string, std::string> env;
    std::vector<std::string> logs;
    // Stays last: its initializer calls makeClient, which uses the four members above, and members
    // are destroyed in reverse order, so the client goes before what it points to.
    AuthClient client = makeClient(server.baseURL().toStdString());
};

TEST_F(AuthClientTest, SignInSocialSendsTheRequestAndReadsTheState)
{
    const auto started = run(client.signInSocial("google"));
    // The text after << is evaluated only when the assertion fails, so error() is not read on a
    // result that holds a value.
    ASSERT_TRUE(started) << describe(started.error());
    EXPECT_EQ(started->authorizationURL.toString(QUrl::FullyEncoded).toStdString(), server.authorizationURL);
    EXPECT_EQ(started->oauthState, "state-1");

    // Exactly one request also proves that front() below is the sign-in itself and not some
    // earlier call.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/auth/sign-in/social");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("expo-origin"), "quillo://");
    EXPECT_EQ(request.header("cookie"), std::nullopt);
    // Comparing parsed JSON keeps the test independent of member order and spacing in the body.
    EXPECT_EQ(nlohmann::json::parse(request.body.toStdString()),
              (nlohmann::json{{"provider", "google"}, {"callbackURL", "quillo://auth/callback"}}));
    EXPECT_TRUE(logged("[AuthClient] signInSocial: status=200"));
    // The log names the cookies that came back and says whether the state was found, but leaves
    // their values out.
    EXPECT_TRUE(logged("[AuthClient] signInSocial: cookieNames=better-auth.oauth_state oauthStateFound=true"));
}

TEST_F(AuthClientTest, StateCookieWithSecurePrefixIsFound)
{
    // The server now sets the cookie under its prefixed name, and the same state has to come out
    // as with the plain name.
    server.oauthStateCookieName = "__Secure-better-auth.oauth_state";
    const auto started = run(client.signInSocial("google"));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->oauthState, "state-1");
}

TEST_F(AuthClientTest, WithoutStateCookieTheProxyURLHasOnlyTheAuthorizationURL)
{
    // An empty optional makes the server reply without a state cookie. Sign-in still succeeds
    // then; just the state is absent.
    server.oauthStateCookieName.reset();
    const auto started = run(client.signInSocial("google"));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->oauthState, std::nullopt);
    EXPECT_TRUE(logged("[AuthClient] signInSocial: cookieNames= oauthStateFound=false"));

    // Absent and empty state have to behave alike: neither may leave an empty oauthState parameter
    // in the proxy address.
    for (const std::optional<std::string> &state : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto proxy = client.buildExpoProxyURL(started->authorizationURL, state);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->path().toStdString(), "/api/auth/expo-authorization-proxy");
        EXPECT_FALSE(proxy->query().contains("oauthState"));
    }
}

struct SignInFailure {
    const char *name;
    HttpResponse reply;
    // Separates a body that cannot be decoded from a reply that decodes but is not acceptable.
    bool decodingError; // else invalidResponse
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SignInFailureTest : public AuthClientTest, public ::testing::WithParamInterface<SignInFailure> {};

TEST_P(SignInFailureTest, Fails)
{
    server.overrides["/sign-in/social"] = GetParam().reply;
    const auto started = run(client.signInSocial("google"));
    ASSERT_FALSE(started);
    if (GetParam().decodingError)
        EXPECT_TRUE(std::holds_alternative<AuthDecodingError>(started.error()));
    else
        EXPECT_EQ(started.error(), AuthClientError(AuthError::invalidResponse));
}

// The first two rows decode well and are still refused: one has an empty url, the other a usable
// url under status 500, which shows that the status counts even when the body looks right. The
// last two have status 200 but no url that can be read, so they end as decoding errors.
INSTANTIATE_TEST_SUITE_P(
    Replies, SignInFailureTest,
    ::testing::Values(SignInFailure{"empty_url", HttpResponse::json(200, R"({"url":""})"), false},
                      SignInFailure{"server_error", HttpResponse::json(500, R"({"url":"https://a.example.com"})"),
                                    false},
                      SignInFailure{"body_not_json", HttpResponse::text(200, "<html>"), true},
                      SignInFailure{"url_missing", HttpResponse::json(200, R"({"redirect":true})"), true}),
    [](const auto &row) { return std::string(row.param.name); });

// The authorization address travels as one query parameter of the proxy address, so its own
// separators and escapes must come out unchanged at the other end.
TEST_F(AuthClientTest, AuthorizationURLWithItsOwnQueryReachesTheProxyPageWhole)
{
    const std::string authorization =
        "https://accounts.example.com/auth?client_id=a&scope=openid+email&redirect_uri=https%3A%2F%2Fx%2Fcb&x=a=b";
    const auto proxy = client.buildExpoProxyURL(QUrl(QString::fromStdString(authorization)), "st+a/te=&1");
    ASSERT_TRUE(proxy);
    const QString query = proxy->query(QUrl::FullyEncoded);
    // The one '&' left is the separator between the two parameters. Unescaped, the three in the
    // authorization address and the one in the state would bring the count to five.
    EXPECT_EQ(query.count('&'), 1) << query.toStdString();
    // Form decoding turns a bare '+' into a space, which would alter both "openid+email" and the
    // state, so it has to be sent percent-encoded.
    EXPECT_FALSE(query.contains('+')) << query.toStdString();

    server.oauthStateValue = "st+a/te=&1";
    QNetworkAccessManager browser;
    QNetworkRequest request(*proxy);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(browser.get(request));
    ASSERT_TRUE(server.http().waitForRequests(1));
    // The reply can make progress only while the event loop runs, so the loop keeps processing
    // events between checks.
    while (!reply->isFinished())
        async::drainEvents(1);
    EXPECT_EQ(server.receivedAuthorizationURL, authorization);
    EXPECT_EQ(server.receivedOAuthState, "st+a/te=&1");
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    EXPECT_TRUE(reply->rawHeader("Location").startsWith("quillo://auth/callback?cookie="));
}

TEST_F(AuthClientTest, GetSessionSendsTheSessionHeadersAndDecodesTheUser)
{
    const std::string token = server.createSession();
    // The padding shows which headers carry the trimmed token and which carry the argument as
    // given.
    const auto session = run(client.getSession("  " + token + "  "));
    ASSERT_TRUE(session) << describe(session.error());
    EXPECT_EQ(session->user, (AuthUser{"user-1", "ada@example.com", "Ada"}));

    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/auth/get-session");
    // The trimmed token is sent under three cookie names in one header, separated by "; ".
    EXPECT_EQ(request.header("cookie"), "__Host-better-auth.session_token=" + token +
                                            "; __Secure-better-auth.session_token=" + token +
                                            "; better-auth.session_token=" + token);
    // One space belongs to the Bearer scheme and two come from the front of the argument, which
    // makes three.
    EXPECT_EQ(request.header("authorization"), "Bearer   " + token); // as passed (the server trims the line end)
    EXPECT_EQ(request.header("expo-origin"), "quillo://");
    // Just the prefix is checked, because the byte count depends on the body the server writes.
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const std::string &l) { return l.starts_with("[AuthClient] getSession: status=200 bytes="); }));
}

TEST_F(AuthClientTest, RefusedSessionsAreInvalid)
{
    // Both statuses mean that the server refused the token, so the caller gets invalidSession and
    // not the general invalidResponse.
    for (int status : {401, 403}) {
        server.overrides["/get-session"] = HttpResponse::json(status, R"({"message":"no"})");
        const auto session = run(client.getSession("tok"));
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error(), AuthClientError(AuthError::invalidSession)) << status;
    }
    // Without the override the server judges the token itself, and this one was not issued by
    // createSession.
    server.overrides.clear();
    const auto unknown = run(client.getSession("never-issued"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), AuthClientError(AuthError::invalidSession));
}

TEST_F(AuthClientTest, ServerErrorIsInvalidResponseAfterAShortPreview)
{
    // The body is longer than the logged preview: bytes= reports the full 1000, while the preview
    // stops after 240 characters. Because logged compares whole lines, a longer preview would fail
    // the test.
    server.overrides["/get-session"] = HttpResponse::text(500, QByteArray(1000, 'x'));
    const auto session = run(client.getSession("tok"));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), AuthClientError(AuthError::invalidResponse));
    EXPECT_TRUE(logged("[AuthClient] getSession: status=500 bytes=1000"));
    EXPECT_TRUE(logged("[AuthClient] getSession: non-2xx bodyPreview=" + std::string(240, 'x')));
}

TEST_F(AuthClientTest, SessionReplyWithoutUserIsADecodingError)
{
    // Three ways to lack a usable user under status 200: no user member, a JSON null instead of an
    // object, and a user without an id.
    for (const char *body : {R"({"session":{}})", "null", R"({"user":{"email":"a@b.c"}})"}) {
        server.overrides["/get-session"] = HttpResponse::json(200, body);
        const auto session = run(client.getSession("tok"));
        ASSERT_FALSE(session) << body;
        EXPECT_TRUE(std::holds_alternative<AuthDecodingError>(session.error())) << body;
    }
}

TEST_F(AuthClientTest, SignOutEndsTheSessionAndAcceptsNoContent)
{
    // A 204 reply has no body, so signOut must not try to decode one.
    server.signOutStatus = 204;
    const std::string token = server.createSession();
    const auto ended = run(client.signOut(token));
    ASSERT_TRUE(ended) << describe(ended.error());
    EXPECT_FALSE(server.isLive(token));
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/auth/sign-out");
    EXPECT_EQ(request.header("authorization"), "Bearer " + token);
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_TRUE(logged("[AuthClient] signOut: status=204"));

    // The token is dead by now. A refused sign-out reads as invalidResponse, whereas getSession
    // reports an unknown token as invalidSession.
    const auto again = run(client.signOut(token));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), AuthClientError(AuthError::invalidResponse));
}

TEST_F(AuthClientTest, NothingIsSentWhenNotConfigured)
{
    // No address at all, and plain http to a host that is not the local machine, which the
    // configuration refuses. Both must stop a call before it reaches the network.
    for (const std::optional<std::string> &base :
         {std::optional<std::string>(), std::optional<std::string>("http://" + std::string("auth.example.com"))}) {
        AuthClient unconfigured = makeClient(base);
        const auto started = run(unconfigured.signInSocial("google"));
        const auto session = run(unconfigured.getSession("tok"));
        const auto ended = run(unconfigured.signOut("tok"));
        const auto proxy = unconfigured.buildExpoProxyURL(QUrl("https://a.example.com"), "s");
        EXPECT_EQ(started.error(), AuthClientError(AuthError::notConfigured));
        EXPECT_EQ(session.error(), AuthClientError(AuthError::notConfigured));
        EXPECT_EQ(ended.error(), AuthClientError(AuthError::notConfigured));
        // Building the address involves no request, so its error is a bare AuthError and not the
        // wider AuthClientError.
        EXPECT_EQ(proxy.error(), AuthError::notConfigured);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthClientTest, CancelledRequestReadsAsCancelled)
{
    HttpResponse stalled = HttpResponse::json(200, R"({"user":{"id":"u"}})");
    // Holding the reply back from its first byte keeps the request open for as long as the test
    // needs.
    stalled.stallAfterBytes = 0;
    server.overrides["/get-session"] = stalled;
    async::CancellationSource source;
    // The coroutine starts at the call, so the request goes out although nobody has awaited the
    // task yet.
    auto pending = client.getSession("tok", source.token());
    // Cancelling after the server has seen the request makes this a cancel in mid-flight and not
    // one before sending.
    ASSERT_TRUE(server.http().waitForRequests(1));
    source.cancel();
    const auto session = run(std::move(pending));
    ASSERT_FALSE(session);
    EXPECT_TRUE(isCancelled(session.error()));
}

TEST_F(AuthClientTest, UnansweredRequestTimesOutOnTheClock)
{
    HttpResponse stalled = HttpResponse::json(200, R"({"user":{"id":"u"}})");
    stalled.stallAfterBytes = 0;
    server.overrides["/get-session"] = stalled;
    auto pending = client.getSession("tok");
    ASSERT_TRUE(server.http().waitForRequests(1));
    // 59 and 1 add up to the 60 seconds after which the request is given up, and none of it is
    // real waiting.
    clock.advance(std::chrono::seconds(59));
    async::drainEvents();
    clock.advance(std::chrono::seconds(1));
    const auto session = run(std::move(pending));
    ASSERT_FALSE(session);
    const auto *transport = std::get_if<AuthTransportError>(&session.error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->kind, AuthTransportError::Kind::timedOut);
    // A timeout also ends the request from this side, yet callers must be able to tell it from
    // their own cancel.
    EXPECT_FALSE(isCancelled(session.error()));
}

TEST_F(AuthClientTest, RefusedConnectionIsTheTransportError)
{
    QTcpServer closed; // a port that was free a moment ago and has no listener now
    // Port 0 lets the system choose a free port. Closing the listener again leaves a port number
    // on which connections are refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    AuthClient offline = makeClient("http://127.0.0.1:" + std::to_string(port));
    const auto session = run(offline.getSession("tok"));
    ASSERT_FALSE(session);
    const auto *transport = std::get_if<AuthTransportError>(&session.error());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->kind, AuthTransportError::Kind::network);
    // The Qt error code is kept beside the general kind, so the precise cause is not lost.
    EXPECT_EQ(transport->code, QNetworkReply::ConnectionRefusedError);
}

TEST_F(AuthClientTest, NoLogLineHoldsASecret)
{
    server.oauthStateValue = "secret-state-value";
    const auto started = run(client.signInSocial("google"));
    ASSERT_TRUE(started);
    const auto proxy = client.buildExpoProxyURL(started->authorizationURL, started->oauthState);
    ASSERT_TRUE(proxy);
    const std::string token = server.createSession();
    ASSERT_TRUE(run(client.getSession(token)));
    // A failing server that echoes the request back.
    server.overrides["/get-session"] = HttpResponse::text(500, QByteArray::fromStdString("cookie: " + token));
    // A non-2xx reply gets a body preview in the log, so a token within the first 240 characters
    // would land there if the preview copied this body unaltered.
    ASSERT_FALSE(run(client.getSession(token)));
    server.overrides.clear();
    ASSERT_TRUE(run(client.signOut(token)));

    // With an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(logs.empty());
    for (const auto &line : logs) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-state-value"), std::string::npos) << line;
        EXPECT_EQ(line.find("accounts.example.com"), std::string::npos) << line;
        EXPECT_EQ(line.find("expo-authorization-proxy"), std::string::npos) << line;
    }
}

TEST(AuthUserTest, EncodesWithoutAbsentMembersAndDecodesNullAsAbsent)
{
    // An absent email is left out rather than written as null. The JSON library sorts object keys,
    // which makes the dumped text predictable.
    EXPECT_EQ(toJson(AuthUser{"u", std::nullopt, "N"}).dump(), R"({"id":"u","name":"N"})");
    const auto decoded = authUserFromJson(nlohmann::json::parse(R"({"id":"u","email":null,"extra":1})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (AuthUser{"u", std::nullopt, std::nullopt}));
    // A member of the wrong type fails the whole decode; it is not treated like null or a missing
    // member.
    EXPECT_FALSE(authUserFromJson(nlohmann::json::parse(R"({"id":"u","email":3})")));
}

TEST(AuthClientCookieHeaderTest, CarriesTheTrimmedTokenUnderAllThreeNames)
{
    // The tab, the spaces and the line break around the token are removed before it is repeated
    // under each name, so no line break gets into the header.
    EXPECT_EQ(AuthClient::sessionCookieHeader(" \tabc\n"),
              "__Host-better-auth.session_token=abc; __Secure-better-auth.session_token=abc; "
              "better-auth.session_token=abc");
}

} // namespace
} // namespace quillo::auth
