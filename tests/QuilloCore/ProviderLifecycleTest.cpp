/*
 * Tests how ProviderLifecycle moves between idle, switching and failed, with its evict and prepare
 * steps replaced by fakes. Evict records its target and ends at once, while each prepare is a
 * coroutine that stays suspended until the test gives it an outcome. That lets a test overlap
 * switches and finish them in a chosen order. The usual path is start(), checks on the switching
 * phase, finish() with an index, then checks on the result, phase and log. The last tests drive
 * the same fakes through the runtime coordinator.
 */
#include "quillo/core/ProviderLifecycle.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/core/Logger.h"
#include "quillo/core/TranscriptionRuntimeCoordinator.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::core;

namespace {

using PrepareResult = Result<void, PrepareFailure>;
using SwitchResult = Result<void, SwitchError>;

// One prepare call that has been started, shared between its coroutine and the test.
struct HeldPrepare {
    ProviderTarget target;
    async::CancellationToken token;
    // Empty while the prepare is still running.
    std::optional<PrepareResult> outcome;
    std::coroutine_handle<> waiter;
};

// A plain pointer: the coroutine's parameter keeps the value alive, and this
// compiler destroys an aggregate temporary of a co_await twice.
struct WaitFor {
    HeldPrepare *held;
    bool await_ready() const { return held->outcome.has_value(); }
    // Returning void leaves the coroutine suspended and hands control back, so the stored handle
    // is the only way to continue it.
    void await_suspend(std::coroutine_handle<> handle) { held->waiter = handle; }
    void await_resume() const {}
};

QCoro::Task<PrepareResult> heldPrepare(std::shared_ptr<HeldPrepare> held)
{
    co_await WaitFor{held.get()};
    co_return *held->outcome;
}

// Ends without suspending, so a switch passes straight on to its prepare. The target is taken by
// value because the coroutine owns its copy.
QCoro::Task<> recordEvict(std::vector<ProviderTarget> *evicted, ProviderTarget target)
{
    evicted->push_back(std::move(target));
    co_return;
}

// The lifecycle is taken by reference and has to outlive the task. The output is shared, so it
// stays valid when the Call that holds it is moved.
QCoro::Task<> runSwitch(ProviderLifecycle &lifecycle, ProviderTarget target, std::shared_ptr<std::optional<SwitchResult>> out)
{
    auto result = co_await lifecycle.switchTo(std::move(target));
    *out = std::move(result);
}

QCoro::Task<> runRetry(ProviderLifecycle &lifecycle, std::shared_ptr<std::optional<SwitchResult>> out)
{
    auto result = co_await lifecycle.retryFromError();
    *out = std::move(result);
}

// The inner optional is empty until the switch has ended. So *result tells whether the call is
// over, and **result whether it succeeded; read the second only after the call has ended.
struct Call {
    std::shared_ptr<std::optional<SwitchResult>> result = std::make_shared<std::optional<SwitchResult>>();
    QCoro::Task<> task;
};

const Uuid kBuiltinID = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const Uuid kCloudID = *Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const ProviderTarget kLocal = ProviderTarget::builtin(kBuiltinID, "qwen3-asr-0.6b", "On-device");
const ProviderTarget kCloud = ProviderTarget::cloud(kCloudID, "realtime-1", "Cloud");

class ProviderLifecycleTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    // Declared after temp and clock because its initialiser uses both, and members are built in
    // order of declaration.
    Logger logger{temp / "Logs", clock.wallNow(), 3, clock};
    std::vector<ProviderTarget> evicted;
    // In the order the prepares were called; finish() takes an index into this list.
    std::vector<std::shared_ptr<HeldPrepare>> prepares;

    // Both callbacks capture the fixture, so the lifecycle must not outlive it. The tests keep it
    // in a local variable.
    std::unique_ptr<ProviderLifecycle> make(ProviderTarget initial = ProviderTarget::none())
    {
        return std::make_unique<ProviderLifecycle>(
            &logger, initial, [this](ProviderTarget t) { return recordEvict(&evicted, std::move(t)); },
            [this](ProviderTarget t, async::CancellationToken token) {
                auto held = std::make_shared<HeldPrepare>();
                held->target = std::move(t);
                // Kept so that a test can see whether a newer switch has cancelled this prepare.
                held->token = token;
                prepares.push_back(held);
                return heldPrepare(held);
            });
    }

    Call start(ProviderLifecycle &lifecycle, const ProviderTarget &target)
    {
        Call call;
        call.task = runSwitch(lifecycle, target, call.result);
        // Runs pending events, which brings the switch as far as its held prepare. A switch with
        // nothing to do has already ended by then.
        async::drainEvents();
        return call;
    }

    // Ends the prepare at index; an empty outcome, {}, means success. An index that was never
    // started makes at() throw.
    void finish(std::size_t index, PrepareResult outcome)
    {
        auto held = prepares.at(index);
        // Has to be set before the resume, since the coroutine reads it as soon as it continues.
        held->outcome = std::move(outcome);
        // Clears the handle before resuming, so a second finish() for the same prepare can't
        // resume a coroutine that has already run on.
        if (auto handle = std::exchange(held->waiter, {}))
            handle.resume();
        async::drainEvents();
    }
};

} // namespace

TEST(ProviderTargetText, DebugDescriptionAndShownName)
{
    EXPECT_EQ(ProviderTarget::none().debugDescription(), "none");
    EXPECT_EQ(kLocal.debugDescription(),
              "builtin(On-device, provider=11111111-2222-3333-4444-555555555555, model=qwen3-asr-0.6b)");
    EXPECT_EQ(kCloud.debugDescription(), "cloud(Cloud, provider=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE, model=realtime-1)");
    EXPECT_EQ(ProviderTarget::none().shownName(), "None");
    // The display name takes part in equality: the same provider and model under another name is a
    // different target.
    EXPECT_NE(kLocal, ProviderTarget::builtin(kBuiltinID, "qwen3-asr-0.6b", "Other name"));
}

// Success comes back at once, without a new revision, an eviction, a prepare or a log line.
TEST_F(ProviderLifecycleTest, SwitchToTheActiveTargetIsANoOp)
{
    auto lifecycle = make(kLocal);
    auto call = start(*lifecycle, kLocal);
    ASSERT_TRUE(call.result->has_value());
    EXPECT_TRUE(**call.result);
    EXPECT_EQ(lifecycle->switchRevision(), 0u);
    EXPECT_TRUE(prepares.empty());
    EXPECT_TRUE(evicted.empty());
    EXPECT_TRUE(logger.lines().empty());
}

TEST_F(ProviderLifecycleTest, LeavingNoneHasNoFromAndEvictsNothing)
{
    auto lifecycle = make();
    int changes = 0;
    QObject::connect(lifecycle.get(), &ProviderLifecycle::phaseChanged, [&] { ++changes; });
    auto call = start(*lifecycle, kLocal);
    // The fields are the target being left, the one being entered and the revision. Leaving none
    // gives nullopt for the first.
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleSwitching{std::nullopt, kLocal, 1}));
    EXPECT_TRUE(lifecycle->isSwitching());
    EXPECT_TRUE(evicted.empty());

    finish(0, {});
    EXPECT_TRUE(**call.result);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{kLocal}));
    EXPECT_EQ(lifecycle->activeTarget(), kLocal);
    // One change into switching and one into idle.
    EXPECT_EQ(changes, 2);
}

// The active target changes only when a switch succeeds. Both switches therefore start from kLocal
// and evict it, although the first had already done so.
TEST_F(ProviderLifecycleTest, NewerSwitchSupersedesTheOlderOne)
{
    auto lifecycle = make(kLocal);
    auto toCloud = start(*lifecycle, kCloud);
    auto toNone = start(*lifecycle, ProviderTarget::none());
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_TRUE(prepares[0]->token.isCancelled());
    EXPECT_EQ(evicted, (std::vector<ProviderTarget>{kLocal, kLocal})) << "the active target is evicted each time";

    // The newer switch finishes first; the older one's late success writes nothing.
    finish(1, {});
    EXPECT_TRUE(**toNone.result);
    finish(0, {});
    ASSERT_FALSE(**toCloud.result);
    // The prepare itself succeeded, but its revision is out of date, so its caller is told it was
    // cancelled and phase, active target and log stay as the newer switch left them.
    EXPECT_EQ((**toCloud.result).error().kind, SwitchErrorKind::cancelled);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{ProviderTarget::none()}));
    EXPECT_EQ(lifecycle->activeTarget(), ProviderTarget::none());
    EXPECT_TRUE(logger.lines().empty());
}

// Both switches have the same target, which shows that staleness goes by the switch and not by the
// target. The old failure must neither end the newer switch nor be logged.
TEST_F(ProviderLifecycleTest, StaleFailureNeverWritesThePhase)
{
    auto lifecycle = make(kLocal);
    auto first = start(*lifecycle, kCloud);
    auto second = start(*lifecycle, kCloud);
    finish(0, fail(PrepareFailure{false, "mlx error: boom"}));
    EXPECT_EQ((**first.result).error().kind, SwitchErrorKind::cancelled);
    EXPECT_TRUE(lifecycle->isSwitching());
    EXPECT_TRUE(logger.lines().empty());
    finish(1, {});
    EXPECT_TRUE(**second.result);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{kCloud}));
}

TEST_F(ProviderLifecycleTest, FailureSetsTheErrorPhaseAndRetryRunsAgain)
{
    auto lifecycle = make(kLocal);
    auto call = start(*lifecycle, kCloud);
    finish(0, fail(PrepareFailure{false, "Model load failed: weights missing at /home/ana/.local/share/quillo/x"}));
    ASSERT_FALSE(**call.result);
    // The message has been through the sanitizer: the leading "Model load failed:" and the
    // trailing path are gone. The result, the phase and the log share this short form.
    EXPECT_EQ((**call.result).error(), (SwitchError{SwitchErrorKind::failed, "weights missing"}));
    EXPECT_EQ((**call.result).error().description(), "weights missing");
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleFailed{kCloud, "weights missing", kLocal}));
    EXPECT_EQ(lifecycle->lastErrorMessage(), "weights missing");
    EXPECT_EQ(lifecycle->activeTarget(), kLocal) << "a failed switch keeps the last active target";
    ASSERT_EQ(logger.lines().size(), 1u);
    EXPECT_NE(logger.lines()[0].find("Provider switch failed target=" + kCloud.debugDescription() + ": weights missing"),
              std::string::npos);

    // The same target again is no no-op in the error phase.
    Call retry;
    retry.task = runRetry(*lifecycle, retry.result);
    async::drainEvents();
    ASSERT_EQ(prepares.size(), 2u);
    // The retry is given no target; it takes the failed one from the error phase.
    EXPECT_EQ(prepares[1]->target, kCloud);
    EXPECT_EQ(lifecycle->switchRevision(), 2u);
    finish(1, {});
    EXPECT_TRUE(**retry.result);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{kCloud}));
}

// Outside the error phase a retry reports success straight away. During a switch it neither waits
// for the held prepare nor starts another, so the count and the revision stay at 1.
TEST_F(ProviderLifecycleTest, RetryOutsideTheErrorPhaseDoesNothing)
{
    auto lifecycle = make(kLocal);
    Call idleRetry;
    idleRetry.task = runRetry(*lifecycle, idleRetry.result);
    async::drainEvents();
    EXPECT_TRUE(**idleRetry.result);

    auto call = start(*lifecycle, kCloud);
    Call switchingRetry;
    switchingRetry.task = runRetry(*lifecycle, switchingRetry.result);
    async::drainEvents();
    EXPECT_TRUE(**switchingRetry.result);
    EXPECT_EQ(prepares.size(), 1u);
    EXPECT_EQ(lifecycle->switchRevision(), 1u);
}

TEST_F(ProviderLifecycleTest, PrepareCancelledWithoutANewerSwitchRestoresThePreviousPhase)
{
    auto lifecycle = make(kLocal);
    auto call = start(*lifecycle, kCloud);
    // The flag marks the failure as a cancellation. With no newer switch to take over, the phase
    // has to go back to idle on kLocal, or the lifecycle would stay in switching.
    finish(0, fail(PrepareFailure{true, {}}));
    ASSERT_FALSE(**call.result);
    EXPECT_EQ((**call.result).error().kind, SwitchErrorKind::cancelled);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{kLocal}));
    EXPECT_FALSE(lifecycle->isSwitching());
    EXPECT_TRUE(logger.lines().empty());
}

TEST(ProviderFailureSanitizer, Table)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // The rows show the order of effects. Known backend faults map to fixed advice, whatever the
    // case of the letters. Otherwise leading labels are peeled off one after another, paths are
    // cut out and a repeated phrase is reduced to one. "Warmup failed: model load failed: Failed
    // to load weights: bad header" thus ends as "bad header". If only a path was there, nothing is
    // left and the general sentence is used.
    const Case cases[] = {
        {"MLX error: out of memory at /Users/ana/models/q.safetensors", "out of memory"},
        {"mlx error: tensor shape mismatch at /home/ana/.local/share/quillo/m", "tensor shape mismatch"},
        {"/Users/ana/Library/x", "An unexpected error occurred. Please retry."},
        {"/home/ana/models/q", "An unexpected error occurred. Please retry."},
        {"  /root/models/q  ", "An unexpected error occurred. Please retry."},
        {"Model load failed: METALLIB Not Found", "The CPU tensor backend (OpenBLAS) could not be found. Try reinstalling Quillo."},
        {"default.metallib: unsupported language version", "The CPU tensor backend (OpenBLAS) is not compatible with this system. Please update Quillo."},
        {"expected a non-empty mlx_stream", "The CPU tensor backend (OpenBLAS) failed to start. Try restarting Quillo."},
        {"library not found library not found library not found ", "library not found"},
        {"Warmup failed: model load failed: Failed to load weights: bad header", "bad header"},
        {"could not open /tmp/x.bin, giving up", "could not open , giving up"},
        {"plain message", "plain message"},
        {"", "An unexpected error occurred. Please retry."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizeProviderFailure(c.input), c.expected) << c.input;
}

namespace {
// Sets done only after the sync has returned. The pointer refers to a local variable of the test,
// which has to outlive the task.
QCoro::Task<> runSync(TranscriptionRuntimeCoordinator::Dependencies deps, bool *done)
{
    co_await TranscriptionRuntimeCoordinator::syncProviderLifecycleToDesiredSelection(std::move(deps));
    *done = true;
}

QCoro::Task<> runSyncOrThrow(TranscriptionRuntimeCoordinator::Dependencies deps,
                             std::shared_ptr<std::optional<SwitchResult>> out)
{
    auto result = co_await TranscriptionRuntimeCoordinator::syncProviderLifecycleToDesiredSelectionOrThrow(std::move(deps));
    *out = std::move(result);
}
} // namespace

TEST_F(ProviderLifecycleTest, CoordinatorCreatesTheLifecycleAndSwitchesIt)
{
    std::unique_ptr<ProviderLifecycle> lifecycle;
    ProviderTarget desired = kCloud;
    // The lambdas capture by reference, so copies of deps create the lifecycle in the same
    // variable and see later changes to desired.
    TranscriptionRuntimeCoordinator::Dependencies deps{
        &logger, [&] { if (!lifecycle) lifecycle = make(); }, [&] { return lifecycle.get(); }, [&] { return desired; }};

    Call strict;
    strict.task = runSyncOrThrow(deps, strict.result);
    async::drainEvents();
    ASSERT_TRUE(lifecycle);
    finish(0, fail(PrepareFailure{false, "mlx error: no weights"}));
    ASSERT_FALSE(**strict.result);
    EXPECT_EQ((**strict.result).error().message, "no weights");
    EXPECT_EQ(logger.lines().size(), 1u) << "the lifecycle logs the failure once";

    // The lenient form logs its own line and passes nothing on.
    bool done = false;
    // The lifecycle is in the error phase for this same target, so the sync starts a second
    // prepare and is not treated as a no-op.
    auto lenient = runSync(deps, &done);
    async::drainEvents();
    finish(1, fail(PrepareFailure{false, "mlx error: no weights"}));
    EXPECT_TRUE(done);
    // One line from the strict run, then two from this one: the lifecycle's and, after it, the
    // coordinator's.
    ASSERT_EQ(logger.lines().size(), 3u);
    EXPECT_NE(logger.lines()[2].find("Provider switch failed target=" + kCloud.debugDescription() + ": no weights"),
              std::string::npos);

    // A superseded switch is dropped silently.
    bool supersededDone = false;
    auto superseded = runSync(deps, &supersededDone);
    async::drainEvents();
    // Changes the selection while the third prepare is still held, so the next sync supersedes
    // that switch.
    desired = ProviderTarget::none();
    bool newerDone = false;
    auto newer = runSync(deps, &newerDone);
    async::drainEvents();
    // The newer switch ends first, so the older one comes back as cancelled. The lenient form ends
    // normally on that and adds no line to the three.
    finish(3, {});
    finish(2, {});
    EXPECT_TRUE(supersededDone);
    EXPECT_TRUE(newerDone);
    EXPECT_EQ(logger.lines().size(), 3u);
    EXPECT_EQ(lifecycle->phase(), LifecyclePhase(LifecycleIdle{ProviderTarget::none()}));
}

// The create step does nothing and the lookup gives null. Even the strict form counts this as
// success, and no prepare starts.
TEST_F(ProviderLifecycleTest, CoordinatorWithoutALifecycleDoesNothing)
{
    TranscriptionRuntimeCoordinator::Dependencies deps{&logger, [] {}, [] { return static_cast<ProviderLifecycle *>(nullptr); },
                                                       [] { return kCloud; }};
    Call call;
    call.task = runSyncOrThrow(deps, call.result);
    async::drainEvents();
    EXPECT_TRUE(**call.result);
    EXPECT_TRUE(prepares.empty());
}
