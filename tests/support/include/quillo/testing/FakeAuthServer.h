#pragma once
// A local authentication server for tests, on a LoopbackHttpServer
// (127.0.0.1, a port the OS picks). Under the path prefix (default
// "/api/auth") it answers:
//   POST /sign-in/social   {"url": <authorisation URL>} and the OAuth state cookie
//   GET  <proxy path>      a 302 to "quillo://auth/callback?cookie=..." with a new
//                          session's cookies (the state must match the issued one)
//   GET  /get-session      {"session": ..., "user": ...} for a live session, else 401
//   POST /sign-out         ends the session (200, or the status set)
//   GET  /token?audience=convex  {"token": <JWT>} for a live session, else 401
// Requests are authenticated by the session cookie or the bearer token.
// Runs on the test's thread; drive it by running that thread's event loop.
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/testing/LoopbackHttpServer.h"

namespace quillo::testing {

struct FakeAuthUser {
    std::string id = "user-1";
    std::optional<std::string> email = "ada@example.com";
    std::optional<std::string> name = "Ada";
};

class FakeAuthServer {
public:
    // How the proxy page hands the session cookie to the callback.
    enum class CookieForm {
        setCookieHeader, // "Set-Cookie: <name>=<token>; Path=/; HttpOnly; ..."
        jsonMap,         // {"<name>": "<token>"}
        sessionData,     // only a base64url "better-auth.session_data" cookie
    };

    explicit FakeAuthServer(std::string basePath = "/api/auth", std::string proxyPath = {});

    // "http://127.0.0.1:<port>"
    QString baseURL() const;
    const std::string &basePath() const { return m_basePath; }
    const std::string &proxyPath() const { return m_proxyPath; }

    // Sign-in: the authorisation URL answered, the state cookie's name
    // (nothing: no cookie) and value, and the user a completed login makes.
    std::string authorizationURL = "https://accounts.example.com/o/oauth2/auth?client_id=quillo&state=s1";
    std::optional<std::string> oauthStateCookieName = "better-auth.oauth_state";
    std::string oauthStateValue = "state-1";
    FakeAuthUser user;

    // The proxy page's callback: cookie name and form, and how many times the
    // cookie text is percent-encoded.
    std::string sessionCookieName = "__Secure-better-auth.session_token";
    CookieForm cookieForm = CookieForm::setCookieHeader;
    int cookieEncodings = 1;

    // Answers that replace the normal ones, per endpoint suffix ("/get-session", ...).
    std::map<std::string, HttpResponse> overrides;
    // The status of a successful sign-out.
    int signOutStatus = 200;

    // Makes a live session for `user` and returns its token.
    std::string createSession();
    bool isLive(const std::string &token) const { return m_sessions.count(token) > 0; }
    // The identity token issued for a session, if any.
    std::optional<std::string> identityToken(const std::string &sessionToken) const;

    // What the proxy page was given, decoded as a browser page decodes its
    // query ("+" is a space, then percent-decoding).
    std::optional<std::string> receivedAuthorizationURL;
    std::optional<std::string> receivedOAuthState;

    LoopbackHttpServer &http() { return m_http; }
    const std::vector<HttpRequest> &requests() const { return m_http.requests(); }

    // A query item's value decoded as a browser page does.
    static std::optional<std::string> queryValue(const std::string &query, const std::string &name);

private:
    HttpResponse signInSocial(const HttpRequest &request);
    HttpResponse proxyPage(const HttpRequest &request);
    HttpResponse getSession(const HttpRequest &request);
    HttpResponse signOut(const HttpRequest &request);
    HttpResponse token(const HttpRequest &request);
    std::optional<std::string> sessionOf(const HttpRequest &request) const;
    std::string callbackCookieText(const std::string &token) const;
    void serve(const std::string &suffix, HttpResponse (FakeAuthServer::*handler)(const HttpRequest &));

    LoopbackHttpServer m_http;
    std::string m_basePath;
    std::string m_proxyPath;
    std::map<std::string, FakeAuthUser> m_sessions;
    std::map<std::string, std::string> m_identityTokens;
    int m_nextSession = 1;
};

} // namespace quillo::testing
