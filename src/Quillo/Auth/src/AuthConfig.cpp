/*
 * Works out the endpoints and options for sign-in, Convex and compose from a ConfigSources value,
 * which holds an environment lookup and an application info map. A setting comes from the first
 * source that defines it and is checked for blankness afterwards, so a value that is defined but
 * blank hides a later source instead of falling through to it. The auth base URL must also pass a
 * scheme and host check, while the auth paths have defaults and are joined to a base by
 * appendingPath.
 */
#include "quillo/auth/AuthConfig.h"

#include <QHostAddress>

#include "quillo/auth/ComposeEndpointConfig.h"
#include "quillo/auth/ConvexConfig.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::auth {
namespace {

constexpr const char *kBaseURL = "QUILLO_AUTH_BASE_URL";
constexpr const char *kBasePath = "QUILLO_AUTH_BASE_PATH";
constexpr const char *kProxyPath = "QUILLO_AUTH_EXPO_PROXY_PATH";
constexpr const char *kEphemeral = "QUILLO_AUTH_EPHEMERAL";
constexpr const char *kConvexURL = "CONVEX_URL";
constexpr const char *kQuilloConvexURL = "QUILLO_CONVEX_URL";
constexpr const char *kComposeBaseURL = "QUILLO_COMPOSE_BASE_URL";

std::optional<std::string> environment(const ConfigSources &sources, const char *name)
{
    return sources.env ? sources.env(name) : std::nullopt;
}

std::optional<std::string> information(const ConfigSources &sources, const char *key)
{
    const auto found = sources.info.find(key);
    if (found == sources.info.end())
        return std::nullopt;
    if (const auto *text = std::get_if<std::string>(&found->second))
        return *text;
    return std::nullopt; // a number, boolean or other kind counts as not defined
}

// The trimmed text of the first defined source; nothing when it is blank.
std::optional<std::string> nonBlank(std::optional<std::string> defined)
{
    if (!defined)
        return std::nullopt;
    std::string text = unicode::trimmed(*defined);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::string withLeadingSlash(std::string path) { return path.starts_with('/') ? path : "/" + path; }

// Takes the name localhost or a literal loopback IP address. No name is looked up, so another host
// name that resolves to loopback is refused.
bool isLoopback(const QString &host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

ConfigSources ConfigSources::process()
{
    return {paths::processEnvironment(), reporting::loadApplicationInfo(reporting::defaultApplicationInfoPath())};
}

std::optional<QUrl> AuthConfig::baseURL(const ConfigSources &sources)
{
    auto defined = environment(sources, kBaseURL);
    if (!defined)
        defined = information(sources, kBaseURL);
    const auto text = nonBlank(defined);
    if (!text)
        return std::nullopt;
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Plain http passes for loopback hosts alone: with http, localhost is accepted and example.com
    // gives nothing.
    if (scheme != "https" && !(scheme == "http" && isLoopback(url.host())))
        return std::nullopt;
    return url;
}

std::string AuthConfig::authBasePath(const ConfigSources &sources)
{
    const auto text = nonBlank(environment(sources, kBasePath));
    return text ? withLeadingSlash(*text) : std::string("/api/auth");
}

std::string AuthConfig::expoProxyPath(const ConfigSources &sources)
{
    const auto text = nonBlank(environment(sources, kProxyPath));
    // The default follows a configured base path: with "auth/v2" there and no proxy path set, the
    // result is "/auth/v2/expo-authorization-proxy".
    return text ? withLeadingSlash(*text) : authBasePath(sources) + "/expo-authorization-proxy";
}

bool AuthConfig::ephemeralBrowserSession(const ConfigSources &sources)
{
    // The value is compared untrimmed, so "true" or " 1" leaves this off just as an unset variable
    // does.
    return environment(sources, kEphemeral) == std::optional<std::string>("1");
}

QUrl AuthConfig::appendingPath(const QUrl &base, const std::string &path)
{
    // The path is read decoded and written back decoded, so QUrl does the percent-encoding once.
    // One slash at most is dropped on either side of the joint: "/app/" and "/api/auth" give
    // "/app/api/auth". A query on the base survives, since the result starts as a copy of it.
    QString basePath = base.path(QUrl::FullyDecoded);
    if (basePath.endsWith('/'))
        basePath.chop(1);
    QString appended = QString::fromStdString(path);
    if (appended.startsWith('/'))
        appended.remove(0, 1);
    QUrl url = base;
    url.setPath(basePath + '/' + appended, QUrl::DecodedMode);
    return url;
}

std::optional<std::string> ConvexConfig::deploymentURL(const ConfigSources &sources)
{
    auto defined = environment(sources, kConvexURL);
    if (!defined)
        defined = environment(sources, kQuilloConvexURL);
    if (!defined)
        defined = information(sources, kQuilloConvexURL);
    return nonBlank(defined);
}

std::optional<std::string> ComposeEndpointConfig::baseURL(const ConfigSources &sources)
{
    auto defined = environment(sources, kComposeBaseURL);
    if (!defined)
        defined = information(sources, kComposeBaseURL);
    return nonBlank(defined);
}

std::optional<std::string> ComposeEndpointConfig::buildDefault()
{
#ifdef QUILLO_DEFAULT_COMPOSE_BASE_URL
    return nonBlank(std::string(QUILLO_DEFAULT_COMPOSE_BASE_URL));
#else
    return std::nullopt;
#endif
}

// A configured value that is blank counts as absent here, so it leads to the build default.
std::optional<std::string> ComposeEndpointConfig::resolvedBaseURL(const ConfigSources &sources)
{
    if (auto configured = baseURL(sources))
        return configured;
    return buildDefault();
}

} // namespace quillo::auth
