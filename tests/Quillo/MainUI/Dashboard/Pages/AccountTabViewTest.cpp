// The Account tab on a real X display over a real sign-in store talking to a
// local authentication server: signed out, signing in (with the close of the
// pending browser sign-in), signed in, restoring a session; real clicks on
// "Sign in", "Cancel sign-in" and "Sign Out", and the sign-out button's hover.
// Writes a screenshot of each state. Skips without a display.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "DashboardTestStores.h"
#include "quillo/auth/AuthUser.h"
#include "quillo/mainui/dashboard/pages/PagesQmlTypes.h"
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/testing/FakeAuthServer.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using State = auth::AuthStore::State;

class AccountTabViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerPagesQmlTypes();
    }

    void TearDown() override
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.reset();
        dashboard.reset();
        stores.authStore.reset();
        async::drainEvents();
    }

    auth::ConfigSources sources()
    {
        auth::ConfigSources result = auth::ConfigSources::process();
        result.env = [this](const std::string &name) -> std::optional<std::string> {
            const auto found = env.find(name);
            return found == env.end() ? std::nullopt : std::optional(found->second);
        };
        return result;
    }

    auth::AuthClientOptions clientOptions()
    {
        auth::AuthClientOptions options;
        options.sources = sources();
        options.clock = &stores.clock;
        return options;
    }

    // A sign-in store on the local server in place of the unconfigured one.
    void show()
    {
        auth::AuthStoreOptions options;
        options.client = &client;
        options.browser = &browser;
        options.defaults = stores.defaults.get();
        options.keychain = &stores.keychain;
        options.clock = &stores.clock;
        options.sources = sources();
        stores.authStore = std::make_unique<auth::AuthStore>(std::move(options));
        dashboard = stores.makeDashboard();

        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view = std::make_unique<QQuickView>(engine.get(), nullptr);
        view->setColor(QColor(28, 28, 30));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(dashboard.get())}});
        view->resize(520, 380);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/AccountTab.qml")));
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        view->setPosition(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    State state() const { return stores.authStore->state(); }
    void settle() { ASSERT_TRUE(settleAnimations(view.get())); }
    QQuickItem *item(const char *name) { return findItem(view.get(), QString::fromLatin1(name)); }
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    static QString text(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }
    QPoint centre(QQuickItem *target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre(target));
    }
    void screenshot(const char *name) { EXPECT_TRUE(saveScreenshot(view.get(), QString::fromLatin1(name))); }
    bool signedOutShown() { return shown(item("accountSignedOut")) && !shown(item("accountSignedIn")); }
    bool signedInShown() { return shown(item("accountSignedIn")) && !shown(item("accountSignedOut")); }

    // Follows the opened sign-in page to its callback, as the browser does.
    void completeBrowserSignIn()
    {
        ASSERT_FALSE(opened.empty());
        QNetworkAccessManager network;
        QNetworkRequest request(opened.back());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> page(network.get(request));
        ASSERT_TRUE(pumpUntil([&] { return page->isFinished(); }, 10s));
        EXPECT_TRUE(browser.deliverCallback(page->rawHeader("Location").toStdString()));
    }

    quillo::testing::FakeAuthServer server;
    std::map<std::string, std::string> env{{"QUILLO_AUTH_BASE_URL", server.baseURL().toStdString()}};
    std::vector<QUrl> opened;
    testing::DashboardTestStores stores;
    auth::AuthClient client{clientOptions()};
    auth::SystemAuthBrowser browser{{[this](const QUrl &url) {
                                         opened.push_back(url);
                                         return true;
                                     },
                                     {}}};
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

TEST_F(AccountTabViewTest, SignInCancelSignInAgainAndSignOut)
{
    server.user.name = "  north  wind river \n";
    server.user.email = " north@example.com ";
    show();
    ASSERT_TRUE(pumpUntil([&] { return signedOutShown(); }, 10s));
    EXPECT_TRUE(shown(item("accountSignInLabel")));
    EXPECT_FALSE(shown(item("accountSpinner")));
    EXPECT_FALSE(shown(item("accountCancelSignIn")));
    settle();
    screenshot("account-signed-out");

    // Signing in waits on the browser: the spinner, and the offer to close it.
    click(item("accountSignIn"));
    ASSERT_TRUE(pumpUntil([&] { return !opened.empty() && shown(item("accountCancelSignIn")); }, 10s));
    EXPECT_EQ(state(), State::signingIn());
    EXPECT_TRUE(shown(item("accountSpinner")));
    EXPECT_FALSE(shown(item("accountSignInLabel")));
    EXPECT_TRUE(browser.hasPendingSignIn());
    screenshot("account-signing-in");

    // A second click while waiting starts nothing.
    click(item("accountSignIn"));
    pump(50ms);
    EXPECT_EQ(opened.size(), 1u);

    click(item("accountCancelSignIn"));
    ASSERT_TRUE(pumpUntil([&] { return state() == State::signedOut() && shown(item("accountSignInLabel")); }, 10s));
    EXPECT_FALSE(browser.hasPendingSignIn());
    EXPECT_FALSE(shown(item("accountCancelSignIn")));

    click(item("accountSignIn"));
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 2 && browser.hasPendingSignIn(); }, 10s));
    completeBrowserSignIn();
    ASSERT_TRUE(pumpUntil([&] { return signedInShown(); }, 10s));
    EXPECT_EQ(text(item("accountName")), QStringLiteral("north  wind river"));
    EXPECT_EQ(text(item("accountEmail")), QStringLiteral("north@example.com"));
    EXPECT_EQ(text(item("accountInitials")), QStringLiteral("NW"));

    // The sign-out border brightens while hovered.
    auto *signOut = item("accountSignOut");
    auto borderAlpha = [&] { return signOut->property("border").value<QObject *>()->property("color").value<QColor>().alphaF(); };
    settle();
    EXPECT_NEAR(borderAlpha(), 0.19, 0.01);
    QTest::mouseMove(view.get(), centre(signOut));
    ASSERT_TRUE(pumpUntil([&] { return item("accountSignedIn")->property("isSignOutHovered").toBool(); }, 10s));
    settle();
    EXPECT_NEAR(borderAlpha(), 0.35, 0.01);
    screenshot("account-signed-in");

    click(signOut);
    ASSERT_TRUE(pumpUntil([&] { return signedOutShown() && shown(item("accountSignInLabel")); }, 10s));
    EXPECT_EQ(state(), State::signedOut());
}

TEST_F(AccountTabViewTest, AFailedSignInLooksSignedOut)
{
    show();
    click(item("accountSignIn"));
    ASSERT_TRUE(pumpUntil([&] { return browser.hasPendingSignIn(); }, 10s));
    EXPECT_TRUE(browser.deliverCallback("quillo://auth/callback?state=1"));
    ASSERT_TRUE(pumpUntil([&] { return state().kind() == State::Case::failed; }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return shown(item("accountSignInLabel")); }, 10s));
    EXPECT_FALSE(shown(item("accountSpinner")));
    EXPECT_FALSE(shown(item("accountCancelSignIn")));
}

TEST_F(AccountTabViewTest, RestoringASessionShowsTheSpinnerWithoutCancel)
{
    // The server never finishes its answer, so the check stays running.
    quillo::testing::HttpResponse stalled = quillo::testing::HttpResponse::json(200, "{}");
    stalled.stallAfterBytes = 0;
    server.overrides["/get-session"] = stalled;
    stores.keychain.set(std::string(keychain::kSessionTokenKey), server.createSession());
    show();
    EXPECT_EQ(state(), State::restoringSession());
    ASSERT_TRUE(pumpUntil([&] { return shown(item("accountSpinner")); }, 10s));
    EXPECT_FALSE(shown(item("accountSignInLabel")));
    EXPECT_FALSE(shown(item("accountCancelSignIn")));
    click(item("accountSignIn"));
    pump(50ms);
    EXPECT_TRUE(opened.empty()) << "no sign-in while the session is checked";
    screenshot("account-restoring");
}

TEST_F(AccountTabViewTest, AUserWithoutANameIsQuilloUser)
{
    server.user.name = std::nullopt;
    server.user.email = std::nullopt;
    stores.keychain.set(std::string(keychain::kSessionTokenKey), server.createSession());
    stores.defaults->setData(std::string(auth::AuthStore::kCachedUserKey),
                             auth::toJson(auth::AuthUser{"user-1", std::nullopt, std::nullopt}).dump());
    show();
    ASSERT_TRUE(pumpUntil([&] { return signedInShown() && !stores.authStore->isRefreshingSession(); }, 10s));
    EXPECT_EQ(text(item("accountName")), QStringLiteral("Quillo User"));
    EXPECT_EQ(text(item("accountEmail")), QStringLiteral("No email available"));
    EXPECT_EQ(text(item("accountInitials")), QStringLiteral("QU"));
    settle();
    screenshot("account-signed-in-no-name");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
