/*
 * Runs the account view model over real settings, provider, sign-in and token stores, with the
 * cloud side faked, and checks the state it derives from them. A test first prepares the cached
 * session if it wants one, then builds the stores and the model, then changes a store and lets the
 * event loop run before reading the model. Expected statuses are built with the projector from the
 * token store's current snapshot, so the tests check which access the model picks rather than the
 * wording. Signal spies check that recomputing an equal snapshot stays silent.
 */
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/mainui/dashboard/viewmodels/AccessSessionProjector.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/FakeCloudAccount.h"

using namespace quillo;
using namespace quillo::mainui::dashboard::viewmodels;
using app::CloudAccessBootstrapIssue;
using app::CloudProviderAccessState;
using auth::AuthUser;
using domain::transcribe::EngineType;
using Phase = AccessSessionSnapshot::AccountPhase;
using State = auth::AuthStore::State;

namespace {

// The ids of these configurations are distinct because the selection is stored by id. This one
// runs on the device, the next two are cloud engines that need a token.
const AIProviderConfig B{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "My device model",
                         BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
const AIProviderConfig D{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "My Lirant",
                         DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig V{*Uuid::parse("00000000-0000-4000-8000-00000000000F"), "My Ondrix",
                         VolcengineRealtimeProviderConfig{}};
// A chat provider, useful as noise in a list: it does no transcription, so the account page has
// nothing to follow when it stands alone.
const AIProviderConfig Chat{*Uuid::parse("00000000-0000-4000-8000-0000000000C1"), "Rewrite",
                            OpenAIChatProviderConfig{"https://chat.example", "chat-model"}};
// The cached and the server user differ in every field, so a test can tell whether the start-up
// validation has already replaced one with the other.
const AuthUser kCachedUser{"cached-1", "old@example.com", "Old Name"};
const AuthUser kServerUser{"user-1", "ada@example.com", "Ada"};

// Runs the event loop until the condition holds or ten seconds pass. The condition is evaluated
// once more at the end, so one that became true in the last pass still counts.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Takes expected values from the projector itself; its texts are pinned by its own table test.
CloudEngineStatusPresentation presentation(std::optional<CloudProviderAccessState> access, bool signedIn)
{
    return AccessSessionProjector::cloudEngineStatusPresentation(access, signedIn);
}

const CloudEngineStatusPresentation kPreparing{"Preparing", app::CloudStatusTone::neutral, false, std::nullopt};

class AccountViewModelTest : public ::testing::Test {
protected:
    // The view model goes before the account's stores it watches.
    ~AccountViewModelTest() override { vm.reset(); }

    // With `settle`, waits for the sign-in store's start-up validation.
    void make(std::vector<AIProviderConfig> list, std::optional<Uuid> selected, bool settle = true)
    {
        // The list goes in before the settings store is built and the selection is made, so the
        // selected id can be found by the time the model reads it.
        providers.setProviders(std::move(list));
        settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
        settings->setTranscribeProviderId(selected);

        // The model is made right after the stores, with no event loop turn between, so it starts
        // from the state they have before the validation answers.
        account.makeStores();
        vm = std::make_unique<AccountViewModel>(*account.authStore, *account.tokens, *settings, providers,
                                                account.cache);
        if (settle) {
            // A failed assertion leaves this helper only; the calling test goes on.
            ASSERT_TRUE(account.waitForSessionCheck());
        }
    }

    void signInFromCache()
    {
        // Has to come before make(), because the stores built there pick up the cached session
        // when they start.
        account.leaveSession(kCachedUser);
    }

    // A successful provisioning holding a token for DashScope only.
    void provisionDashScope()
    {
        // The manual clock gives the base, and the token lives one hour from it. At second 1000
        // the reply reads "expiresAt": 4600 and "refreshAfter": 4600. The token key comes from the
        // DashScope configuration, so the reply names the same key the model looks up, and
        // Volcengine is left without a token.
        const auto expiry = std::to_string(tokenNow() + 3600);
        ASSERT_TRUE(account.refreshWith(quillo::testing::provisionReply(
            R"({"status": "ok", "tokens": {")" + *D.capabilities().cloudTokenKey + R"(": {"token": "t", "expiresAt": )" +
            expiry + R"(}}, "refreshAfter": )" + expiry + "}")));
        ASSERT_TRUE(std::holds_alternative<app::CloudAccessState::Ready>(account.tokens->state().value()));
    }

    // Whole seconds since the epoch by the manual clock, not the system's, so expiry times agree
    // with what the stores under test see.
    std::int64_t tokenNow() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    }

    // Reads the token store's snapshot at the moment of the call. Build an expectation after
    // provisioning, not before, or it holds the older snapshot.
    std::optional<CloudProviderAccessState> available() const
    {
        return CloudProviderAccessState::available(account.tokens->state().snapshot());
    }
    std::optional<CloudProviderAccessState> missingToken() const
    {
        return CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken,
                                                     account.tokens->state().snapshot());
    }

    // Declaration order matters: the account and the provider store take the clock or the defaults
    // when they are constructed. The settings store and the model are pointers because a test
    // prepares the providers and the cached session before they can be built.
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    quillo::testing::FakeCloudAccount account{clock, *defaults};
    // Reports the device as compatible whatever machine runs the tests, so the on-device engine
    // does not depend on the host.
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus{app::MLXCompatibilityStatus::Compatible{}}; }, nullptr};
    std::unique_ptr<settings::SettingsStore> settings;
    std::unique_ptr<AccountViewModel> vm;
};

// The failure message is dropped on the way, since the failed phase carries none, while the user
// of a signed-in state is passed on whole. The last check would catch a mapping that kept the case
// but lost the user.
TEST(AccountPhaseTest, FollowsTheSignInStateOneToOne)
{
    EXPECT_EQ(AccountViewModel::accountPhase(State::signedOut()), Phase::signedOut());
    EXPECT_EQ(AccountViewModel::accountPhase(State::signingIn()), Phase::signingIn());
    EXPECT_EQ(AccountViewModel::accountPhase(State::restoringSession()), Phase::restoringSession());
    EXPECT_EQ(AccountViewModel::accountPhase(State::failed("Session token missing.")), Phase::failed());
    EXPECT_EQ(AccountViewModel::accountPhase(State::signedIn(kServerUser)), Phase::signedIn(kServerUser));
    EXPECT_NE(AccountViewModel::accountPhase(State::signedIn(kServerUser)), Phase::signedIn(kCachedUser));
}

TEST_F(AccountViewModelTest, StartsFromTheStoresStates)
{
    // Built without settling, so the first readings show the cached user before the server has
    // answered. The engine status is Preparing because the token store is still idle.
    signInFromCache();
    make({D}, std::nullopt, false);
    EXPECT_EQ(vm->authState(), State::signedIn(kCachedUser));
    EXPECT_EQ(vm->cloudTokenState(), app::CloudAccessState::idle());
    EXPECT_EQ(vm->accessSessionSnapshot(), (AccessSessionSnapshot{Phase::signedIn(kCachedUser), kPreparing}));
    // The validation answers with the server's user.
    ASSERT_TRUE(waitUntil([&] { return vm->authState() == State::signedIn(kServerUser); }));
    EXPECT_EQ(vm->accessSessionSnapshot().accountPhase, Phase::signedIn(kServerUser));
    // Addresses are compared: the model hands out the very stores it was given.
    EXPECT_EQ(&vm->authStore(), account.authStore.get());
    EXPECT_EQ(&vm->cloudTokenStore(), account.tokens.get());
}

// The on-device engine gives nullopt both before and after provisioning. The cloud engines are
// judged one by one: with a token for DashScope alone, DashScope is available and Volcengine
// misses its token.
TEST_F(AccountViewModelTest, OnDeviceEngineHasNoCloudStatus)
{
    signInFromCache();
    make({B, D, V}, std::nullopt);
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::mlx), std::nullopt);
    provisionDashScope();
    // The tokens are in the cache by the time the snapshot follows the store.
    EXPECT_EQ(vm->accessSessionSnapshot().cloudEngine, presentation(available(), true));
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::mlx), std::nullopt);
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::dashscope), presentation(available(), true));
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::volcengine), presentation(missingToken(), true));
}

TEST_F(AccountViewModelTest, EngineWithoutAProviderIsPreparing)
{
    signInFromCache();
    make({D}, std::nullopt);
    provisionDashScope();
    // The token store is ready here, but no Volcengine provider is configured, so there is no
    // access to project and a signed-in user sees Preparing rather than a missing token.
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::volcengine), kPreparing);
}

// Which provider the account page's cloud status follows.
TEST_F(AccountViewModelTest, AccountPageFollowsDashScopeThenTheSelection)
{
    struct Row {
        const char *name;
        std::vector<AIProviderConfig> providers;
        std::optional<Uuid> selected;
        bool dashScopeToken; // whether the followed provider holds a token
        bool preparing = false;
    };
    // A DashScope provider wins even when another is listed first and selected, as in the first
    // row. Without one the selection decides: the third row lists Volcengine first but selects the
    // on-device provider, and gets the available status.
    const std::vector<Row> rows{
        {"dashscope_before_selected_volcengine", {V, D}, V.id, true},
        {"selected_volcengine_without_dashscope", {B, V}, V.id, false},
        {"selected_on_device", {V, B}, B.id, true}, // needs no token: available
        {"no_transcription_provider", {Chat}, std::nullopt, false, true},
        {"no_provider", {}, std::nullopt, false, true},
    };
    signInFromCache();
    make({}, std::nullopt);
    provisionDashScope();
    // One model lives through all rows, so each row is also a live change from the one before.
    // Draining lets the model follow the stores before it is read.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        providers.setProviders(row.providers);
        settings->setTranscribeProviderId(row.selected);
        async::drainEvents();
        // The preparing flag is tested first; the token flag means nothing in those rows.
        const auto expected = row.preparing ? kPreparing
                              : row.dashScopeToken ? presentation(available(), true)
                                                   : presentation(missingToken(), true);
        EXPECT_EQ(vm->accessSessionSnapshot().cloudEngine, expected);
    }
}

TEST_F(AccountViewModelTest, SigningInChangesThePhaseAndTheStatus)
{
    make({}, std::nullopt);
    EXPECT_EQ(vm->accessSessionSnapshot(),
              (AccessSessionSnapshot{Phase::signedOut(), presentation(std::nullopt, false)}));
    // Attached after start-up has settled, so the count at the end holds just the changes of this
    // sign-in: one to signing in and one to signed in.
    QSignalSpy authChanges(vm.get(), &AccountViewModel::authStateChanged);

    vm->authStore().signIn("google");
    ASSERT_TRUE(waitUntil([&] { return vm->accessSessionSnapshot().accountPhase == Phase::signingIn(); }));
    ASSERT_TRUE(waitUntil([&] { return !account.signIn.opened.empty(); }));
    EXPECT_TRUE(account.signIn.followSignInPage());
    ASSERT_TRUE(waitUntil([&] { return vm->authState().isSignedIn(); }));

    // With no provider configured the signed-in status stays Preparing; the sign-in alone moved it
    // from Not signed in.
    EXPECT_EQ(vm->accessSessionSnapshot(), (AccessSessionSnapshot{Phase::signedIn(kServerUser), kPreparing}));
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::dashscope), kPreparing);
    EXPECT_EQ(authChanges.count(), 2);
}

TEST_F(AccountViewModelTest, FailedSignInLeavesTheMessageOut)
{
    make({D}, std::nullopt);
    vm->authStore().signIn("google");
    ASSERT_TRUE(waitUntil([&] { return !account.signIn.opened.empty(); }));
    // The callback arrives without a cookie, which turns the sign-in into a failure. The sign-in
    // state keeps the message, while the snapshot shows just the failed phase.
    EXPECT_TRUE(account.signIn.browser.deliverCallback("quillo://auth/callback?state=1"));
    ASSERT_TRUE(waitUntil([&] { return vm->authState().kind() == State::Case::failed; }));
    EXPECT_EQ(vm->authState(), State::failed("No cookie found in callback."));
    EXPECT_EQ(vm->accessSessionSnapshot(), (AccessSessionSnapshot{Phase::failed(), presentation(std::nullopt, false)}));
}

TEST_F(AccountViewModelTest, EqualSnapshotsNotifyOnce)
{
    signInFromCache();
    make({D}, std::nullopt);
    provisionDashScope();
    // Attached after provisioning, so the first two edits start from a settled snapshot. Both
    // leave DashScope as the followed provider and recompute an equal value, which must not
    // notify.
    QSignalSpy changes(vm.get(), &AccountViewModel::accessSessionSnapshotChanged);
    providers.setProviders({D, Chat}); // each recomputes to the same snapshot
    settings->setTranscribeProviderId(D.id);
    async::drainEvents();
    EXPECT_EQ(changes.count(), 0);

    providers.setProviders({V, Chat}); // now follows Volcengine, which has no token
    async::drainEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(vm->accessSessionSnapshot().cloudEngine, presentation(missingToken(), true));
    // Volcengine stays followed although an on-device provider joins the list, so the count
    // remains at one.
    providers.setProviders({V, Chat, B});
    settings->setTranscribeProviderId(V.id);
    async::drainEvents();
    EXPECT_EQ(changes.count(), 1);
}

// A pending reply leaves the state idle and completes the bootstrap degraded.
TEST_F(AccountViewModelTest, BootstrapStateAloneRecomputes)
{
    signInFromCache();
    make({D}, std::nullopt);
    QSignalSpy stateChanges(vm.get(), &AccountViewModel::cloudTokenStateChanged);
    QSignalSpy snapshotChanges(vm.get(), &AccountViewModel::accessSessionSnapshotChanged);
    account.fetcher.queued.push_back(quillo::testing::provisionReply(R"({"status": "pending"})"));
    bool done = false;
    // The store and the flag are parameters, not captures. The lambda object dies at the end of
    // this statement while the coroutine may still be suspended, so captures would dangle; the
    // referenced objects live until the wait below is over.
    [](auth::CloudTokenStore &store, bool &finished) -> QCoro::Task<> {
        co_await store.ensureBootstrapped();
        finished = true;
    }(*account.tokens, done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    async::drainEvents();

    ASSERT_EQ(account.tokens->state(), app::CloudAccessState::idle());
    ASSERT_TRUE(std::holds_alternative<app::CloudAccessBootstrapState::Completed>(account.tokens->bootstrapState().value()));
    // The token state is idle before and after, so its signal stays silent. The completed
    // bootstrap alone moves the snapshot, once, from Preparing to a missing token. A model that
    // listened to the token state alone would miss this.
    EXPECT_EQ(stateChanges.count(), 0);
    EXPECT_EQ(snapshotChanges.count(), 1);
    EXPECT_EQ(vm->accessSessionSnapshot().cloudEngine,
              presentation(CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken,
                                                                 account.tokens->latestSnapshot()),
                           true));
    EXPECT_EQ(vm->cloudEngineStatus(EngineType::dashscope), vm->accessSessionSnapshot().cloudEngine);
}

// Touches each source the model followed after the model is gone: providers, selection, tokens and
// sign-in. Reaching the end without a call into the destroyed model is the check.
TEST_F(AccountViewModelTest, ReleasedModelFollowsNothing)
{
    signInFromCache();
    make({D}, std::nullopt);
    vm.reset();
    providers.setProviders({V});
    settings->setTranscribeProviderId(V.id);
    provisionDashScope();
    account.authStore->signOut();
    async::drainEvents();
    SUCCEED();
}

} // namespace
