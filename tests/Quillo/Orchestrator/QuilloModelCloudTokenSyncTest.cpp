// The cloud-token refresh loop kept in step with the sign-in state and the
// provider selections, on a real sign-in store against the local
// authentication server and a real token store whose backend answers from a
// script, all on a manual clock.
#include <gtest/gtest.h>

#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ModelTestFixture.h"

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/testing/FakeCloudAccount.h"

namespace quillo::orchestrator::testing {
namespace {

using AuthState = auth::AuthStore::State;
using Mode = QuilloModel::CloudTokenAuthMode;
using quillo::testing::ProvisionAnswer;
using quillo::testing::provisionReply;

const AIProviderConfig kOnDevice{*Uuid::parse("00000000-0000-4000-8000-0000000000B1"), "My device model",
                                 BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig kCloud{*Uuid::parse("00000000-0000-4000-8000-0000000000D1"), "My cloud model",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const auth::AuthUser kCachedUser{"cached-1", "old@example.com", "Old Name"};
const std::string kSecret = "secret-provider-token";

const std::string kStartingAnonymous =
    "CloudToken: starting refresh loop (compose=true, transcribe=false, authMode=anonymous)";
const std::string kRefreshAnonymous = "CloudToken: triggering immediate refresh authMode=anonymous";

class CloudTokenSyncTest : public ::testing::Test {
protected:
    // The model goes before the account's stores it watches.
    ~CloudTokenSyncTest() override { fixture.reset(); }

    // The stores, then an observing model with the on-device recogniser
    // selected (and a cloud one configured).
    void make()
    {
        account.makeStores();

        ModelFixtureOptions options;
        options.startObservers = true;
        options.authStore = account.authStore.get();
        options.cloudTokenStore = account.tokens.get();
        options.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kOnDevice, kCloud});
            f.settingsStore.setTranscribeProviderId(kOnDevice.id);
        };
        fixture = std::make_unique<ModelFixture>(options);
    }

    void signInFromCache()
    {
        account.leaveSession(kCachedUser);
    }

    // The user's browser: the sign-in page followed to its callback address.
    void signInThroughTheBrowser()
    {
        account.authStore->signIn("google");
        ASSERT_TRUE(waitUntil([&] { return !account.signIn.opened.empty(); }));
        ASSERT_TRUE(account.signIn.followSignInPage());
        ASSERT_TRUE(waitUntil([&] { return account.authStore->state().isSignedIn(); }));
    }

    // A ready observation holding a token for DashScope.
    ProvisionAnswer ready() const
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
        const auto expiry = std::to_string(now + 3600);
        return provisionReply(R"({"status": "ready", "tokens": {"dashscope": {"token": ")" + kSecret +
                           R"(", "expiresAt": )" + expiry + R"(}}, "refreshAfter": )" + expiry + "}");
    }

    template <class Alternative>
    bool tokenStateIs() const
    {
        return std::holds_alternative<Alternative>(account.tokens->state().value());
    }

    std::vector<std::string> cloudTokenLines() const { return fixture->messagesStartingWith("CloudToken: "); }
    // The cloud-token lines written since `count` of them.
    std::vector<std::string> cloudTokenLinesAfter(std::size_t count) const
    {
        const auto lines = cloudTokenLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
    }

    void expectNoSecretLogged() const
    {
        for (const auto &line : fixture->messages())
            EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    }

    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> authDefaults = settings::UserDefaults::inMemory();
    quillo::testing::FakeCloudAccount account{clock, *authDefaults};
    // Last: the model goes before the stores it watches.
    std::unique_ptr<ModelFixture> fixture;
};

TEST_F(CloudTokenSyncTest, FirstLaunchSignedOutStartsTheLoopAndRefreshesAtOnce)
{
    account.fetcher.queued.push_back(ready());
    make();
    EXPECT_EQ(cloudTokenLines(), (std::vector<std::string>{kStartingAnonymous, kRefreshAnonymous}));
    EXPECT_EQ(fixture->model->lastCloudTokenAuthMode(), Mode::anonymous);
    EXPECT_TRUE(account.tokens->isRefreshLoopRunning());
    ASSERT_TRUE(waitUntil([&] { return tokenStateIs<app::CloudAccessState::Ready>(); }));
    EXPECT_GE(account.fetcher.requests, 1);
    async::drainEvents();
    // Nothing more until something changes.
    EXPECT_EQ(cloudTokenLines().size(), 2u);
    expectNoSecretLogged();
}

TEST_F(CloudTokenSyncTest, WithoutAnAccountNothingIsObservedOrSynchronised)
{
    ModelFixtureOptions options;
    options.startObservers = true;
    ModelFixture withoutAccount(options);
    withoutAccount.settingsStore.setChatProviderId(kCloud.id);
    async::drainEvents();
    EXPECT_TRUE(withoutAccount.messagesStartingWith("CloudToken: ").empty());
    EXPECT_FALSE(withoutAccount.model->lastCloudTokenAuthMode());
    // The observation slot is filled all the same.
    EXPECT_TRUE(withoutAccount.model->startupAndObservationDomain().observationState.cloudTokenObservationTask);
}

TEST_F(CloudTokenSyncTest, SigningInRestartsTheLoopAndRefreshesWhateverTheAccessState)
{
    account.fetcher.queued.push_back(ready());
    account.fetcher.queued.push_back(ready());
    make();
    ASSERT_TRUE(waitUntil([&] { return tokenStateIs<app::CloudAccessState::Ready>(); }));
    async::drainEvents();
    const auto before = cloudTokenLines().size();

    signInThroughTheBrowser();
    ASSERT_TRUE(waitUntil([&] { return fixture->model->lastCloudTokenAuthMode() == Mode::signedIn; }));
    async::drainEvents();
    const auto lines = cloudTokenLinesAfter(before);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CloudToken: restarting refresh loop (compose=true, transcribe=false, authMode=signedIn)");
    EXPECT_EQ(lines[1], "CloudToken: triggering immediate refresh authMode=signedIn");
    // Signing in restarts once; the rest can only be refreshes.
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "CloudToken: triggering immediate refresh authMode=signedIn");
    EXPECT_TRUE(account.tokens->isRefreshLoopRunning());
    expectNoSecretLogged();
}

TEST_F(CloudTokenSyncTest, SigningOutConvergesTheInteractionClearsTheTokensAndStartsAnonymously)
{
    signInFromCache();
    account.fetcher.queued.push_back(ready());
    make();
    EXPECT_EQ(cloudTokenLines(),
              (std::vector<std::string>{
                  "CloudToken: starting refresh loop (compose=true, transcribe=false, authMode=signedIn)",
                  "CloudToken: triggering immediate refresh authMode=signedIn"}));
    ASSERT_TRUE(waitUntil([&] { return tokenStateIs<app::CloudAccessState::Ready>() && !account.authStore->isRefreshingSession(); }));
    ASSERT_TRUE(account.authStore->state().isSignedIn());
    ASSERT_TRUE(account.cache.get("dashscope"));
    async::drainEvents();
    fixture->model->beginPushToTalkSessionState(7, std::nullopt, std::nullopt);
    const auto before = cloudTokenLines().size();
    const auto messagesBefore = fixture->messages().size();

    // Nothing more is answered: the store stays as the sign-out left it.
    account.authStore->signOut();
    ASSERT_TRUE(waitUntil([&] { return fixture->model->lastCloudTokenAuthMode() == Mode::anonymous; }));
    async::drainEvents();

    const auto lines = cloudTokenLinesAfter(before);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"CloudToken: signed out — clearing cached cloud tokens", kStartingAnonymous,
                                        kRefreshAnonymous}));
    // The pass's second synchronisation finds access still unsettled and asks again.
    for (std::size_t i = 3; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], kRefreshAnonymous);
    // The interaction is converged before the tokens go.
    const auto messages = fixture->messages();
    const std::vector<std::string> after(messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore), messages.end());
    const auto converged = std::find(after.begin(), after.end(),
                                     "Interaction: converge reason=auth-signed-out ptt_sid=7 compose_sid=0");
    const auto cleared = std::find(after.begin(), after.end(), "CloudToken: signed out — clearing cached cloud tokens");
    ASSERT_NE(converged, after.end());
    EXPECT_LT(converged, cleared);
    EXPECT_EQ(fixture->model->interactionDomain().sessionState.activePushToTalkSessionID(), 0u);
    // Cleared: nothing cached, nothing held, the state back at rest; the loop runs again.
    EXPECT_FALSE(account.cache.get("dashscope"));
    EXPECT_FALSE(account.tokens->token("dashscope"));
    EXPECT_EQ(account.tokens->state(), app::CloudAccessState::idle());
    EXPECT_TRUE(account.tokens->isRefreshLoopRunning());
    expectNoSecretLogged();
}

// A change of the transcription provider with the same sign-in state: the
// loop is left running; a refresh is asked for only while access is not
// settled.
struct ProviderChangeCase {
    const char *name;
    std::optional<std::string> firstAnswer; // none: the first request is still open
    bool refreshes;
    friend void PrintTo(const ProviderChangeCase &row, std::ostream *out) { *out << row.name; }
};

class CloudTokenSyncProviderChangeTest : public CloudTokenSyncTest,
                                         public ::testing::WithParamInterface<ProviderChangeCase> {};

TEST_P(CloudTokenSyncProviderChangeTest, RefreshesOnlyWhileAccessIsNotSettled)
{
    const auto &row = GetParam();
    if (row.firstAnswer)
        account.fetcher.queued.push_back(*row.firstAnswer == "ready" ? ready() : provisionReply(*row.firstAnswer));
    make();
    if (row.firstAnswer) {
        ASSERT_TRUE(waitUntil([&] { return account.fetcher.held > 0 || !account.tokens->isRefreshing(); }));
    }
    async::drainEvents();
    ASSERT_NE(tokenStateIs<app::CloudAccessState::Ready>() || tokenStateIs<app::CloudAccessState::Blocked>(),
              row.refreshes)
        << row.name;
    const auto before = cloudTokenLines().size();

    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    async::drainEvents();

    const auto lines = cloudTokenLinesAfter(before);
    if (!row.refreshes) {
        EXPECT_TRUE(lines.empty()) << row.name;
    } else {
        // The pass synchronises, re-arms and synchronises again: both ask.
        EXPECT_EQ(lines, (std::vector<std::string>{kRefreshAnonymous, kRefreshAnonymous})) << row.name;
    }
    EXPECT_TRUE(account.tokens->isRefreshLoopRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloudTokenSyncProviderChangeTest,
    ::testing::Values(ProviderChangeCase{"ready", "ready", false},
                      ProviderChangeCase{"blocked", R"({"status": "blocked", "error": "provider_unavailable"})", false},
                      ProviderChangeCase{"expired", R"({"status": "expired"})", true},
                      ProviderChangeCase{"unavailable", R"({"status": "offlineTransient", "error": "busy"})", true},
                      ProviderChangeCase{"idle", std::nullopt, true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(CloudTokenSyncTest, OneArmingFiresOnceAndTheNextChangeIsSeenAgain)
{
    make(); // the first request stays open: access is idle
    async::drainEvents();
    const auto before = cloudTokenLines().size();

    // Three of the watched values change in one turn: one pass.
    fixture->settingsStore.setChatProviderId(kCloud.id);
    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    fixture->providers.setProviders({kCloud, kOnDevice});
    async::drainEvents();
    EXPECT_EQ(cloudTokenLinesAfter(before), (std::vector<std::string>{kRefreshAnonymous, kRefreshAnonymous}));

    // Re-armed: the next change is seen.
    fixture->settingsStore.setChatProviderId(std::nullopt);
    async::drainEvents();
    EXPECT_EQ(cloudTokenLinesAfter(before).size(), 4u);
}

TEST_F(CloudTokenSyncTest, ObservationEndsWithTheModel)
{
    make();
    async::drainEvents();
    const auto before = cloudTokenLines().size();
    const int requests = account.fetcher.requests;

    fixture->model.reset();
    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    fixture->settingsStore.setChatProviderId(kCloud.id);
    account.authStore->signIn("google");
    ASSERT_TRUE(waitUntil([&] { return !account.signIn.opened.empty(); }));
    async::drainEvents();
    EXPECT_EQ(cloudTokenLines().size(), before);
    EXPECT_EQ(account.fetcher.requests, requests);
}

} // namespace
} // namespace quillo::orchestrator::testing
