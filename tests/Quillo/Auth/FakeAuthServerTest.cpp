// The local authentication server that the account tests build on: its
// proxy page's callback carries a session the parser can read back, and the
// identity-token exchange answers only live sessions.
#include "quillo/testing/FakeAuthServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "quillo/async/MainThread.h"
#include "quillo/auth/AuthCookieParser.h"

namespace quillo::auth {
namespace {

using testing::FakeAuthServer;

// gtest builds a new fixture for each test, so a cookie form, an encoding count or a session set
// up in one test is gone in the next.
class FakeAuthServerTest : public ::testing::Test {
protected:
    // Sends the request and runs the event loop until the reply has finished, so the tests can
    // read status, headers and body straight away. The caller owns the reply and has to drop it
    // before the network manager is destroyed.
    std::unique_ptr<QNetworkReply> get(const QString &pathAndQuery, const std::string &sessionToken = {})
    {
        QNetworkRequest request(QUrl(server.baseURL() + pathAndQuery));
        // The callback uses the quillo scheme, which the network manager can't fetch. Left
        // unfollowed, the 302 and its Location header stay readable for callbackCookie().
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("expo-origin", "quillo://");
        if (!sessionToken.empty())
            request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + sessionToken));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        while (!reply->isFinished())
            async::drainEvents(1);
        return reply;
    }

    // The cookie text of the callback the proxy page redirects to, decoded once.
    std::string callbackCookie(const QNetworkReply &reply)
    {
        const QUrl callback(QString::fromLatin1(reply.rawHeader("Location")));
        EXPECT_EQ(callback.scheme(), "quillo");
        EXPECT_EQ(callback.host(), "auth");
        EXPECT_EQ(callback.path(), "/callback");
        // FullyDecoded takes off one layer of percent-encoding and no more; the twice-encoded test
        // relies on the second layer still being there.
        return QUrlQuery(callback).queryItemValue("cookie", QUrl::FullyDecoded).toStdString();
    }

    // Declared before the network manager and so destroyed after it, which keeps the server there
    // until the client side has gone.
    FakeAuthServer server;
    QNetworkAccessManager network;
};

TEST_F(FakeAuthServerTest, ProxyPageCallbackCarriesALiveSessionInEachForm)
{
    // The requests in this test send no oauthState, so the state cookie is switched off to let
    // them reach the redirect.
    server.oauthStateCookieName.reset();
    for (const auto form : {FakeAuthServer::CookieForm::setCookieHeader, FakeAuthServer::CookieForm::jsonMap}) {
        server.cookieForm = form;
        const auto reply = get("/api/auth/expo-authorization-proxy?authorizationURL=https%3A%2F%2Fidp.example.com");
        ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        const auto token = AuthCookieParser::extractCookieValue("better-auth.session_token", callbackCookie(*reply));
        ASSERT_TRUE(token.has_value());
        EXPECT_TRUE(server.isLive(*token));
    }

    // The token of this form is read by a different parser function, so it can't share the loop
    // above.
    server.cookieForm = FakeAuthServer::CookieForm::sessionData;
    const auto reply = get("/api/auth/expo-authorization-proxy?authorizationURL=https%3A%2F%2Fidp.example.com");
    const auto token = AuthCookieParser::extractSessionTokenFromSessionDataCookie(callbackCookie(*reply));
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(server.isLive(*token));
}

TEST_F(FakeAuthServerTest, ProxyPageChecksTheState)
{
    // The two requests differ only in oauthState, so the change from 400 to 302 can come from
    // nothing else.
    EXPECT_EQ(get("/api/auth/expo-authorization-proxy?authorizationURL=https%3A%2F%2Fi&oauthState=wrong")
                  ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                  .toInt(),
              400);
    EXPECT_EQ(get("/api/auth/expo-authorization-proxy?authorizationURL=https%3A%2F%2Fi&oauthState=state-1")
                  ->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                  .toInt(),
              302);
}

TEST_F(FakeAuthServerTest, TwiceEncodedCookieNeedsTwoDecodings)
{
    server.oauthStateCookieName.reset();
    // With two layers an equals sign travels as %253D. callbackCookie() turns that into %3D, so
    // the plain text "session_token=" is not found until the second decoding below.
    server.cookieEncodings = 2;
    const auto reply = get("/api/auth/expo-authorization-proxy?authorizationURL=https%3A%2F%2Fi");
    const std::string once = callbackCookie(*reply);
    EXPECT_EQ(once.find("session_token="), std::string::npos);
    const std::string twice = QByteArray::fromPercentEncoding(QByteArray::fromStdString(once)).toStdString();
    const auto token = AuthCookieParser::extractCookieValue("better-auth.session_token", twice);
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(server.isLive(*token));
}

TEST_F(FakeAuthServerTest, IdentityTokenOnlyForALiveSessionAndTheConvexAudience)
{
    const std::string session = server.createSession();
    const auto reply = get("/api/auth/token?audience=convex", session);
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const auto body = nlohmann::json::parse(reply->readAll().toStdString());
    ASSERT_TRUE(body["token"].is_string());
    const std::string jwt = body["token"].get<std::string>();
    // The whole text is compared, so asking twice for one live session has to give the same token.
    EXPECT_EQ(server.identityToken(session), jwt);
    EXPECT_EQ(std::count(jwt.begin(), jwt.end(), '.'), 2);

    // Each refusal changes one thing from the accepted request: first the audience with a live
    // session, then the session with the right audience. That ties 400 and 401 to one check each.
    EXPECT_EQ(get("/api/auth/token?audience=other", session)->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              400);
    EXPECT_EQ(get("/api/auth/token?audience=convex", "stale")->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              401);
}

} // namespace
} // namespace quillo::auth
