// The Account tab on a real X display over a real sign-in store talking to a
// local authentication server: signed out, signing in (with the close of the
// pending browser sign-in), signed in, restoring a session; real clicks on
// "Sign in", "Cancel sign-in" and "Sign Out", and the sign-out button's hover.
// Writes a screenshot of each state. Skips without a display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PagesViewTest.h"
#include "DashboardTestStores.h"
#include "quillo/auth/AuthUser.h"
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/testing/FakeSignIn.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using State = auth::AuthStore::State;

// Fixture that runs the page's view model over a sign-in store whose server and browser are both
// controlled by the test. The order of the members matters: signIn is built from the clock in
// stores, and the dashboard is made from the stores, so it is declared last and destroyed first.
class AccountTabViewTest : public PagesViewTest {
protected:
    // Releases the dashboard before the store it was made over, then runs the events still queued
    // while the fixture's other members exist.
    void releaseModels() override
    {
        dashboard.reset();
        stores.authStore.reset();
        async::drainEvents();
    }

    // A sign-in store on the local server in place of the unconfigured one.
    void show()
    {
        // The store must be replaced before makeDashboard(), so that the dashboard is built over
        // the one that talks to the local server. The keychain and defaults are handed over here
        // as well, so a test has to fill them before it calls show().
        stores.authStore = signIn.makeStore(*stores.defaults, stores.keychain);
        dashboard = stores.makeDashboard();

        ASSERT_TRUE(showPage(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/AccountTab.qml")),
                             {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(dashboard.get())}},
                             QSize(520, 380)));
    }

    State state() const { return stores.authStore->state(); }
    // Asks for one half to be shown and the other not, so a moment when both or neither are
    // visible counts as no state at all.
    bool signedOutShown() { return shown(item("accountSignedOut")) && !shown(item("accountSignedIn")); }
    bool signedInShown() { return shown(item("accountSignedIn")) && !shown(item("accountSignedOut")); }

    testing::DashboardTestStores stores;
    quillo::testing::FakeSignIn signIn{stores.clock};
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard;
};

TEST_F(AccountTabViewTest, SignInCancelSignInAgainAndSignOut)
{
    // The padding and the double space are there for the checks after sign-in: the outer
    // whitespace goes, the inner double space stays, and the initials come from the first two
    // words only.
    signIn.server.user.name = "  north  wind river \n";
    signIn.server.user.email = " north@example.com ";
    show();
    ASSERT_TRUE(pumpUntil([&] { return signedOutShown(); }, 10s));
    EXPECT_TRUE(shown(item("accountSignInLabel")));
    EXPECT_FALSE(shown(item("accountSpinner")));
    EXPECT_FALSE(shown(item("accountCancelSignIn")));
    settle();
    screenshot("account-signed-out");

    // Signing in waits on the browser: the spinner, and the offer to close it.
    click(item("accountSignIn"));
    // Waits for the opened page as well as the button, since the checks below rely on the browser
    // part having started.
    ASSERT_TRUE(pumpUntil([&] { return !signIn.opened.empty() && shown(item("accountCancelSignIn")); }, 10s));
    EXPECT_EQ(state(), State::signingIn());
    EXPECT_TRUE(shown(item("accountSpinner")));
    EXPECT_FALSE(shown(item("accountSignInLabel")));
    EXPECT_TRUE(signIn.browser.hasPendingSignIn());
    screenshot("account-signing-in");

    // A second click while waiting starts nothing.
    click(item("accountSignIn"));
    pump(50ms);
    EXPECT_EQ(signIn.opened.size(), 1u);

    click(item("accountCancelSignIn"));
    // Cancelling must end in signedOut, not in failed, and the "Sign in" label must return so that
    // the next attempt can start from it.
    ASSERT_TRUE(pumpUntil([&] { return state() == State::signedOut() && shown(item("accountSignInLabel")); }, 10s));
    EXPECT_FALSE(signIn.browser.hasPendingSignIn());
    EXPECT_FALSE(shown(item("accountCancelSignIn")));

    click(item("accountSignIn"));
    // opened keeps the page of the cancelled attempt, so the second attempt brings its size to 2.
    ASSERT_TRUE(pumpUntil([&] { return signIn.opened.size() == 2 && signIn.browser.hasPendingSignIn(); }, 10s));
    // Completes the pending sign-in as a user would in the browser; only after this can the
    // signed-in half appear.
    EXPECT_TRUE(signIn.followSignInPage());
    ASSERT_TRUE(pumpUntil([&] { return signedInShown(); }, 10s));
    EXPECT_EQ(itemText(item("accountName")), QStringLiteral("north  wind river"));
    EXPECT_EQ(itemText(item("accountEmail")), QStringLiteral("north@example.com"));
    EXPECT_EQ(itemText(item("accountInitials")), QStringLiteral("NW"));

    // The sign-out border brightens while hovered.
    auto *signOut = item("accountSignOut");
    // The border is an object of its own behind the item's property, so its colour takes two
    // property reads. The lambda reads anew on each call, before and during the hover.
    auto borderAlpha = [&] { return signOut->property("border").value<QObject *>()->property("color").value<QColor>().alphaF(); };
    settle();
    EXPECT_NEAR(borderAlpha(), 0.19, 0.01);
    QTest::mouseMove(view.get(), sceneCentre(signOut));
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
    ASSERT_TRUE(pumpUntil([&] { return signIn.browser.hasPendingSignIn(); }, 10s));
    // The browser part accepts this callback, hence the true; the failure comes afterwards, when
    // the store deals with its content. The page then has to look just as it does when signed out,
    // without a spinner or a cancel button.
    EXPECT_TRUE(signIn.browser.deliverCallback("quillo://auth/callback?state=1"));
    // Compares only the kind, so the test does not depend on anything else a failed state may
    // carry.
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
    signIn.server.overrides["/get-session"] = stalled;
    // A stored token is what makes a new store begin by checking a session. It has to be in the
    // keychain before show(), which creates the store.
    stores.keychain.set(std::string(keychain::kSessionTokenKey), signIn.server.createSession());
    show();
    // No waiting here: the store must be in this state as soon as it has been made. The spinner
    // may take a few events more.
    EXPECT_EQ(state(), State::restoringSession());
    ASSERT_TRUE(pumpUntil([&] { return shown(item("accountSpinner")); }, 10s));
    EXPECT_FALSE(shown(item("accountSignInLabel")));
    EXPECT_FALSE(shown(item("accountCancelSignIn")));
    click(item("accountSignIn"));
    pump(50ms);
    EXPECT_TRUE(signIn.opened.empty()) << "no sign-in while the session is checked";
    screenshot("account-restoring");
}

TEST_F(AccountTabViewTest, AUserWithoutANameIsQuilloUser)
{
    // Name and email are missing both on the server and in the cached user below, so the
    // replacement texts are expected whichever of the two the page is showing.
    signIn.server.user.name = std::nullopt;
    signIn.server.user.email = std::nullopt;
    stores.keychain.set(std::string(keychain::kSessionTokenKey), signIn.server.createSession());
    stores.defaults->setData(std::string(auth::AuthStore::kCachedUserKey),
                             auth::toJson(auth::AuthUser{"user-1", std::nullopt, std::nullopt}).dump());
    show();
    // A cached user can fill the page before the server has answered. Waiting for the refresh to
    // end as well makes the checks below apply to the final state.
    ASSERT_TRUE(pumpUntil([&] { return signedInShown() && !stores.authStore->isRefreshingSession(); }, 10s));
    EXPECT_EQ(itemText(item("accountName")), QStringLiteral("Quillo User"));
    EXPECT_EQ(itemText(item("accountEmail")), QStringLiteral("No email available"));
    EXPECT_EQ(itemText(item("accountInitials")), QStringLiteral("QU"));
    settle();
    screenshot("account-signed-in-no-name");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
