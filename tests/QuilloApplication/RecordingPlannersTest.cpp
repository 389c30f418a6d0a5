/*
 * Checks the decisions around starting and stopping a recording by comparing whole plan values: a
 * table row holds the plan a planner returned while the row was built, next to the plan written
 * out by hand. The start tables feed in an outcome or event, the stop tables a failure with a
 * detail text. The tests after the tables cover a bounded memory of keys, the choice of which
 * partial results to keep, and an executor that asks for permission before it starts. The executor
 * runs through a small coroutine type that finishes inside the call, so no event loop is needed.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/ComposeRecordingStartPlanner.h"
#include "quillo/app/ComposeRecordingStopErrorPlanner.h"
#include "quillo/app/ListeningSessionRealtimeStartPlanner.h"
#include "quillo/app/ListeningSessionRecordingStartPlanner.h"
#include "quillo/app/PartialResultRecovery.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/app/PushToTalkRecordingStopErrorPlanner.h"
#include "quillo/app/RecentInsertionKeyTracker.h"
#include "quillo/app/RecordingStartAuthorizationExecutor.h"

namespace quillo::app {
namespace {

using O = RecordingStartOutcome;
using F = RecordingStopFailure;
// One failure shared by the three start tables. Its detail must turn up in the expected log lines,
// while the text for the user stays the general "Recording failed to start."
const auto kBoom = O::failed("device busy (code 3)");

// The expected plan is filled by position, so two neighbouring bools can be swapped without a
// compile error. GoogleTest appends name to the test name, which must be unique within the suite
// and made of letters, digits and underscores.
struct PushStartRow {
    const char *name;
    PushToTalkRecordingStartPlan plan;
    PushToTalkRecordingStartPlan expected;
};
class PushToTalkStartRows : public ::testing::TestWithParam<PushStartRow> {};
TEST_P(PushToTalkStartRows, Plan) { EXPECT_EQ(GetParam().plan, GetParam().expected); }
using P = PushToTalkRecordingStartPlanner;
// Denial gives the same plan by both routes, through an outcome or asked for directly. Only the
// denied rows begin with false; a failed start keeps true there although it also carries a text
// for the user. The two streaming starts differ in the log line alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PushToTalkStartRows,
    ::testing::Values(
        PushStartRow{"started", P::planNonStreaming(O::started()), {true, {"AudioRecorder: started"}, {}, false, false}},
        PushStartRow{"denied", P::planNonStreaming(O::permissionDenied()),
                     {false, {"Mic permission: DENIED"}, "Microphone permission is required.", true, true}},
        PushStartRow{"denied_direct", P::planPermissionDenied(),
                     {false, {"Mic permission: DENIED"}, "Microphone permission is required.", true, true}},
        PushStartRow{"failed", P::planNonStreaming(kBoom),
                     {true, {"AudioRecorder: start failed: device busy (code 3)"}, "Recording failed to start.", false, true}},
        PushStartRow{"streaming_failed", P::planStreamingFailed("x, y"),
                     {true, {"AudioRecorder: start streaming failed: x, y"}, "Recording failed to start.", false, true}},
        PushStartRow{"streaming_fresh", P::planStreamingStarted(PushToTalkStreamingStartSource::fresh),
                     {true, {"AudioRecorder: started (streaming pcm16)"}, {}, false, false}},
        PushStartRow{"streaming_pre_roll", P::planStreamingStarted(PushToTalkStreamingStartSource::preRollFlushed),
                     {true, {"AudioRecorder: started (streaming pcm16, pre-roll flushed)"}, {}, false, false}}),
    [](const auto &row) { return std::string(row.param.name); });

// The expected plan ends in three bools where the push-to-talk start plan ends in two, so rows
// cannot be moved between the tables unchanged.
struct ComposeStartRow {
    const char *name;
    ComposeRecordingStartPlan plan;
    ComposeRecordingStartPlan expected;
};
class ComposeStartRows : public ::testing::TestWithParam<ComposeStartRow> {};
TEST_P(ComposeStartRows, Plan) { EXPECT_EQ(GetParam().plan, GetParam().expected); }
using C = ComposeRecordingStartPlanner;
// The 4 passed in has to come back as sid=4 in the log lines. Denial leaves the log empty here,
// where push-to-talk writes "Mic permission: DENIED", though the user reads the same text. The
// number is the second argument of planNonStreaming but the first of planStreamingFailed.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposeStartRows,
    ::testing::Values(
        ComposeStartRow{"started", C::planNonStreaming(O::started(), 4),
                        {true, {"Compose: recording started sid=4"}, {}, false, false, false}},
        ComposeStartRow{"denied_logs_nothing", C::planNonStreaming(O::permissionDenied(), 4),
                        {false, {}, "Microphone permission is required.", true, true, true}},
        ComposeStartRow{"streaming_denied", C::planStreamingPermissionDenied(),
                        {false, {}, "Microphone permission is required.", true, true, true}},
        ComposeStartRow{"failed", C::planNonStreaming(kBoom, 4),
                        {true, {"Compose: recording start failed sid=4 err=device busy (code 3)"},
                         "Recording failed to start.", false, true, true}},
        ComposeStartRow{"streaming_failed", C::planStreamingFailed(4, "gone"),
                        {true, {"Compose: start streaming failed sid=4 err=gone"}, "Recording failed to start.", false,
                         true, true}},
        ComposeStartRow{"streaming_started", C::planStreamingStarted(4),
                        {true, {"Compose: recording started (streaming pcm16) sid=4"}, {}, false, false, false}}),
    [](const auto &row) { return std::string(row.param.name); });

// The realtime and the recording planner return the same plan type, so one table holds the rows of
// both.
struct ListeningRow {
    const char *name;
    ListeningSessionStartPlan plan;
    ListeningSessionStartPlan expected;
};
class ListeningRows : public ::testing::TestWithParam<ListeningRow> {};
TEST_P(ListeningRows, Plan) { EXPECT_EQ(GetParam().plan, GetParam().expected); }
using RT = ListeningSessionRealtimeStartEvent;
// Denial yields a log line but no text for the user, unlike in the push-to-talk and compose
// tables. The recording planner adds a second log line about the microphone once permission was
// given, so even its failed row reads "Mic permission: OK"; the realtime planner adds none. The
// event's detail is filled only for the failed kind, where "D" ends the log line.
INSTANTIATE_TEST_SUITE_P(
    Table, ListeningRows,
    ::testing::Values(
        ListeningRow{"realtime_started", ListeningSessionRealtimeStartPlanner::plan({RT::Kind::started, {}}),
                     {true, {"AudioRecorder: started (streaming pcm16)"}, {}}},
        ListeningRow{"realtime_denied", ListeningSessionRealtimeStartPlanner::plan({RT::Kind::permissionDenied, {}}),
                     {false, {"Mic permission: DENIED"}, {}}},
        ListeningRow{"realtime_failed", ListeningSessionRealtimeStartPlanner::plan({RT::Kind::failed, "D"}),
                     {true, {"AudioRecorder: start streaming failed: D"}, "Recording failed to start."}},
        ListeningRow{"recording_started", ListeningSessionRecordingStartPlanner::plan(O::started()),
                     {true, {"AudioRecorder: started", "Mic permission: OK (audio-reactive waveform enabled)"}, {}}},
        ListeningRow{"recording_denied", ListeningSessionRecordingStartPlanner::plan(O::permissionDenied()),
                     {false, {"Mic permission: DENIED"}, {}}},
        ListeningRow{"recording_failed", ListeningSessionRecordingStartPlanner::plan(kBoom),
                     {true, {"AudioRecorder: start failed: device busy (code 3)", "Mic permission: OK"},
                      "Recording failed to start."}}),
    [](const auto &row) { return std::string(row.param.name); });

// After the log lines come two texts, and the second is filled only when the recording was too
// short.
struct PushStopRow {
    const char *name;
    PushToTalkRecordingStopErrorPlan plan;
    PushToTalkRecordingStopErrorPlan expected;
};
class PushToTalkStopRows : public ::testing::TestWithParam<PushStopRow> {};
TEST_P(PushToTalkStopRows, Plan) { EXPECT_EQ(GetParam().plan, GetParam().expected); }
using PS = PushToTalkRecordingStopErrorPlanner;
// The failure's detail goes into the log line and not into the texts for the user. Without a
// second argument the hint names "Right ⌘"; with "Caps Lock" it becomes "Hold Caps Lock a bit
// longer and speak." The third of the four closing bools is true only for the other failure, the
// row whose name speaks of cancelling the recorder.
INSTANTIATE_TEST_SUITE_P(
    Table, PushToTalkStopRows,
    ::testing::Values(
        PushStopRow{"too_short_default_hotkey", PS::plan(F::tooShort("Recording too short (0.05s < 0.20s).")),
                    {{"Recording stop too short: Recording too short (0.05s < 0.20s)."}, "No speech detected",
                     "Hold Right ⌘ a bit longer and speak.", true, true, false, true}},
        PushStopRow{"too_short_names_configured_hotkey", PS::plan(F::tooShort("d"), "Caps Lock"),
                    {{"Recording stop too short: d"}, "No speech detected", "Hold Caps Lock a bit longer and speak.",
                     true, true, false, true}},
        PushStopRow{"interrupted", PS::plan(F::captureInterrupted("device removed")),
                    {{"Recording interrupted: device removed"}, "Audio input changed. Recording stopped.", {}, false,
                     false, false, true}},
        PushStopRow{"other_cancels_recorder", PS::plan(F::other("write failed")),
                    {{"Recording stop failed: write failed"}, "Recording failed. Try again.", {}, false, false, true, true}},
        PushStopRow{"mic_denied", PS::plan(F::microphonePermissionDenied()),
                    {{}, "Microphone permission denied", {}, true, false, false, true}}),
    [](const auto &row) { return std::string(row.param.name); });

// Ends in five bools, one more than the push-to-talk stop plan.
struct ComposeStopRow {
    const char *name;
    ComposeRecordingStopErrorPlan plan;
    ComposeRecordingStopErrorPlan expected;
};
class ComposeStopRows : public ::testing::TestWithParam<ComposeStopRow> {};
TEST_P(ComposeStopRows, Plan) { EXPECT_EQ(GetParam().plan, GetParam().expected); }
using CS = ComposeRecordingStopErrorPlanner;
// A recording that was too short must leave no trace of its detail: the plan has to equal one with
// an empty log, so "secret" cannot appear anywhere in it. The push-to-talk planner does log that
// detail. Here only the interrupted and other rows write a line, with the sid ahead of the detail.
INSTANTIATE_TEST_SUITE_P(
    Table, ComposeStopRows,
    ::testing::Values(
        ComposeStopRow{"too_short_logs_nothing", CS::plan(F::tooShort("secret"), 4),
                       {{}, "No speech detected", "Tap compose and speak a short instruction.", true, true, false, true,
                        true}},
        ComposeStopRow{"interrupted", CS::plan(F::captureInterrupted("gone"), 4),
                       {{"Compose: recording interrupted sid=4 err=gone"}, "Audio input changed. Recording stopped.", {},
                        false, false, false, true, true}},
        ComposeStopRow{"other", CS::plan(F::other("bad"), 4),
                       {{"Compose: recording stop failed sid=4 err=bad"}, "Recording failed. Try again.", {}, false,
                        false, true, true, true}},
        ComposeStopRow{"mic_denied", CS::plan(F::microphonePermissionDenied(), 4),
                       {{}, "Microphone permission denied", {}, true, false, false, true, true}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(RecentInsertionKeyTracker, TwoKeysEvictTheOldest)
{
    // A refused claim must not make a key younger. After a and b, the second a returns false and a
    // stays the oldest, so c pushes out a. Had a been refreshed, c would have pushed out b
    // instead, and the next claim of a would be refused.
    RecentInsertionKeyTracker tracker(2);
    EXPECT_TRUE(tracker.claim("a"));
    EXPECT_TRUE(tracker.claim("b"));
    EXPECT_FALSE(tracker.claim("a"));
    EXPECT_TRUE(tracker.claim("c")); // evicts a
    EXPECT_TRUE(tracker.claim("a")); // evicts b
    // Oldest first, so the front key is the next one to go.
    EXPECT_EQ(tracker.keys(), (std::deque<std::string>{"c", "a"}));
    EXPECT_FALSE(tracker.claim("c"));
}

TEST(PartialResultRecovery, KeepsOnlyTimedOutOrIncompleteResults)
{
    using R = SessionTerminalReason;
    // Both lists are written out by hand, so a newly added reason is tested only once it is put
    // into one of them. The streamed rawValue tells which reason failed inside the loop.
    for (auto r : {R::watchdogTimeout, R::finalizationTimeout, R::missingCompleteResult})
        EXPECT_TRUE(PartialResultRecovery::shouldPreserveResult(r)) << rawValue(r);
    // A plain failure belongs here too: an unsuccessful end is not enough to keep a partial
    // result.
    for (auto r : {R::completed, R::cancelled, R::providerNotReady, R::startupGated, R::failure})
        EXPECT_FALSE(PartialResultRecovery::shouldPreserveResult(r)) << rawValue(r);
}

// A minimal eager coroutine task, enough to run the executor synchronously.
template <class T>
struct Eager {
    // The promise lives in the coroutine frame and holds the result, so the frame has to outlast
    // the reading of it.
    struct promise_type {
        std::optional<T> value;
        Eager get_return_object() { return Eager{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // Runs the body at once, inside the call that creates the task.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Parks the finished coroutine instead of freeing its frame. Otherwise value would be gone
        // before await_resume reads it, and the destructor would destroy a frame that no longer
        // exists.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(T v) { value = std::move(v); }
        // There is no place to store an exception, so one thrown in a coroutine body ends the
        // whole test program, not just one test.
        void unhandled_exception() { std::terminate(); }
    };
    explicit Eager(std::coroutine_handle<promise_type> h) : handle(h) {}
    // Empties the source, so that exactly one task destroys the frame.
    Eager(Eager &&other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~Eager()
    {
        if (handle)
            handle.destroy();
    }
    // Awaiting does not suspend, because the body has already run to its end, provided it awaited
    // only tasks of this kind. await_suspend is then never reached.
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    // Copies the result and needs value to be set, which co_return has done by then. As a plain
    // method it can also be called outside a coroutine, as ExecutorRun::run does.
    T await_resume() { return *handle.promise().value; }
    std::coroutine_handle<promise_type> handle;
};

// Takes its argument by value, so the frame has its own copy and no reference to the caller's
// variable.
template <class T>
Eager<T> ready(T value)
{
    co_return value;
}

// One scenario: the answer to the permission question, the error of the start (nullopt means it
// worked) and a call count that is not reset between runs.
struct ExecutorRun {
    bool allowed;
    std::optional<std::string> startError;
    int startCalls = 0;
    RecordingStartOutcome run()
    {
        // The lambdas capture this, so the object has to live while the task runs. A local object
        // is enough, since the result is read before run returns.
        auto task = RecordingStartAuthorizationExecutor::startIfAllowed<Eager<RecordingStartOutcome>>(
            [this] { return ready(allowed); },
            [this] {
                // Counted when the lambda is called, so a count of 0 proves that the start was not
                // even attempted, whatever the outcome says.
                ++startCalls;
                return ready(startError);
            });
        return task.await_resume();
    }
};

TEST(RecordingStartAuthorizationExecutor, DeniedMicrophoneNeverStarts)
{
    ExecutorRun denied{false, std::nullopt};
    EXPECT_EQ(denied.run(), O::permissionDenied());
    EXPECT_EQ(denied.startCalls, 0);
    // The start error becomes the detail of the failed outcome, and the count of 1 rules out a
    // retry.
    ExecutorRun failing{true, std::string("engine failed")};
    EXPECT_EQ(failing.run(), O::failed("engine failed"));
    EXPECT_EQ(failing.startCalls, 1);
    ExecutorRun fine{true, std::nullopt};
    EXPECT_EQ(fine.run(), O::started());
}

} // namespace
} // namespace quillo::app
