#pragma once
// The browser side of a sign-in, as the authentication store sees it: show the
// sign-in page and hand back the callback the page ends with. The callback is
// returned as the complete text it arrived as (scheme in its own letter case,
// query untouched), so that the store judges it, not a URL parser.
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/auth/AuthError.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

// The browser's own failure. canceledLogin is the user closing the sign-in;
// timedOut a sign-in whose callback never came within the browser's limit.
struct WebAuthenticationError {
    static constexpr std::string_view kDomain = "SystemAuthBrowser";
    enum class Code { canceledLogin = 1, timedOut = 2 };

    Code code = Code::canceledLogin;
    std::string description;

    friend bool operator==(const WebAuthenticationError &, const WebAuthenticationError &) = default;
};

using AuthBrowserError = std::variant<AuthError, WebAuthenticationError>;

class AuthBrowsing {
public:
    virtual ~AuthBrowsing() = default;

    // Opens `url` and waits for a callback of `callbackScheme`. Cancelling
    // `cancel` closes the sign-in as the user would (canceledLogin).
    virtual QCoro::Task<Result<std::string, AuthBrowserError>> authenticate(QUrl url, std::string callbackScheme,
                                                                            async::CancellationToken cancel) = 0;
    // The user gave up on the sign-in page: a pending authenticate() ends as
    // canceledLogin. Nothing when none is pending.
    virtual void cancelSignIn() {}
};

} // namespace quillo::auth
