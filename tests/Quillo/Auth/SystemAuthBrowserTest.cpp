/*
 * Drives SystemAuthBrowser without a real browser: the launch and log hooks are lambdas that
 * record what they are given, and callbacks are handed in by calling deliverCallback directly. A
 * typical test starts a sign-in, keeps the returned task, ends the sign-in by a callback, a
 * cancellation, a newer sign-in or a clock step, and then runs the task to completion to read its
 * Outcome. The page is launched during the authenticate call itself, so the pending state can be
 * checked before the task is awaited. The time limit test builds its own browser around a manual
 * clock, and the last test exercises OneShotContinuation alone.
 */
#include "quillo/auth/SystemAuthBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"

namespace quillo::auth {
namespace {

using Outcome = Result<std::string, AuthBrowserError>;

// True only for a WebAuthenticationError with canceledLogin. A success, a timedOut code or a plain
// AuthError gives false, so tests of those outcomes compare them directly.
bool isUserCancel(const Outcome &outcome)
{
    if (outcome)
        return false;
    // Gives null when the variant holds another error type, which the return line checks before
    // reading the code.
    const auto *web = std::get_if<WebAuthenticationError>(&outcome.error());
    return web && web->code == WebAuthenticationError::Code::canceledLogin;
}

class SystemAuthBrowserTest : public ::testing::Test {
protected:
    QCoro::Task<Outcome> open(const char *page, async::CancellationToken cancel = {})
    {
        return browser.authenticate(QUrl(QString::fromLatin1(page)), "quillo", std::move(cancel));
    }

    // The recorders and the launches flag are declared before the browser, whose lambdas use them
    // through this, so they are built first and destroyed last.
    std::vector<QUrl> opened;
    std::vector<std::string> logs;
    // Read at each launch, so a test can change it after the fixture has built the browser.
    bool launches = true;
    SystemAuthBrowser browser{{[this](const QUrl &url) {
                                   opened.push_back(url);
                                   return launches;
                               },
                               [this](const std::string &line) { logs.push_back(line); }}};
};

TEST_F(SystemAuthBrowserTest, CallbackOfTheSchemeInAnyCaseEndsThePendingSignInOnce)
{
    auto pending = open("https://auth.example.com/proxy?authorizationURL=x");
    // Stops the test here on failure, since the next line indexes opened[0].
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), "https://auth.example.com/proxy?authorizationURL=x");
    EXPECT_TRUE(browser.hasPendingSignIn());
    EXPECT_FALSE(browser.deliverCallback("https://auth/callback?cookie=a")); // another scheme
    // The scheme is matched without regard to case, while the outcome below keeps the text as
    // delivered: capitals stay and %20 is not decoded.
    EXPECT_TRUE(browser.deliverCallback("QuiLLo://auth/callback?cookie=a%20b"));
    EXPECT_FALSE(browser.hasPendingSignIn());
    EXPECT_FALSE(browser.deliverCallback("quillo://auth/callback?cookie=second"));
    EXPECT_EQ(async::runToCompletion(std::move(pending)), Outcome("QuiLLo://auth/callback?cookie=a%20b"));
    EXPECT_TRUE(logs.empty());
}

TEST_F(SystemAuthBrowserTest, CallbackWithNothingPendingIsDropped)
{
    EXPECT_FALSE(browser.deliverCallback("quillo://auth/callback?cookie=a"));
    auto pending = open("https://auth.example.com/proxy");
    browser.cancelSignIn();
    EXPECT_TRUE(isUserCancel(async::runToCompletion(std::move(pending))));
    EXPECT_FALSE(browser.deliverCallback("quillo://auth/callback?cookie=a"));
}

TEST_F(SystemAuthBrowserTest, NewSignInClosesThePendingOne)
{
    auto first = open("https://auth.example.com/one");
    auto second = open("https://auth.example.com/two");
    // The second call launches its own page instead of joining the first sign-in.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(isUserCancel(async::runToCompletion(std::move(first))));
    // The first one's end leaves the second pending.
    EXPECT_TRUE(browser.hasPendingSignIn());
    EXPECT_TRUE(browser.deliverCallback("quillo://auth/callback?n=2"));
    EXPECT_EQ(async::runToCompletion(std::move(second)), Outcome("quillo://auth/callback?n=2"));
}

TEST_F(SystemAuthBrowserTest, CancelledCallerClosesThePageAndResumesOnce)
{
    async::CancellationSource cancel;
    auto pending = open("https://auth.example.com/proxy", cancel.token());
    cancel.cancel();
    // A callback racing the cancellation loses: the first result wins.
    browser.deliverCallback("quillo://auth/callback?late=1");
    EXPECT_TRUE(isUserCancel(async::runToCompletion(std::move(pending))));
    EXPECT_FALSE(browser.hasPendingSignIn());
}

TEST_F(SystemAuthBrowserTest, AlreadyCancelledCallerOpensNoPage)
{
    async::CancellationSource cancel;
    // Cancelling before authenticate is what keeps the launch hook from running, so opened stays
    // empty.
    cancel.cancel();
    auto pending = open("https://auth.example.com/proxy", cancel.token());
    EXPECT_TRUE(isUserCancel(async::runToCompletion(std::move(pending))));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(browser.hasPendingSignIn());
}

TEST_F(SystemAuthBrowserTest, PageThatCannotBeOpenedFailsAsCancelled)
{
    // Has to be set before open, because the launch result is read during that call.
    launches = false;
    auto pending = open("https://auth.example.com/proxy");
    EXPECT_FALSE(browser.hasPendingSignIn());
    // A failed launch is reported as AuthError::cancelled, a different alternative from the
    // canceledLogin that isUserCancel looks for.
    EXPECT_EQ(async::runToCompletion(std::move(pending)), Outcome(fail(AuthBrowserError(AuthError::cancelled))));
    EXPECT_EQ(logs, std::vector<std::string>{"[AuthBrowser] xdg-open start() returned false"});
}

TEST(SystemAuthBrowserTimeLimitTest, ASignInWhoseCallbackNeverComesEndsAfterTenMinutes)
{
    using namespace std::chrono_literals;
    // Declared before the browser, which is given its address, so that it outlives it.
    async::ManualClock clock;
    std::vector<std::string> logs;
    SystemAuthBrowserOptions options;
    options.launch = [](const QUrl &) { return true; };
    options.log = [&logs](const std::string &line) { logs.push_back(line); };
    options.clock = &clock;
    SystemAuthBrowser browser(options);

    auto pending = browser.authenticate(QUrl(QStringLiteral("https://auth.example.com/proxy")), "quillo", {});
    // One second short of the limit. The next step of 1s reaches exactly ten minutes, and that is
    // already enough to end the sign-in.
    clock.advance(9min + 59s);
    EXPECT_TRUE(browser.hasPendingSignIn());
    clock.advance(1s);
    EXPECT_FALSE(browser.hasPendingSignIn());
    const auto outcome = async::runToCompletion(std::move(pending));
    ASSERT_FALSE(outcome);
    const auto *web = std::get_if<WebAuthenticationError>(&outcome.error());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->code, WebAuthenticationError::Code::timedOut);
    EXPECT_EQ(web->description, SystemAuthBrowser::kTimedOutText);
    EXPECT_EQ(logs, std::vector<std::string>{"[AuthBrowser] sign-in timed out waiting for the callback"});
    EXPECT_FALSE(browser.deliverCallback("quillo://auth/callback?cookie=late")) << "a late callback is dropped";

    // A callback in time stops the limit: nothing fires later.
    auto second = browser.authenticate(QUrl(QStringLiteral("https://auth.example.com/proxy")), "quillo", {});
    clock.advance(5min);
    EXPECT_TRUE(browser.deliverCallback("quillo://auth/callback?cookie=a"));
    EXPECT_EQ(async::runToCompletion(std::move(second)), Outcome("quillo://auth/callback?cookie=a"));
    // 5 and 20 minutes add up to 25, well past the second sign-in's limit, yet the log still holds
    // just the line from the first.
    clock.advance(20min);
    EXPECT_EQ(logs.size(), 1u);
    // The timer itself is gone, not merely ignored when it fires.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(OneShotContinuationTest, FirstResultWinsFromAnyThread)
{
    OneShotContinuation<int> continuation;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    // The loop variable is captured by value, since it changes while earlier threads may still be
    // starting.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { accepted += continuation.resume(i) ? 1 : 0; });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_TRUE(continuation.resumed().isSet());
    // The first take removes the stored value, so the second finds none.
    EXPECT_TRUE(continuation.take().has_value());
    EXPECT_FALSE(continuation.take().has_value());
}

} // namespace
} // namespace quillo::auth
