// The cloud-token refresh loop kept in step with the sign-in state and the
// provider selections, on a real sign-in store against the local
// authentication server and a real token store whose backend answers from a
// script, all on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ModelTestFixture.h"

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/testing/FakeSignIn.h"

namespace quillo::orchestrator::testing {
namespace {

using AuthState = auth::AuthStore::State;
using Mode = QuilloModel::CloudTokenAuthMode;
using Answer = Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>;

const AIProviderConfig kOnDevice{*Uuid::parse("00000000-0000-4000-8000-0000000000B1"), "My device model",
                                 BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig kCloud{*Uuid::parse("00000000-0000-4000-8000-0000000000D1"), "My cloud model",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const auth::AuthUser kCachedUser{"cached-1", "old@example.com", "Old Name"};
const std::string kSecret = "secret-provider-token";

const std::string kStartingAnonymous =
    "CloudToken: starting refresh loop (compose=true, transcribe=false, authMode=anonymous)";
const std::string kRefreshAnonymous = "CloudToken: triggering immediate refresh authMode=anonymous";

// The token backend: answers from a queue, or holds a request (for good)
// when the queue is empty.
class CloudTokenSyncFetcher final : public auth::CloudTokenFetching {
public:
    QCoro::Task<Answer> fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken cancel) override
    {
        ++requests;
        if (!answers.empty()) {
            Answer answer = answers.front();
            answers.pop_front();
            co_return answer;
        }
        auto held = std::make_shared<async::OneShotEvent>();
        holding.push_back(held);
        co_await held->wait(cancel);
        co_return fail(auth::CloudTokenFetchError(async::Error::cancelled()));
    }

    std::deque<Answer> answers;
    std::vector<std::shared_ptr<async::OneShotEvent>> holding;
    int requests = 0;
};

Answer observation(const std::string &json)
{
    auto decoded = auth::ProvisionObservationEnvelope::decodeText(json);
    EXPECT_TRUE(decoded.has_value()) << json;
    return decoded.value_or(auth::ProvisionObservationEnvelope{});
}

class CloudTokenSyncTest : public ::testing::Test {
protected:
    ~CloudTokenSyncTest() override
    {
        fixture.reset();
        tokens.reset();
        authStore.reset();
        async::drainEvents();
    }

    // The stores, then an observing model with the on-device recogniser
    // selected (and a cloud one configured).
    void make()
    {
        authStore = signIn.makeStore(*authDefaults, keychain);

        auth::CloudTokenStoreOptions tokenOptions;
        tokenOptions.fetcher = &fetcher;
        tokenOptions.refreshAuthSession = []() -> QCoro::Task<> { co_return; };
        tokenOptions.handleUnrecoverableInvalidToken = [] {};
        tokenOptions.clock = &clock;
        tokenOptions.cache = &cache;
        tokens = std::make_unique<auth::CloudTokenStore>(std::move(tokenOptions));

        ModelFixtureOptions options;
        options.startObservers = true;
        options.authStore = authStore.get();
        options.cloudTokenStore = tokens.get();
        options.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kOnDevice, kCloud});
            f.settingsStore.setTranscribeProviderId(kOnDevice.id);
        };
        fixture = std::make_unique<ModelFixture>(options);
    }

    void signInFromCache()
    {
        signIn.leaveSession(*authDefaults, keychain, kCachedUser);
    }

    // The user's browser: the sign-in page followed to its callback address.
    void signInThroughTheBrowser()
    {
        authStore->signIn("google");
        ASSERT_TRUE(waitUntil([&] { return !signIn.opened.empty(); }));
        ASSERT_TRUE(signIn.followSignInPage());
        ASSERT_TRUE(waitUntil([&] { return authStore->state().isSignedIn(); }));
    }

    // A ready observation holding a token for DashScope.
    Answer ready() const
    {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
        const auto expiry = std::to_string(now + 3600);
        return observation(R"({"status": "ready", "tokens": {"dashscope": {"token": ")" + kSecret +
                           R"(", "expiresAt": )" + expiry + R"(}}, "refreshAfter": )" + expiry + "}");
    }

    template <class Alternative>
    bool tokenStateIs() const
    {
        return std::holds_alternative<Alternative>(tokens->state().value());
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
    quillo::testing::FakeSignIn signIn{clock};
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    std::unique_ptr<settings::UserDefaults> authDefaults = settings::UserDefaults::inMemory();
    auth::CloudTokenCache cache{clock};
    CloudTokenSyncFetcher fetcher;
    std::unique_ptr<auth::AuthStore> authStore;
    std::unique_ptr<auth::CloudTokenStore> tokens;
    // Last: the model goes before the stores it watches.
    std::unique_ptr<ModelFixture> fixture;
};

TEST_F(CloudTokenSyncTest, FirstLaunchSignedOutStartsTheLoopAndRefreshesAtOnce)
{
    fetcher.answers.push_back(ready());
    make();
    EXPECT_EQ(cloudTokenLines(), (std::vector<std::string>{kStartingAnonymous, kRefreshAnonymous}));
    EXPECT_EQ(fixture->model->lastCloudTokenAuthMode(), Mode::anonymous);
    EXPECT_TRUE(tokens->isRefreshLoopRunning());
    ASSERT_TRUE(waitUntil([&] { return tokenStateIs<app::CloudAccessState::Ready>(); }));
    EXPECT_GE(fetcher.requests, 1);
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
    fetcher.answers.push_back(ready());
    fetcher.answers.push_back(ready());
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
    EXPECT_TRUE(tokens->isRefreshLoopRunning());
    expectNoSecretLogged();
}

TEST_F(CloudTokenSyncTest, SigningOutConvergesTheInteractionClearsTheTokensAndStartsAnonymously)
{
    signInFromCache();
    fetcher.answers.push_back(ready());
    make();
    EXPECT_EQ(cloudTokenLines(),
              (std::vector<std::string>{
                  "CloudToken: starting refresh loop (compose=true, transcribe=false, authMode=signedIn)",
                  "CloudToken: triggering immediate refresh authMode=signedIn"}));
    ASSERT_TRUE(waitUntil([&] { return tokenStateIs<app::CloudAccessState::Ready>() && !authStore->isRefreshingSession(); }));
    ASSERT_TRUE(authStore->state().isSignedIn());
    ASSERT_TRUE(cache.get("dashscope"));
    async::drainEvents();
    fixture->model->beginPushToTalkSessionState(7, std::nullopt, std::nullopt);
    const auto before = cloudTokenLines().size();
    const auto messagesBefore = fixture->messages().size();

    // Nothing more is answered: the store stays as the sign-out left it.
    authStore->signOut();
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
    EXPECT_FALSE(cache.get("dashscope"));
    EXPECT_FALSE(tokens->token("dashscope"));
    EXPECT_EQ(tokens->state(), app::CloudAccessState::idle());
    EXPECT_TRUE(tokens->isRefreshLoopRunning());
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
        fetcher.answers.push_back(*row.firstAnswer == "ready" ? ready() : observation(*row.firstAnswer));
    make();
    if (row.firstAnswer) {
        ASSERT_TRUE(waitUntil([&] { return !fetcher.holding.empty() || !tokens->isRefreshing(); }));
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
    EXPECT_TRUE(tokens->isRefreshLoopRunning());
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
    const int requests = fetcher.requests;

    fixture->model.reset();
    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    fixture->settingsStore.setChatProviderId(kCloud.id);
    authStore->signIn("google");
    ASSERT_TRUE(waitUntil([&] { return !signIn.opened.empty(); }));
    async::drainEvents();
    EXPECT_EQ(cloudTokenLines().size(), before);
    EXPECT_EQ(fetcher.requests, requests);
}

} // namespace
} // namespace quillo::orchestrator::testing
