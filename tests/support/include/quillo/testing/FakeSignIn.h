#pragma once
// The sign-in side of a test that talks to the local authentication server:
// the server, the environment that points the client at it (a map the test
// may change), the client, a browser that records the pages it is asked to
// open instead of opening them, and sign-in stores made over these and the
// test's own defaults, keychain and clock. Main thread only; the clock must
// outlive it, and every store made must go before it.
#include <QUrl>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/AuthUser.h"
#include "quillo/auth/ConfigSources.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/FakeAuthServer.h"

namespace quillo::testing {

class FakeSignIn {
public:
    explicit FakeSignIn(async::Clock &clock);

    // The process's sources with the environment read from `env`.
    auth::ConfigSources sources();
    // A sign-in store over the client and the browser.
    std::unique_ptr<auth::AuthStore> makeStore(settings::UserDefaults &defaults,
                                               const keychain::KeychainHelper &keychain);
    // What a signed-in earlier run leaves: a live session token in the
    // keychain and `user` as the cached user.
    void leaveSession(settings::UserDefaults &defaults, keychain::KeychainHelper &keychain,
                      const auth::AuthUser &user);
    // Does what the user's browser does with the last page it was asked to
    // open: follows the sign-in page to its callback address and hands that
    // to the browser. False when no page was opened, the page did not answer
    // within 10 s, or the browser did not take the callback.
    bool followSignInPage();

    FakeAuthServer server;
    std::map<std::string, std::string> env;
    std::vector<QUrl> opened; // the pages the browser was asked to open
    async::Clock &clock;
    auth::AuthClient client;
    auth::SystemAuthBrowser browser;
};

} // namespace quillo::testing
