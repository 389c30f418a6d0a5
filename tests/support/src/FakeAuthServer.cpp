/*
 * Plays the server side of a sign-in over scripted HTTP routes. The social sign-in hands out an
 * authorization URL and, if set, a state cookie; the proxy page checks that state, opens a session
 * and redirects to the app's callback with the session token inside a cookie text. The session,
 * identity-token and sign-out routes then find the session by that token. They share the session
 * map and the identity tokens issued from it, and a test can replace a route's answer through
 * `overrides`.
 */
#include "quillo/testing/FakeAuthServer.h"

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillo::testing {
namespace {

// Uses the URL alphabet without padding, as the parts of a JWT need: "data" becomes "ZGF0YQ", not
// "ZGF0YQ==".
std::string base64Url(const std::string &data)
{
    return QByteArray::fromStdString(data)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// Strips spaces only, no tabs: " a=b " has its first non-space at 1 and its last at 3, so 3
// characters are kept.
std::string trimmedSpaces(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// An absent email or name leaves its key out instead of writing null.
nlohmann::json userJson(const FakeAuthUser &user)
{
    nlohmann::json json{{"id", user.id}};
    if (user.email)
        json["email"] = *user.email;
    if (user.name)
        json["name"] = *user.name;
    return json;
}

HttpResponse status(int code, const char *message)
{
    return HttpResponse::json(code, QByteArray::fromStdString(nlohmann::json{{"message", message}}.dump()));
}

// A request without the header fails too, since an empty optional never equals a filled one.
bool fromApp(const HttpRequest &request) { return request.header("expo-origin") == std::optional<std::string>("quillo://"); }

} // namespace

// m_proxyPath may be built from m_basePath, so m_basePath must stay declared before it in the
// class.
FakeAuthServer::FakeAuthServer(std::string basePath, std::string proxyPath)
    : m_basePath(std::move(basePath)),
      m_proxyPath(proxyPath.empty() ? m_basePath + "/expo-authorization-proxy" : std::move(proxyPath))
{
    serve("/sign-in/social", &FakeAuthServer::signInSocial);
    serve("/get-session", &FakeAuthServer::getSession);
    serve("/sign-out", &FakeAuthServer::signOut);
    serve("/token", &FakeAuthServer::token);
    m_http.route(m_proxyPath, [this](const HttpRequest &request) {
        const auto replaced = overrides.find("proxy");
        return replaced != overrides.end() ? replaced->second : proxyPage(request);
    });
}

// The override is looked up by suffix, such as "/token", at each request, so a test may change it
// between requests. A replaced route skips its handler entirely, including the checks and any
// change to the sessions. The proxy route does the same under the key "proxy".
void FakeAuthServer::serve(const std::string &suffix, HttpResponse (FakeAuthServer::*handler)(const HttpRequest &))
{
    m_http.route(m_basePath + suffix, [this, suffix, handler](const HttpRequest &request) {
        const auto replaced = overrides.find(suffix);
        return replaced != overrides.end() ? replaced->second : (this->*handler)(request);
    });
}

QString FakeAuthServer::baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()); }

// The session keeps a copy of `user` as it is now; changing `user` later affects new sessions
// only.
std::string FakeAuthServer::createSession()
{
    const std::string token = "fake-session-token-" + std::to_string(m_nextSession++);
    m_sessions[token] = user;
    return token;
}

// Empty until the token route has answered for this session, and again after sign-out.
std::optional<std::string> FakeAuthServer::identityToken(const std::string &sessionToken) const
{
    const auto found = m_identityTokens.find(sessionToken);
    if (found == m_identityTokens.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeAuthServer::queryValue(const std::string &query, const std::string &name)
{
    const auto decode = [](std::string text) {
        // Plus signs go first, so an encoded one survives: "a+b%2Bc" becomes "a b+c".
        std::replace(text.begin(), text.end(), '+', ' ');
        return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
    };
    std::size_t at = 0;
    // In "a=1&b=2" the items end at 3 and 7, and `at` moves to 4 and then 8, past the size of 7,
    // which ends the loop. The first match wins; a name without "=" gives an empty string, not
    // nullopt.
    while (at <= query.size()) {
        const auto end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        const auto equals = item.find('=');
        if (decode(item.substr(0, equals)) == name)
            return equals == std::string::npos ? std::string() : decode(item.substr(equals + 1));
        at = end + 1;
    }
    return std::nullopt;
}

// A bearer token that is not live does not end the search; the cookies are still tried. Callers
// look the result up in m_sessions with at(), so only a live token may be returned.
std::optional<std::string> FakeAuthServer::sessionOf(const HttpRequest &request) const
{
    if (const auto authorization = request.header("authorization"); authorization && authorization->starts_with("Bearer ")) {
        const std::string token = authorization->substr(7);
        if (isLive(token))
            return token;
    }
    const std::string cookies = request.header("cookie").value_or("");
    std::size_t at = 0;
    while (at < cookies.size()) {
        const auto end = std::min(cookies.find(';', at), cookies.size());
        const std::string pair = trimmedSpaces(cookies.substr(at, end - at));
        const auto equals = pair.find('=');
        // Matching the end of the name also accepts prefixed cookies such as
        // "__Secure-better-auth.session_token".
        if (equals != std::string::npos && pair.substr(0, equals).ends_with("better-auth.session_token") &&
            isLive(pair.substr(equals + 1)))
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return std::nullopt;
}

HttpResponse FakeAuthServer::signInSocial(const HttpRequest &request)
{
    if (request.method != "POST")
        return status(405, "method not allowed");
    if (!fromApp(request))
        return status(403, "unknown origin");
    // With exceptions off, malformed JSON gives a discarded value, which is no object and so ends
    // in the 400 below.
    const auto body = nlohmann::json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (!body.is_object() || !body.contains("provider") || !body["provider"].is_string() ||
        !body.contains("callbackURL") || !body["callbackURL"].is_string())
        return status(400, "provider and callbackURL are required");
    auto response = HttpResponse::json(
        200, QByteArray::fromStdString(nlohmann::json{{"url", authorizationURL}, {"redirect", false}}.dump()));
    if (oauthStateCookieName)
        response.headers.emplace_back("Set-Cookie", *oauthStateCookieName + "=" + oauthStateValue +
                                                        "; Path=/; Max-Age=600; HttpOnly; SameSite=Lax");
    return response;
}

// The first two forms carry the token as the value of sessionCookieName; sessionData buries it in
// base64url JSON, so the client has to decode that to find it.
std::string FakeAuthServer::callbackCookieText(const std::string &token) const
{
    switch (cookieForm) {
    case CookieForm::setCookieHeader:
        return "Set-Cookie: " + sessionCookieName + "=" + token + "; Path=/; HttpOnly; Secure; SameSite=Lax";
    case CookieForm::jsonMap:
        return nlohmann::json{{sessionCookieName, token}}.dump();
    case CookieForm::sessionData: {
        const nlohmann::json data{{"session", {{"session", {{"token", token}}}, {"user", userJson(user)}}}};
        return "better-auth.session_data=" + base64Url(data.dump()) + "; Path=/; HttpOnly; Secure";
    }
    }
    return {};
}

HttpResponse FakeAuthServer::proxyPage(const HttpRequest &request)
{
    if (request.method != "GET")
        return status(405, "method not allowed");
    // Recorded before the checks, so a test can see what arrived even when the request is refused.
    receivedAuthorizationURL = queryValue(request.query, "authorizationURL");
    receivedOAuthState = queryValue(request.query, "oauthState");
    if (!receivedAuthorizationURL || receivedAuthorizationURL->empty())
        return status(400, "authorizationURL is required");
    if (oauthStateCookieName && receivedOAuthState != std::optional<std::string>(oauthStateValue))
        return status(400, "state mismatch");

    // The identity provider's login is taken as done: a new session.
    QByteArray cookie = QByteArray::fromStdString(callbackCookieText(createSession()));
    // Each pass encodes the result of the one before, percent signs included: "=" becomes "%3D",
    // then "%253D". With 0 the text goes into the address raw.
    for (int i = 0; i < cookieEncodings; ++i)
        cookie = QUrl::toPercentEncoding(QString::fromLatin1(cookie));
    HttpResponse response = HttpResponse::text(302, "");
    response.headers.emplace_back("Location", "quillo://auth/callback?cookie=" + cookie.toStdString());
    return response;
}

HttpResponse FakeAuthServer::getSession(const HttpRequest &request)
{
    if (request.method != "GET")
        return status(405, "method not allowed");
    const auto token = sessionOf(request);
    if (!fromApp(request) || !token)
        return status(401, "Unauthorized");
    const FakeAuthUser &owner = m_sessions.at(*token);
    const nlohmann::json body{{"session", {{"token", *token}, {"userId", owner.id}}}, {"user", userJson(owner)}};
    return HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
}

HttpResponse FakeAuthServer::signOut(const HttpRequest &request)
{
    if (request.method != "POST")
        return status(405, "method not allowed");
    const auto token = sessionOf(request);
    if (!fromApp(request) || !token)
        return status(401, "Unauthorized");
    // The session ends whatever signOutStatus says, so a scripted failure status still leaves the
    // token dead.
    m_sessions.erase(*token);
    m_identityTokens.erase(*token);
    if (signOutStatus == 204)
        return HttpResponse::text(204, "");
    return HttpResponse::json(signOutStatus, R"({"success":true})");
}

HttpResponse FakeAuthServer::token(const HttpRequest &request)
{
    if (request.method != "GET")
        return status(405, "method not allowed");
    // Checked before the session, so a wrong audience gets 400 even from a signed-out client.
    if (queryValue(request.query, "audience") != std::optional<std::string>("convex"))
        return status(400, "unknown audience");
    const auto session = sessionOf(request);
    if (!fromApp(request) || !session)
        return status(401, "Unauthorized");
    const FakeAuthUser &owner = m_sessions.at(*session);
    const nlohmann::json header{{"alg", "EdDSA"}, {"typ", "JWT"}};
    const nlohmann::json claims{{"sub", owner.id}, {"aud", "convex"}, {"iss", baseURL().toStdString()},
                                {"sid", *session}};
    // The signature part is fixed text and the claims hold no times, so repeated requests for one
    // session yield the same token.
    const std::string jwt = base64Url(header.dump()) + "." + base64Url(claims.dump()) + "." + base64Url("fake-signature");
    m_identityTokens[*session] = jwt;
    return HttpResponse::json(200, QByteArray::fromStdString(nlohmann::json{{"token", jwt}}.dump()));
}

} // namespace quillo::testing
