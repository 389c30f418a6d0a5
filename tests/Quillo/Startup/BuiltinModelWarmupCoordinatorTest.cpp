/*
 * Drives a real coordinator with a scripted model provider, signal-emitting stores and one manual
 * clock. Signals and start() only post work, so a test calls settle() to let it run, then advances
 * the clock to let loads and heartbeats come due. What happened is read from three records: the
 * calls that reached the provider, the start, success and failure callbacks, and the log lines.
 * The current selection lives in the fixture and is read when the coordinator asks for it, so
 * changing it without a signal is a case of its own.
 */
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"

#include <gtest/gtest.h>

#include <set>

#include "quillo/async/MainThread.h"
#include "quillo/async/Sleep.h"
#include "StartupTestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace quillo;
using namespace quillo::startup;
using quillo::startup::testing::FakeStores;
using quillo::startup::testing::TestLog;
using Coordinator = BuiltinModelWarmupCoordinator;

using Events = std::vector<std::string>;

// The on-device provider as the warm-up reaches it: a set of loaded models,
// loads that take time on the manual clock, scripted failures.
class FakeLifecycle {
public:
    explicit FakeLifecycle(async::Clock &clock) : m_clock(clock) {}

    // The event is recorded before the sleep, so a load counts from its start and still counts
    // when it is cancelled or fails. The model joins the loaded set only at the end, after both
    // the token and the scripted failure have been passed.
    QCoro::Task<Result<void, InferenceError>> prewarm(AIProviderConfig, std::string model, async::CancellationToken token)
    {
        events.push_back("prewarm:" + model);
        // With the default load time of zero there is no sleep, so draining the event loop is
        // enough to finish a load and the clock need not move.
        if (loadTime > async::Duration::zero()) {
            const auto slept = co_await async::sleepFor(loadTime, token, m_clock);
            if (slept == async::SleepOutcome::Cancelled)
                co_return tl::unexpected(InferenceError::cancelled());
        }
        // The failure is copied out and stays set, so later loads fail as well until a test clears
        // it.
        if (prewarmFailure)
            co_return tl::unexpected(*prewarmFailure);
        warmed.insert(model);
        co_return Result<void, InferenceError>{};
    }

    // Records the call without looking at the loaded set. A heartbeat for a model that is not
    // loaded would therefore show up in the events instead of being hidden here.
    QCoro::Task<Result<void, InferenceError>> keepAlive(AIProviderConfig, std::string model, async::CancellationToken)
    {
        events.push_back("keepAlive:" + model);
        // Each failure uses up one count: with 1, the first call fails and the second succeeds.
        if (keepAliveFailures > 0) {
            --keepAliveFailures;
            co_return tl::unexpected(InferenceError::transcriptionFailed("decoder stalled"));
        }
        co_return Result<void, InferenceError>{};
    }

    // Leaves no event, so a test can expect an empty event list even though the coordinator has
    // asked about the model.
    QCoro::Task<bool> isWarmed(AIProviderConfig, std::string model)
    {
        co_return warmed.contains(model);
    }

    // One entry for each load or keep-alive call, in call order, such as
    // "prewarm:qwen3-asr-0.6b-4bit".
    Events events;
    // Filled by successful loads; tests also edit it directly to evict a model or to pretend one
    // is loaded.
    std::set<std::string> warmed;
    async::Duration loadTime = async::Duration::zero();
    std::optional<InferenceError> prewarmFailure;
    int keepAliveFailures = 0;

private:
    async::Clock &m_clock;
};

// The UUID text must be well formed, because the parse result is dereferenced without a check.
AIProviderConfig builtinProvider(const char *uuid, std::string model)
{
    return {*Uuid::parse(uuid), "On-device", BuiltinProviderConfig{std::move(model)}};
}

// The two providers differ in both id and model, so their selection keys differ too.
const AIProviderConfig kProviderA = builtinProvider("AAAAAAAA-0000-0000-0000-00000000000A", "qwen3-asr-0.6b-4bit");
const AIProviderConfig kProviderB = builtinProvider("BBBBBBBB-0000-0000-0000-00000000000B", "qwen3-asr-1.7b-8bit");

// Builds the key from the provider id and the model, so two calls for one provider give equal keys
// and tests can compare against selectionOf(kProviderA).key. The provider must hold a builtin
// config, or std::get throws.
Coordinator::Selection selectionOf(const AIProviderConfig &provider)
{
    const auto &model = std::get<BuiltinProviderConfig>(provider.kind.value()).model;
    return {provider, "provider:" + provider.id.toString() + "|kind:builtin|model:" + model + "|apiKey:empty", model};
}

// The coordinator's dependencies point back into this fixture, which therefore has to outlive it;
// each test holds the coordinator in a local variable, destroyed before the fixture.
class WarmupCoordinatorTest : public ::testing::Test {
protected:
    // The lambdas capture the fixture and not its values, so a test may change the selection, load
    // time or failures after this call and the coordinator meets the new values at its next
    // request.
    std::unique_ptr<Coordinator> make()
    {
        Coordinator::Dependencies deps;
        deps.observed = {settings::observedChange(&stores, &FakeStores::transcribeProviderIdChanged),
                         settings::observedChange(&stores, &FakeStores::providersChanged)};
        deps.logger = log.logger();
        deps.resolveSelection = [this] { return selection; };
        deps.prewarm = [this](AIProviderConfig p, std::string m, async::CancellationToken t) {
            return lifecycle.prewarm(std::move(p), std::move(m), std::move(t));
        };
        deps.keepAlive = [this](AIProviderConfig p, std::string m, async::CancellationToken t) {
            return lifecycle.keepAlive(std::move(p), std::move(m), std::move(t));
        };
        deps.isWarmed = [this](AIProviderConfig p, std::string m) { return lifecycle.isWarmed(std::move(p), std::move(m)); };
        // Callback entries carry the source at the end, as in
        // "start:qwen3-asr-0.6b-4bit:background", which lets a test tell a background warm-up from
        // a foreground one for the same model.
        deps.onWarmupStart = [this](const std::string &m, WarmupSource s) {
            callbacks.push_back("start:" + m + ":" + std::string(rawValue(s)));
        };
        deps.onWarmupSuccess = [this](const std::string &m, WarmupSource s) {
            callbacks.push_back("success:" + m + ":" + std::string(rawValue(s)));
        };
        deps.onWarmupFailure = [this](const std::string &m, const InferenceError &e, WarmupSource s) {
            callbacks.push_back("failure:" + m + ":" + e.describe() + ":" + std::string(rawValue(s)));
        };
        return std::make_unique<Coordinator>(std::move(deps), clock);
    }

    // Runs the posted start and any warm-up that completes without time passing.
    void settle() { async::drainEvents(); }

    // The selection is replaced before the signal goes out, because the coordinator resolves it in
    // response to that signal and would otherwise find the old one.
    void select(std::optional<Coordinator::Selection> next)
    {
        selection = std::move(next);
        Q_EMIT stores.transcribeProviderIdChanged();
        settle();
    }

    // Runs the event loop until the task is done but is given no clock. A task that waits on a
    // load time needs the clock advanced before it is awaited here.
    template <class T>
    T await(QCoro::Task<T> task)
    {
        return async::runToCompletion(std::move(task));
    }

    // Compares whole entries, so the model name must be complete: "prewarm:" alone matches
    // nothing.
    std::size_t count(const std::string &event) const
    {
        return static_cast<std::size_t>(std::count(lifecycle.events.begin(), lifecycle.events.end(), event));
    }

    // Declared first because the log and the fake provider are constructed from it, and members
    // are initialised in declaration order.
    async::ManualClock clock;
    TestLog log{clock};
    FakeStores stores;
    FakeLifecycle lifecycle{clock};
    std::optional<Coordinator::Selection> selection = selectionOf(kProviderA);
    Events callbacks;
};

TEST_F(WarmupCoordinatorTest, WithoutASelectionNothingRunsAndForegroundIsReady)
{
    selection.reset();
    auto coordinator = make();
    coordinator->start();
    settle();
    // 400 s would cover two heartbeats, at 180 s and 360 s, if one were running.
    clock.advance(400s);

    EXPECT_TRUE(lifecycle.events.empty());
    EXPECT_FALSE(coordinator->isHeartbeatRunning());
    auto result = await(coordinator->ensureReadyForUseCurrentSelection(WarmupSource::foreground));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Coordinator::EnsureResult::ready);
    // Naming a model does not help without a selection: the answer is still ready, and nothing is
    // loaded.
    result = await(coordinator->ensureReadyForUse("qwen3-asr-1.7b-8bit", WarmupSource::settingsSwitch));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Coordinator::EnsureResult::ready);
    EXPECT_TRUE(callbacks.empty());
    EXPECT_TRUE(lifecycle.events.empty());
}

TEST_F(WarmupCoordinatorTest, WarmsOncePerSelectionKeyAndAgainAfterComingBack)
{
    auto coordinator = make();
    coordinator->start();
    settle();
    EXPECT_EQ(callbacks, (Events{"start:qwen3-asr-0.6b-4bit:background", "success:qwen3-asr-0.6b-4bit:background"}));

    // An edit of another provider keeps the key: nothing new starts.
    Q_EMIT stores.providersChanged();
    settle();
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);

    // A cloud provider has no selection; the heartbeat stops with it.
    select(std::nullopt);
    EXPECT_FALSE(coordinator->isHeartbeatRunning());
    clock.advance(400s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 0u);

    // Back to the same provider: the background warm-up runs again, even
    // though the model is still loaded.
    select(selectionOf(kProviderA));
    // The loaded set was not cleared in between, so the second load can only come from the key
    // having gone away and returned.
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 2u);
    EXPECT_TRUE(coordinator->isHeartbeatRunning());
}

TEST_F(WarmupCoordinatorTest, HeartbeatKeepsTheLoadedModelAliveEvery180Seconds)
{
    auto coordinator = make();
    coordinator->start();
    settle();

    // 179 s and then 1 s pin the interval from both sides: nothing just before 180 s, one call
    // exactly at it.
    clock.advance(179s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 0u);
    clock.advance(1s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 1u);
    // The elapsed time is zero because the fake keep-alive returns without any time passing on the
    // manual clock.
    EXPECT_EQ(log.messagesStartingWith("Warmup heartbeat: "),
              Events{"Warmup heartbeat: keepAlive model=qwen3-asr-0.6b-4bit elapsed=0.000 seconds"});

    // An unrelated edit keeps the running heartbeat and its rhythm.
    clock.advance(90s);
    Q_EMIT stores.providersChanged();
    settle();
    // 90 s before the edit and 90 s after it make the second beat due at 360 s. Had the edit
    // restarted the heartbeat at 270 s, the next beat would fall at 450 s and the count would
    // still be 1.
    clock.advance(90s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 2u);
}

TEST_F(WarmupCoordinatorTest, HeartbeatFailuresAreLoggedAndTheLoopGoesOn)
{
    lifecycle.keepAliveFailures = 1;
    auto coordinator = make();
    coordinator->start();
    settle();

    clock.advance(180s);
    EXPECT_EQ(log.messagesStartingWith("Warmup heartbeat failed"),
              Events{"Warmup heartbeat failed model=qwen3-asr-0.6b-4bit: Transcription failed: decoder stalled"});
    clock.advance(180s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 2u);
    // Two calls but one success line: the first beat logged the failure instead.
    EXPECT_EQ(log.messagesStartingWith("Warmup heartbeat: keepAlive").size(), 1u);
}

TEST_F(WarmupCoordinatorTest, HeartbeatNeverReloadsAnEvictedModel)
{
    auto coordinator = make();
    coordinator->start();
    settle();
    lifecycle.warmed.clear();

    // Three intervals pass, so three beats find the model gone. Each skips the keep-alive without
    // loading the model, and the loop stays alive.
    clock.advance(540s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 0u);
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);
    EXPECT_TRUE(coordinator->isHeartbeatRunning());
}

TEST_F(WarmupCoordinatorTest, AKeyChangeDuringTheSleepEndsTheOldLoopWithoutAKeepAlive)
{
    auto coordinator = make();
    coordinator->start();
    settle();

    // The selection changes without a change signal reaching the coordinator.
    selection = selectionOf(kProviderB);
    // The new model is marked as loaded so that the missing keep-alive can be put down to the
    // changed key and not to an unloaded model.
    lifecycle.warmed.insert("qwen3-asr-1.7b-8bit");
    clock.advance(180s);

    EXPECT_TRUE(std::none_of(lifecycle.events.begin(), lifecycle.events.end(),
                             [](const std::string &e) { return e.rfind("keepAlive:", 0) == 0; }));
    EXPECT_FALSE(coordinator->isHeartbeatRunning());
    EXPECT_EQ(coordinator->heartbeatSelectionKey(), std::nullopt);
}

TEST_F(WarmupCoordinatorTest, ForegroundCallsLoadOnlyWhatIsNotLoaded)
{
    // Starting without a selection keeps the background warm-up from loading the model first. The
    // selection is then set without a signal, so the foreground call is the one that loads it.
    selection.reset();
    auto coordinator = make();
    coordinator->start();
    settle();
    selection = selectionOf(kProviderA);

    auto result = await(coordinator->ensureReadyForUseCurrentSelection(WarmupSource::foreground));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Coordinator::EnsureResult::warmedUp);
    EXPECT_EQ(callbacks, (Events{"start:qwen3-asr-0.6b-4bit:foreground", "success:qwen3-asr-0.6b-4bit:foreground"}));
    EXPECT_TRUE(coordinator->isHeartbeatRunning());

    callbacks.clear();
    result = await(coordinator->ensureReadyForUseCurrentSelection(WarmupSource::foreground));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Coordinator::EnsureResult::ready);
    EXPECT_TRUE(callbacks.empty());
}

// At start the background warm-up, the provider switch and the start-up's
// own switch all ask for the same model while it loads: it loads once, and
// only a dictation waiting on it gets the start and success feedback.
TEST_F(WarmupCoordinatorTest, WarmupsOfTheModelThatIsLoadingJoinTheOneLoad)
{
    lifecycle.loadTime = 3s;
    auto coordinator = make();
    coordinator->start();
    // Starts the background load and leaves it asleep on the clock; the requests below arrive
    // while it is still running.
    settle();
    ASSERT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);

    auto firstSwitch = coordinator->ensureReadyForUse("qwen3-asr-0.6b-4bit", WarmupSource::settingsSwitch);
    auto secondSwitch = coordinator->ensureReadyForUse("qwen3-asr-0.6b-4bit", WarmupSource::settingsSwitch);
    auto press = coordinator->ensureReadyForUseCurrentSelection(WarmupSource::foreground);
    settle();
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);
    // The clock moves before any task is awaited, since all three wait for the one load that
    // sleeps for 3 s.
    clock.advance(3s);
    // Goes through pointers because awaiting consumes a task, so each one is moved out of its
    // variable in turn.
    for (auto *task : {&firstSwitch, &secondSwitch, &press}) {
        auto result = await(std::move(*task));
        ASSERT_TRUE(result) << result.error().describe();
        EXPECT_EQ(*result, Coordinator::EnsureResult::warmedUp);
    }
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);
    EXPECT_EQ(callbacks, (Events{"start:qwen3-asr-0.6b-4bit:background", "start:qwen3-asr-0.6b-4bit:foreground",
                                 "success:qwen3-asr-0.6b-4bit:background", "success:qwen3-asr-0.6b-4bit:foreground"}));

    // A load stopped by its own caller's token (a switch that was replaced)
    // does not stop the switch that joined it: that one loads again.
    lifecycle.warmed.clear();
    async::CancellationSource replaced;
    // The first request owns the load and passes the token that will be cancelled; the second
    // joins that load without a token of its own.
    auto stale = coordinator->ensureReadyForUse("qwen3-asr-1.7b-8bit", WarmupSource::settingsSwitch, replaced.token());
    auto current = coordinator->ensureReadyForUse("qwen3-asr-1.7b-8bit", WarmupSource::settingsSwitch);
    settle();
    EXPECT_EQ(count("prewarm:qwen3-asr-1.7b-8bit"), 1u);
    replaced.cancel();
    // Lets the second request notice the cancellation and begin its own load. That load must be
    // asleep before the clock moves, or the 3 s would pass without counting towards it.
    settle();
    clock.advance(3s);
    EXPECT_FALSE(await(std::move(stale)));
    EXPECT_TRUE(await(std::move(current)));
    EXPECT_EQ(count("prewarm:qwen3-asr-1.7b-8bit"), 2u);
}

TEST_F(WarmupCoordinatorTest, AFailedForegroundWarmupReportsOnceAndReturnsTheError)
{
    selection.reset();
    auto coordinator = make();
    coordinator->start();
    settle();
    selection = selectionOf(kProviderA);
    lifecycle.prewarmFailure = InferenceError::transcriptionFailed("weights unreadable");

    auto result = await(coordinator->ensureReadyForUseCurrentSelection(WarmupSource::foreground));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().describe(), "Transcription failed: weights unreadable");
    EXPECT_EQ(callbacks, (Events{"start:qwen3-asr-0.6b-4bit:foreground",
                                 "failure:qwen3-asr-0.6b-4bit:Transcription failed: weights unreadable:foreground"}));
    // The heartbeat is not started on the failure path.
    EXPECT_FALSE(coordinator->isHeartbeatRunning());
}

TEST_F(WarmupCoordinatorTest, AnotherModelWarmsUnderTheSelectedProviderWhileTheHeartbeatServesTheSelection)
{
    auto coordinator = make();
    coordinator->start();
    settle();
    ASSERT_TRUE(coordinator->isHeartbeatRunning());

    auto result = await(coordinator->ensureReadyForUse("qwen3-asr-1.7b-8bit", WarmupSource::settingsSwitch));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, Coordinator::EnsureResult::warmedUp);
    EXPECT_EQ(count("prewarm:qwen3-asr-1.7b-8bit"), 1u);
    EXPECT_EQ(coordinator->heartbeatSelectionKey(), selectionOf(kProviderA).key);

    // One full interval produces a beat for the selected model alone, although both models are
    // loaded by now.
    clock.advance(180s);
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 1u);
    EXPECT_EQ(count("keepAlive:qwen3-asr-1.7b-8bit"), 0u);
}

TEST_F(WarmupCoordinatorTest, ACancelledBackgroundWarmupOnlyLogs)
{
    lifecycle.loadTime = 10s;
    auto coordinator = make();
    coordinator->start();
    settle();
    ASSERT_TRUE(coordinator->isBackgroundWarmupRunning());

    // Dropping the selection cancels the load in mid-sleep. The 20 s that follow go past its 10 s
    // end, so a success arriving late would be seen.
    select(std::nullopt);
    clock.advance(20s);

    EXPECT_EQ(callbacks, Events{"start:qwen3-asr-0.6b-4bit:background"});
    EXPECT_EQ(log.messagesStartingWith("Warmup: canceled"), Events{"Warmup: canceled (model=qwen3-asr-0.6b-4bit)"});
}

TEST_F(WarmupCoordinatorTest, ABackgroundFailureIsReportedAndNotRetriedForTheSameKey)
{
    lifecycle.prewarmFailure = InferenceError::providerUnavailable("Built-in speech recognition provider is unavailable.");
    auto coordinator = make();
    coordinator->start();
    settle();
    // Resolves to the same key again. The key is remembered in spite of the failure, so this
    // signal starts no second attempt.
    Q_EMIT stores.providersChanged();
    settle();

    EXPECT_EQ(callbacks, (Events{"start:qwen3-asr-0.6b-4bit:background",
                                 "failure:qwen3-asr-0.6b-4bit:Inference provider unavailable: Built-in speech "
                                 "recognition provider is unavailable.:background"}));
    EXPECT_EQ(count("prewarm:qwen3-asr-0.6b-4bit"), 1u);
    EXPECT_EQ(coordinator->lastBackgroundSelectionKey(), selectionOf(kProviderA).key);
}

TEST_F(WarmupCoordinatorTest, ReleasingTheCoordinatorStopsItsTasksQuietly)
{
    lifecycle.loadTime = 10s;
    auto coordinator = make();
    coordinator->start();
    settle();
    coordinator.reset();
    // Long enough for the 10 s load and several heartbeats to have come due if any task had
    // survived the coordinator. Unlike a dropped selection, destruction leaves no cancellation
    // line either.
    clock.advance(600s);
    Q_EMIT stores.providersChanged();
    settle();

    EXPECT_EQ(callbacks, Events{"start:qwen3-asr-0.6b-4bit:background"});
    EXPECT_EQ(count("keepAlive:qwen3-asr-0.6b-4bit"), 0u);
    EXPECT_TRUE(log.messagesStartingWith("Warmup: canceled").empty());
}

} // namespace
