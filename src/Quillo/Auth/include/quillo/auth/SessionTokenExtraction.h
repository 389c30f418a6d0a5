#pragma once
// Reading the session token out of a sign-in callback such as
// "quillo://auth/callback?cookie=<percent-encoded cookie text>". Each step
// leaves one "[AuthStore] signIn: ..." line with names, counts and lengths
// only: never a value, the cookie text or the callback itself. Pure apart
// from the log; safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/auth/AuthError.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

using AuthLogSink = std::function<void(const std::string &line)>;

// The scheme the callback is sent to.
inline constexpr std::string_view kCallbackScheme = "quillo";

// The scheme of a URL text, as written (letter case kept): the characters
// before the first ':' when they form a scheme (a letter, then letters,
// digits, '+', '-' or '.'); nothing otherwise.
std::optional<std::string_view> schemeOfURLText(std::string_view text);

struct PercentDecoding {
    std::string text;
    int passes = 0; // passes that changed the text
};

// Decodes again and again, at most `maxPasses` times, until a pass fails or
// changes nothing.
PercentDecoding fullyPercentDecode(std::string_view text, int maxPasses);

// The token of the callback, or invalidCallbackURL, noCookieInCallback or
// missingSessionToken.
Result<std::string, AuthError> extractSessionToken(std::string_view callbackURL, const AuthLogSink &log);

// One summary line of the callback's shape: scheme, host, path and the names
// of its query items.
void logCallbackURLDiagnostics(std::string_view callbackURL, const AuthLogSink &log);

} // namespace quillo::auth
