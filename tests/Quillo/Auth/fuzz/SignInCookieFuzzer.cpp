// Any text as the cookie text of a sign-in callback, alone and inside the
// callback address: every lookup returns a value free of control characters,
// since the values go into Cookie and Authorization headers, and reading the
// session token out of the callback gives a token or a typed refusal.
#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/auth/AuthCookieParser.h"
#include "quillo/auth/SessionTokenExtraction.h"

using namespace quillo::auth;

namespace {

void checkValue(const std::optional<std::string> &value)
{
    if (!value)
        return;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto normalized = AuthCookieParser::normalizeSetCookiePayload(text);
    if (normalized.normalized.size() > text.size())
        std::abort();
    for (const std::string_view name : {"better-auth.session_token", "session_token", "better-auth.session_data"}) {
        checkValue(AuthCookieParser::extractCookieValue(name, text));
        checkValue(AuthCookieParser::extractCookieValueExact(name, text));
        const auto scan = AuthCookieParser::scanCookie(name, normalized.normalized);
        checkValue(scan.value);
        if (scan.value && (scan.value->empty() || scan.matchCount == 0))
            std::abort();
    }
    checkValue(AuthCookieParser::extractCookieValueBySuffix("session_token", text));
    checkValue(AuthCookieParser::extractSessionTokenFromSessionDataCookie(text));

    const AuthLogSink log = [](const std::string &line) {
        if (line.empty())
            std::abort();
    };
    const std::string callback =
        "quillo://auth/callback?cookie=" +
        QUrl::toPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
    for (const std::string_view url : {std::string_view(callback), text}) {
        auto token = extractSessionToken(url, log);
        if (token)
            checkValue(*token);
        logCallbackURLDiagnostics(url, log);
    }
    (void)fullyPercentDecode(text, 3);
    (void)schemeOfURLText(text);
    return 0;
}
