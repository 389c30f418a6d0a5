#include "quillo/testing/FakeSignIn.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillo::testing {
namespace {

auth::AuthClientOptions clientOptions(auth::ConfigSources sources, async::Clock &clock)
{
    auth::AuthClientOptions options;
    options.sources = std::move(sources);
    options.clock = &clock;
    return options;
}

} // namespace

// Members are built in declaration order, so server has to precede env, which takes its address,
// and env has to precede client, whose options come from sources().
FakeSignIn::FakeSignIn(async::Clock &clock_)
    : env{{"QUILLO_AUTH_BASE_URL", server.baseURL().toStdString()}}, clock(clock_),
      client(clientOptions(sources(), clock_)), browser({[this](const QUrl &url) {
                                                             opened.push_back(url);
                                                             return true;
                                                         },
                                                         {}})
{
}

auth::ConfigSources FakeSignIn::sources()
{
    // Only environment lookups are replaced; a name missing from env reads as unset even if the
    // process has it. The lambda looks in env at each call through this, so it must not outlive
    // the object.
    auth::ConfigSources result = auth::ConfigSources::process();
    result.env = [this](const std::string &name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    return result;
}

std::unique_ptr<auth::AuthStore> FakeSignIn::makeStore(settings::UserDefaults &defaults,
                                                       const keychain::KeychainHelper &keychain)
{
    auth::AuthStoreOptions options;
    options.client = &client;
    options.browser = &browser;
    options.defaults = &defaults;
    options.keychain = &keychain;
    options.clock = &clock;
    options.sources = sources();
    return std::make_unique<auth::AuthStore>(std::move(options));
}

void FakeSignIn::leaveSession(settings::UserDefaults &defaults, keychain::KeychainHelper &keychain,
                              const auth::AuthUser &user)
{
    keychain.set(std::string(keychain::kSessionTokenKey), server.createSession());
    defaults.setData(std::string(auth::AuthStore::kCachedUserKey), auth::toJson(user).dump());
}

bool FakeSignIn::followSignInPage()
{
    if (opened.empty())
        return false;
    QNetworkAccessManager network;
    QNetworkRequest request(opened.back());
    // The redirect target is the callback to deliver, not a page to load, so the reply has to stop
    // there with its Location header readable.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Declared after network so that it is destroyed first; the manager would otherwise delete its
    // reply, and this pointer would do so again.
    std::unique_ptr<QNetworkReply> page(network.get(request));
    if (!page->isFinished()) {
        QEventLoop loop;
        QObject::connect(page.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit); // an upper bound only
        loop.exec();
    }
    if (!page->isFinished())
        return false;
    return browser.deliverCallback(page->rawHeader("Location").toStdString());
}

} // namespace quillo::testing
