#pragma once
// Where the authentication server is: its base URL, the path prefix of its
// endpoints and the path of the browser proxy page. Every read consults the
// sources afresh; nothing is cached. Safe from any thread.
//
// Sources in order: for each value the first defined source wins, even when
// its text is blank (an environment variable that exists, an information key
// whose value is text). The base URL must be https, or http to a loopback host
// (a local server in tests); anything else counts as not configured, so the
// session token never travels in clear.
#include <QUrl>

#include <optional>
#include <string>

#include "quillo/auth/ConfigSources.h"

namespace quillo::auth {

class AuthConfig {
public:
    AuthConfig() = delete;

    // QUILLO_AUTH_BASE_URL (environment, then information file); nothing when
    // not configured.
    static std::optional<QUrl> baseURL(const ConfigSources &sources = ConfigSources::process());
    // QUILLO_AUTH_BASE_PATH, always starting with "/"; "/api/auth" by default.
    static std::string authBasePath(const ConfigSources &sources = ConfigSources::process());
    // QUILLO_AUTH_EXPO_PROXY_PATH, always starting with "/"; by default
    // authBasePath() + "/expo-authorization-proxy".
    static std::string expoProxyPath(const ConfigSources &sources = ConfigSources::process());
    // True only when QUILLO_AUTH_EPHEMERAL is exactly "1".
    static bool ephemeralBrowserSession(const ConfigSources &sources = ConfigSources::process());

    // `base` with `path` appended behind one "/" (query and fragment kept).
    static QUrl appendingPath(const QUrl &base, const std::string &path);
};

} // namespace quillo::auth
