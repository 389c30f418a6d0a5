/*
 * Drives the recognition stream factory with a scripted session that keeps the callbacks it is
 * given, so that the tests can fire them in a chosen order. A part goes to the caller through
 * deliverPart and then to the stream, which readAll gathers, while the script records what the
 * actions saw. The cases pin down that the first ending counts, that a part still in delivery at
 * that moment does not reach the reader, and that the session is cancelled once. The session
 * starts asynchronously, so each test waits for the callbacks before it uses them.
 */
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeRecognitionStreamFactory.h"
#include "RealtimeTestSupport.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using Factory = ManagedRealtimeRecognitionStreamFactory;
using session::RecognitionSessionCallbacks;
using session::testing::readAll;
using testing::describe;

// A session whose callbacks the test calls by hand.
struct ScriptedSession {
    std::optional<RecognitionSessionCallbacks> callbacks;
    int started = 0;
    int cancelled = 0;
    std::vector<std::string> delivered;
    std::vector<std::string> events;
    // When set, deliverPart waits on this event before it records the part, so a test can end the
    // session in mid-delivery.
    std::optional<async::OneShotEvent> holdDelivery;

    // The lambdas capture this, so the object must stay in place and outlive the stream. The tests
    // declare it before the stream, and it is therefore destroyed after it. noteFailure is not
    // filled in here; the test that needs it adds it.
    Factory::Actions actions()
    {
        Factory::Actions actions;
        actions.deliverPart = [this](TranscriptionPart part) -> QCoro::Task<> {
            if (holdDelivery)
                co_await holdDelivery->wait();
            delivered.push_back(describe(part));
        };
        actions.deliverLifecycleEvent = [this](session::RecognitionSessionLifecycleEvent event) -> QCoro::Task<> {
            // Kept as the raw text of the name, so wsConnected is recorded as ws_connected.
            events.emplace_back(session::rawValue(event.name));
            co_return;
        };
        actions.startRecognitionSession = [this](RecognitionSessionCallbacks given) -> QCoro::Task<> {
            ++started;
            callbacks = std::move(given);
            co_return;
        };
        actions.cancelRecognitionSession = [this]() -> QCoro::Task<> {
            ++cancelled;
            co_return;
        };
        return actions;
    }
};

session::RecognitionSessionLifecycleEvent lifecycle(session::RecognitionSessionLifecycleEventName name)
{
    session::RecognitionSessionLifecycleEvent event;
    event.name = name;
    return event;
}

bool waitFor(const std::function<bool()> &condition) { return testing::LoopbackWebSocketServer::waitUntil(condition); }

TEST(ManagedRealtimeRecognitionStreamFactoryTest, PassesPartsOnAfterTheCallerHasSeenThemAndEndsOnce)
{
    ScriptedSession session;
    auto stream = Factory::makeStream(session.actions());
    ASSERT_TRUE(waitFor([&] { return session.callbacks.has_value(); }));
    auto reading = readAll(stream);
    async::runToCompletion(session.callbacks->onLifecycleEvent(lifecycle(session::RecognitionSessionLifecycleEventName::wsConnected)));
    async::runToCompletion(session.callbacks->onPart(TranscriptionPart::partial("hello")));
    // The first ending wins: the failure sent after this leaves no error on the stream, and the
    // late part reaches neither the reader nor deliverPart.
    async::runToCompletion(session.callbacks->onComplete());
    async::runToCompletion(session.callbacks->onFailure(InferenceError::timeout()));
    async::runToCompletion(session.callbacks->onPart(TranscriptionPart::partial("late")));

    const auto outcome = testing::finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{"partial:hello"}));
    EXPECT_FALSE(outcome->error) << "completed then failed ends once, normally";
    EXPECT_EQ(session.delivered, (std::vector<std::string>{"partial:hello"}));
    EXPECT_EQ(session.events, (std::vector<std::string>{"ws_connected"}));
    // Even a session that completed normally is cancelled once. The test waits for it, as the
    // cancel may run after the reader has seen the end.
    ASSERT_TRUE(waitFor([&] { return session.cancelled == 1; }));
    EXPECT_EQ(session.started, 1);
}

TEST(ManagedRealtimeRecognitionStreamFactoryTest, AFailureEndsTheStreamWithItsErrorAndIsNotedUnchanged)
{
    ScriptedSession session;
    std::vector<session::RecognitionSessionFailure> noted;
    auto actions = session.actions();
    // This hook gets the failure as the variant the session reported, while the reader sees an
    // InferenceError in its place.
    actions.noteFailure = [&](const session::RecognitionSessionFailure &failure) { noted.push_back(failure); };
    auto stream = Factory::makeStream(std::move(actions));
    ASSERT_TRUE(waitFor([&] { return session.callbacks.has_value(); }));
    auto reading = readAll(stream);
    async::runToCompletion(session.callbacks->onFailure(core::RealtimeAttemptFailure::providerUnresponsiveFinalize));
    // A completion after the failure must not wipe out the error or be noted as a second failure.
    async::runToCompletion(session.callbacks->onComplete());
    const auto outcome = testing::finished(reading);
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::transcriptionFailed);
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(std::get<core::RealtimeAttemptFailure>(noted[0]), core::RealtimeAttemptFailure::providerUnresponsiveFinalize);
}

TEST(ManagedRealtimeRecognitionStreamFactoryTest, APartStillBeingDeliveredWhenTheSessionCompletesIsNotYielded)
{
    ScriptedSession session;
    // The event has to exist before onPart is called, since deliverPart looks for it on entry.
    session.holdDelivery.emplace();
    auto stream = Factory::makeStream(session.actions());
    ASSERT_TRUE(waitFor([&] { return session.callbacks.has_value(); }));
    auto reading = readAll(stream);
    // The task is kept and not run to completion here: it is suspended on the held event, and
    // waiting for it before set() would never end.
    auto delivering = session.callbacks->onPart(TranscriptionPart::partial("slow"));
    async::runToCompletion(session.callbacks->onComplete());
    session.holdDelivery->set();
    ASSERT_TRUE(waitFor([&] { return delivering.isReady(); }));
    const auto outcome = testing::finished(reading);
    ASSERT_TRUE(outcome);
    // The caller got the part in full, but only after the stream had ended, so it appears in
    // delivered and not among the reader's parts.
    EXPECT_TRUE(outcome->parts.empty());
    EXPECT_EQ(session.delivered, (std::vector<std::string>{"partial:slow"}));
}

TEST(ManagedRealtimeRecognitionStreamFactoryTest, AReaderThatGoesAwayCancelsTheSessionOnceAndLaterCallbacksAreDropped)
{
    ScriptedSession session;
    // The optional lets the test destroy the stream early with reset(), which is how a reader goes
    // away.
    std::optional<core::TranscriptionPartStream> stream = Factory::makeStream(session.actions());
    ASSERT_TRUE(waitFor([&] { return session.callbacks.has_value(); }));
    stream.reset();
    ASSERT_TRUE(waitFor([&] { return session.cancelled == 1; }));
    // Callbacks that arrive after the cancel must still run to their end, yet they record nothing,
    // and the completion does not cancel a second time.
    async::runToCompletion(session.callbacks->onPart(TranscriptionPart::partial("late")));
    async::runToCompletion(session.callbacks->onLifecycleEvent(lifecycle(session::RecognitionSessionLifecycleEventName::finalizeStart)));
    async::runToCompletion(session.callbacks->onComplete());
    EXPECT_TRUE(session.delivered.empty());
    EXPECT_TRUE(session.events.empty());
    EXPECT_EQ(session.cancelled, 1);
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
