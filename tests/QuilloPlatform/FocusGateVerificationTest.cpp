/*
 * Checks how FocusGate decides, after a delay, whether an insertion changed the focused field. A
 * fake accessibility tree holds the field and a manual clock supplies the waits, so timings come
 * out as exact numbers. The tests first take a before snapshot, then change the field, the focus
 * or a cancellation source, often from a hook that runs when the gate reads the system focus. The
 * drive helper then moves the clock until the verification task is done, and the attempts it
 * returns are checked one by one.
 */
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/fakes/FakeAccessibility.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"

using namespace quillo;
using namespace quillo::platform;
using namespace std::chrono_literals;
using quillo::platform::fakes::FakeAccessibility;
using quillo::platform::fakes::FakeRunningApplications;

namespace {

using R = InsertionVerificationResult;

// The inspector is built on the fake tree and the gate on the inspector, the applications and the
// clock, so those members have to be declared in this order. The start time is likewise read from
// a clock that must already exist.
class VerificationFixture : public ::testing::Test {
protected:
    FakeAccessibility ax;
    FakeRunningApplications apps;
    async::ManualClock clock;
    AXInspector inspector{ax};
    FocusGate gate{inspector, apps, clock};
    AXElement field = ax.addElement();
    std::vector<double> lookedAtMs; // since the start, one per after snapshot
    async::MonotonicTime start = clock.now();

    void SetUp() override
    {
        auto &node = ax.node(field);
        node.pid = 42;
        // The node answers a focus query with its own handle, so a lookup that asks it for the
        // focused element ends at this same field.
        node.attributes["AXFocusedUIElement"] = AXValue(ax.handle(field));
        node.attributes["AXValue"] = AXValue(std::string("hello"));
        node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{5, 0});
        ax.setFocus(field);
        // Logs clock time minus start at the moment of a focus read. Tests that install their own
        // hook replace this one and lose the log.
        ax.onSystemFocusRead = [this] { lookedAtMs.push_back(async::toMilliseconds(clock.now() - start)); };
    }

    // The snapshot is dereferenced without a check, so the focus must be on a readable field when
    // this is called.
    FocusGate::VerificationSnapshot before() { return *gate.captureVerificationSnapshotMetrics(std::nullopt).snapshot; }

    // Advances the clock in 5 ms steps until the task is done.
    template <class T>
    T drive(QCoro::Task<T> task)
    {
        // The bound is 1000 steps of 5 ms, or 5 s of clock time. Delays of 60 and 70 ms are
        // multiples of the step, so their timers fall due exactly on a step and not a little late.
        for (int i = 0; i < 1000 && !task.isReady(); ++i)
            clock.advance(5ms);
        EXPECT_TRUE(task.isReady());
        return async::runToCompletion(std::move(task));
    }
};

TEST_F(VerificationFixture, UnchangedFieldUsesAllEightAttemptsSixtyThenSeventyMs)
{
    auto snapshot = before();
    // Drops whatever taking the before snapshot logged, so that the list holds after reads alone.
    lookedAtMs.clear();
    auto outcome = drive(gate.verifyInsertionAppliedWithGraceMetrics("x", snapshot, 60ms, 70ms, 8));
    EXPECT_EQ(outcome.result, R::notApplied);
    ASSERT_EQ(outcome.attempts.size(), 8u);
    EXPECT_EQ(outcome.attempts[0].attempt, 1);
    EXPECT_EQ(outcome.attempts[0].settleDelayMs, 60.0);
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(outcome.attempts[i].attempt, static_cast<int>(i) + 1);
        EXPECT_EQ(outcome.attempts[i].settleDelayMs, 70.0);
        EXPECT_TRUE(outcome.attempts[i].afterSnapshotCaptured);
    }
    // The first look comes after the settle delay of 60 ms and the later ones 70 ms apart: 60, 60
    // + 70 = 130, up to 60 + 7 * 70 = 550. No wait follows the last attempt, hence the same total.
    EXPECT_EQ(lookedAtMs, (std::vector<double>{60, 130, 200, 270, 340, 410, 480, 550}));
    EXPECT_EQ(outcome.totalMs, 550.0);
}

TEST_F(VerificationFixture, ValueArrivingBeforeTheFourthAttemptEndsTheLoop)
{
    auto snapshot = before();
    // Counting begins after the before snapshot, so look 4 is attempt 4, at 60 + 3 * 70 = 270 ms.
    int looks = 0;
    ax.onSystemFocusRead = [&] {
        if (++looks == 4)
            ax.node(field).attributes["AXValue"] = AXValue(std::string("hello world"));
    };
    auto outcome = drive(gate.verifyInsertionAppliedWithGraceMetrics("x", snapshot, 60ms, 70ms, 8));
    // The inserted text is "x" while the field goes from "hello" to "hello world": a changed value
    // is enough, whatever it now contains.
    EXPECT_EQ(outcome.result, R::applied);
    ASSERT_EQ(outcome.attempts.size(), 4u);
    EXPECT_EQ(outcome.attempts[2].result, R::notApplied);
    EXPECT_EQ(outcome.attempts[3].result, R::applied);
}

TEST_F(VerificationFixture, NoBeforeSnapshotMakesOneAttemptWithoutWaiting)
{
    auto task = gate.verifyInsertionAppliedWithGraceMetrics("x", std::nullopt, 60ms, 70ms, 8);
    // The task is tested before anything moves the clock, which is why drive is not used here.
    // With nothing to compare against, waiting could not change the verdict.
    ASSERT_TRUE(task.isReady()); // no timer was needed
    auto outcome = async::runToCompletion(std::move(task));
    EXPECT_EQ(outcome.result, R::unverified);
    ASSERT_EQ(outcome.attempts.size(), 1u);
    EXPECT_FALSE(outcome.attempts[0].afterSnapshotCaptured);
    EXPECT_EQ(outcome.attempts[0].elapsedMs, 0.0);
    EXPECT_TRUE(lookedAtMs.empty());
}

TEST_F(VerificationFixture, FocusMovedToAnotherProcessIsUnverifiedAtOnce)
{
    auto snapshot = before();
    auto other = ax.addElement();
    // The before snapshot belongs to process 42. A different process ends the loop on the first
    // attempt, although the value differs as well and would otherwise count as applied.
    ax.node(other).pid = 77;
    ax.node(other).attributes["AXValue"] = AXValue(std::string("elsewhere"));
    ax.setFocus(other);
    auto outcome = drive(gate.verifyInsertionAppliedWithGraceMetrics("x", snapshot, 60ms, 70ms, 8));
    EXPECT_EQ(outcome.result, R::unverified);
    ASSERT_EQ(outcome.attempts.size(), 1u);
    EXPECT_TRUE(outcome.attempts[0].pidChanged);
}

TEST_F(VerificationFixture, LostFocusIsUnverifiedWithItsReadError)
{
    auto snapshot = before();
    ax.setFocus(fail(AXError::noValue));
    auto single = drive(gate.verifyInsertionAppliedMetrics("x", snapshot, 60ms));
    EXPECT_EQ(single.result, R::unverified);
    EXPECT_FALSE(single.afterSnapshotCaptured);
    // The error entry joins the attribute, the element asked, the numeric code and its name. This
    // exact text is part of what is checked.
    EXPECT_EQ(single.readErrors, std::vector<std::string>{"AXFocusedUIElement(system)=-25212:no-value"});
    // The settle delay is waited out even though the read then fails, and it counts towards the
    // elapsed time.
    EXPECT_EQ(single.elapsedMs, 60.0);
}

TEST_F(VerificationFixture, OneOrFewerAttemptsStillMakesOne)
{
    auto snapshot = before();
    // A limit of 0 is raised to one attempt, so the caller still gets a real verdict.
    auto outcome = drive(gate.verifyInsertionAppliedWithGraceMetrics("x", snapshot, 60ms, 70ms, 0));
    EXPECT_EQ(outcome.result, R::notApplied);
    EXPECT_EQ(outcome.attempts.size(), 1u);
}

TEST_F(VerificationFixture, CancellationStopsBetweenAttemptsAsNotApplied)
{
    auto snapshot = before();
    async::CancellationSource source;
    int looks = 0;
    ax.onSystemFocusRead = [&] {
        // The cancel arrives in the middle of the second look, at 130 ms. That attempt is still
        // finished and recorded, and the third one is not started, so two of the eight remain.
        if (++looks == 2)
            source.cancel();
    };
    auto outcome = drive(gate.verifyInsertionAppliedWithGraceMetrics("x", snapshot, 60ms, 70ms, 8, source.token()));
    EXPECT_EQ(outcome.result, R::notApplied);
    EXPECT_EQ(outcome.attempts.size(), 2u);
}

} // namespace
