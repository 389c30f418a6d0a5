/*
 * Checks how the start-up coordinator turns a resolved context into a stage and when it does so.
 * start() evaluates at once, while each observed store signal posts one evaluation to the main
 * loop, which runs when the test drains events. An evaluation resolves the context, and only a
 * stage different from the current one is logged and applied. The tests therefore compare two
 * figures: how often the context was resolved and which stages were applied. A last test repeats
 * the signal part over the real stores.
 */
#include "quillo/startup/StartupCoordinator.h"

#include <gtest/gtest.h>

#include <deque>

#include "quillo/async/MainThread.h"
#include "quillo/startup/StoreObservation.h"
#include "StartupTestSupport.h"

namespace {

using namespace quillo;
using namespace quillo::app;
using namespace quillo::startup;
using quillo::startup::testing::FakeStores;
using quillo::startup::testing::TestLog;

const Uuid kCloud = *Uuid::parse("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid kOther = *Uuid::parse("AAAAAAAA-0000-0000-0000-000000000002");

// A context with no missing permissions and a compatible provider, which evaluates to the booting
// stage for the given id and model.
StartupContext cloudContext(Uuid id, std::string model = "paraformer")
{
    return {{}, StartupProviderSnapshot{id, std::move(model), false, false, true, true, MLXCompatibilityStatus::Compatible{}}};
}

class StartupCoordinatorTest : public ::testing::Test {
protected:
    // The lambdas read the fixture when called, so contexts can be swapped between evaluations
    // after the coordinator exists.
    std::unique_ptr<StartupCoordinator> make()
    {
        StartupCoordinator::Dependencies deps;
        deps.observed = {settings::observedChange(&stores, &FakeStores::onboardingCompletedChanged),
                         settings::observedChange(&stores, &FakeStores::transcribeProviderIdChanged),
                         settings::observedChange(&stores, &FakeStores::providersChanged)};
        deps.logger = log.logger();
        deps.resolveContext = [this] {
            // Counted before the context is chosen, so evaluations that change nothing are counted
            // too.
            ++resolves;
            if (queued.empty())
                return context;
            auto next = queued.front();
            queued.pop_front();
            return next;
        };
        deps.applyStage = [this](const StartupStage &stage) {
            // Recorded before the hook runs, so the list is in order even when the hook causes
            // another evaluation.
            applied.push_back(stage);
            if (onApply)
                onApply();
        };
        return std::make_unique<StartupCoordinator>(std::move(deps));
    }

    async::ManualClock clock;
    TestLog log{clock};
    FakeStores stores;
    StartupContext context = cloudContext(kCloud);
    // Contexts handed out before `context`, one per evaluation.
    std::deque<StartupContext> queued;
    int resolves = 0;
    std::vector<StartupStage> applied;
    // Left empty in most tests; set to run code from inside the applying step.
    std::function<void()> onApply;
};

TEST_F(StartupCoordinatorTest, FirstEvaluationEntersBootingWithOneLine)
{
    auto coordinator = make();
    coordinator->start();

    // Events have not been drained yet, so this also shows that the first evaluation happens
    // inside start().
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], StartupStage::booting(kCloud, "paraformer"));
    EXPECT_EQ(coordinator->state().stage, applied[0]);
    EXPECT_EQ(log.messagesStartingWith("Startup: "),
              std::vector<std::string>{"Startup: none -> booting(providerId: AAAAAAAA-0000-0000-0000-000000000001, "
                                       "modelId: \"paraformer\")"});
}

TEST_F(StartupCoordinatorTest, AChangeThatKeepsTheStageLogsAndAppliesNothing)
{
    auto coordinator = make();
    coordinator->start();
    async::drainEvents();

    Q_EMIT stores.providersChanged();
    async::drainEvents();

    // The second evaluation did run, but it gave an equal stage, so the applied list and the log
    // stay at one entry.
    EXPECT_EQ(resolves, 2);
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_EQ(log.messagesStartingWith("Startup: ").size(), 1u);
}

TEST_F(StartupCoordinatorTest, EachObservedChangeRunsExactlyOneEvaluation)
{
    auto coordinator = make();
    coordinator->start();
    async::drainEvents();
    ASSERT_EQ(resolves, 1);

    // Pointers to the signal members let one loop go through all the signals that make() observes.
    for (auto signal : {&FakeStores::onboardingCompletedChanged, &FakeStores::transcribeProviderIdChanged,
                        &FakeStores::providersChanged}) {
        const auto before = resolves;
        Q_EMIT(stores.*signal)();
        // The evaluation runs in its own turn of the main loop, not inside the signal.
        EXPECT_EQ(resolves, before);
        async::drainEvents();
        EXPECT_EQ(resolves, before + 1);
    }
}

TEST_F(StartupCoordinatorTest, TwoQuickChangesEvaluateInOrderOnTheStoredState)
{
    auto coordinator = make();
    coordinator->start();
    async::drainEvents();

    // Both changes land before either evaluation runs; each evaluation reads
    // the context of its own moment.
    queued = {StartupContext{{StartupPermission::microphone}, std::nullopt}, cloudContext(kOther, "nova")};
    Q_EMIT stores.transcribeProviderIdChanged();
    Q_EMIT stores.providersChanged();
    async::drainEvents();

    // One stage from start() and one from each queued context. Had both evaluations read the final
    // state, the blocked stage in the middle would be absent.
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_TRUE(applied[1].blocked());
    EXPECT_EQ(applied[2], StartupStage::booting(kOther, "nova"));
    const auto lines = log.messagesStartingWith("Startup: ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Startup: booting(providerId: AAAAAAAA-0000-0000-0000-000000000001, modelId: \"paraformer\") -> "
                        "blocked(route: onboarding, reason: missingPermissions([microphone]))");
    // rfind with position 0 matches only at the beginning, so this is a prefix check.
    EXPECT_EQ(lines[2].rfind("Startup: blocked(route: onboarding, reason: missingPermissions([microphone])) -> booting(", 0),
              0u)
        << lines[2];
}

TEST_F(StartupCoordinatorTest, AnEvaluationCausedByApplyingSeesTheNewState)
{
    auto coordinator = make();
    // Evaluates again while the first stage is still being applied. The new stage must already be
    // the current one by then: the nested evaluation finds no difference and stops, where the old
    // state would make it apply again without end.
    onApply = [&] { coordinator->evaluate(); };
    coordinator->start();

    EXPECT_EQ(resolves, 2);
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(StartupCoordinatorTest, PermissionsAreNoticedOnlyWhenEvaluated)
{
    auto coordinator = make();
    coordinator->start();
    async::drainEvents();

    // Changes the context without a signal, so draining events leads to no evaluation.
    context.missingPermissions = {StartupPermission::accessibility};
    async::drainEvents();
    EXPECT_EQ(applied.size(), 1u);

    // The application became active again.
    coordinator->evaluate();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1], StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingPermissions{
                                                                             {StartupPermission::accessibility}}));
}

TEST_F(StartupCoordinatorTest, AGoneCoordinatorIgnoresPendingChanges)
{
    auto coordinator = make();
    coordinator->start();
    async::drainEvents();
    Q_EMIT stores.providersChanged();
    // Destroyed while the evaluation posted by the signal above is still waiting. The second
    // signal below then covers the connection itself, and the count stays at the one from start().
    coordinator.reset();
    async::drainEvents();
    Q_EMIT stores.providersChanged();
    async::drainEvents();

    EXPECT_EQ(resolves, 1);
}

} // namespace

namespace {

// The same wiring over the real stores: each observed setting or list change
// is one evaluation, other settings none.
TEST(StartupStoreObservationTest, TheRealStoresDriveOneEvaluationPerObservedChange)
{
    using namespace quillo::settings;
    // The declaration order matters: the provider store refers to the defaults and the settings
    // store to both, so each is destroyed before what it uses.
    auto defaults = UserDefaults::inMemory();
    ProviderStore providers(*defaults, [] { return MLXCompatibilityStatus(MLXCompatibilityStatus::Compatible{}); },
                            nullptr);
    SettingsStore settings(*defaults, providers, [] { return std::optional<std::int64_t>(); }, nullptr);

    int resolves = 0;
    // No logger and no applying step are set, as only the number of resolved contexts is of
    // interest here.
    StartupCoordinator::Dependencies deps;
    deps.observed = startupObservedChanges(settings, providers);
    deps.resolveContext = [&] {
        ++resolves;
        return StartupContext{};
    };
    StartupCoordinator coordinator(std::move(deps));
    coordinator.start();
    async::drainEvents();
    ASSERT_EQ(resolves, 1);

    // Negating the current value guarantees a real change whatever the default is.
    settings.setOnboardingCompleted(!settings.onboardingCompleted());
    async::drainEvents();
    EXPECT_EQ(resolves, 2);

    settings.setTranscribeProviderId(Uuid::random());
    async::drainEvents();
    EXPECT_EQ(resolves, 3);

    // The list is copied, extended and handed back whole, which counts as one change and so one
    // evaluation.
    auto list = providers.providers();
    list.push_back({Uuid::random(), "Extra", DashScopeRealtimeProviderConfig{"paraformer-realtime-v2"}});
    providers.setProviders(std::move(list));
    async::drainEvents();
    EXPECT_EQ(resolves, 4);

    // A setting outside the observed ones: the count stays at 4.
    settings.setReportEmail("ada@example.org");
    async::drainEvents();
    EXPECT_EQ(resolves, 4);
}

} // namespace
