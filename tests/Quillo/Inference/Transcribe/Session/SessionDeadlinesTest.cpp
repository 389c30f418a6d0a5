// Connect and completion deadlines and the audio poll, on the manual clock;
// and the lifecycle vocabulary's two mappings.
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/inference/transcribe/session/SessionDeadlines.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;
using namespace std::chrono_literals;

namespace {

// A transport whose connect takes `connectTime` on the clock and then
// succeeds or fails with `connectError`.
class SlowTransport final : public SessionTransporting {
public:
    // Leaving out connectError makes connect succeed once connectTime has passed. The clock is
    // kept by reference, so it has to outlive the transport.
    SlowTransport(async::Clock &clock, async::Duration connectTime, std::optional<InferenceError> connectError = std::nullopt)
        : m_clock(clock), m_connectTime(connectTime), m_connectError(std::move(connectError))
    {
    }

    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat format, TranscriptionOptions, async::CancellationToken cancel) override
    {
        // Recorded before the first suspension, so the format is there to check even if the
        // attempt later fails or is cancelled.
        connectFormat = format;
        // The sleep runs on the injected clock and listens to the caller's token, so it ends
        // either when a test advances far enough or when that token is cancelled.
        auto slept = co_await async::sleepFor(m_connectTime, cancel, m_clock);
        // This branch alone sets attemptCancelled. A deadline that merely stopped waiting for the
        // transport, without cancelling its token, would leave the flag false.
        if (slept == async::SleepOutcome::Cancelled) {
            attemptCancelled = true;
            co_return fail(InferenceError::cancelled());
        }
        // The configured error appears only after the full connect time, so a test can place it
        // before or after a deadline.
        if (m_connectError)
            co_return fail(*m_connectError);
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<Result<void, InferenceError>> send(QByteArray) override { co_return Result<void, InferenceError>{}; }
    QCoro::Task<Result<void, InferenceError>> endAudio() override { co_return Result<void, InferenceError>{}; }
    core::TranscriptionPartStream &events() override { return m_events; }
    QCoro::Task<> close() override { co_return; }

    std::optional<AudioFormat> connectFormat;
    bool attemptCancelled = false;

private:
    async::Clock &m_clock;
    async::Duration m_connectTime;
    std::optional<InferenceError> m_connectError;
    // The producer returns an empty result without emitting anything; the stream exists so that
    // events() has a member to return by reference.
    core::TranscriptionPartStream m_events = core::TranscriptionStream::make(
        [](auto, auto) -> QCoro::Task<core::TranscriptionProducerResult> { co_return core::TranscriptionProducerResult{}; });
};

// Yields nullopt when the failure holds another alternative, so comparing the result with an
// expected enumerator fails the expectation, where std::get would throw.
std::optional<RecognitionSessionManagerError> managerError(const RecognitionSessionFailure &failure)
{
    if (const auto *error = std::get_if<RecognitionSessionManagerError>(&failure))
        return *error;
    return std::nullopt;
}

class SessionDeadlinesTest : public ::testing::Test {
protected:
    // A fixture member outlives the transports and tasks local to a test body, which hold
    // references to it. GoogleTest builds a new fixture for each test, so no elapsed time carries
    // over.
    async::ManualClock clock;
};

TEST_F(SessionDeadlinesTest, connectWithinTheDeadlineSucceeds)
{
    SlowTransport transport(clock, 1s);
    auto connecting = connectWithTimeout(transport, AudioFormat::liveCapture(), {}, 3s, clock);
    // One millisecond short of the 1s connect time. The next step reaches exactly 1s, still 2s
    // inside the 3s deadline, so success comes from the transport finishing.
    clock.advance(999ms);
    EXPECT_FALSE(connecting.isReady());
    clock.advance(1ms);
    const auto connected = async::runToCompletion(std::move(connecting));
    EXPECT_TRUE(connected);
    EXPECT_EQ(transport.connectFormat, AudioFormat::liveCapture());
}

TEST_F(SessionDeadlinesTest, slowConnectTimesOutAndTheAttemptIsCancelled)
{
    SlowTransport transport(clock, 10s);
    auto connecting = connectWithTimeout(transport, AudioFormat::liveCapture(), {}, 3s, clock);
    // Brackets the deadline: still pending at 2999ms, timed out at 3000ms, while the transport
    // would need 10s.
    clock.advance(2999ms);
    EXPECT_FALSE(connecting.isReady());
    clock.advance(1ms);
    const auto connected = async::runToCompletion(std::move(connecting));
    ASSERT_FALSE(connected);
    EXPECT_EQ(managerError(connected.error()), RecognitionSessionManagerError::wsConnectTimeout);
    // Moves no time. The clock stays at 3s, 7s before the transport's sleep would end by itself,
    // so the flag can only have been set through the token.
    clock.advance(0s);
    EXPECT_TRUE(transport.attemptCancelled);
}

TEST_F(SessionDeadlinesTest, transportErrorBeforeTheDeadlinePassesUnchanged)
{
    SlowTransport transport(clock, 1s, InferenceError::networkError("refused"));
    auto connecting = connectWithTimeout(transport, AudioFormat::liveCapture(), {}, 3s, clock);
    // The error arrives at 1s, with 2s of the deadline left, and must come out as the original
    // InferenceError, not as a manager error.
    clock.advance(1s);
    const auto connected = async::runToCompletion(std::move(connecting));
    ASSERT_FALSE(connected);
    // Points into connected, which is a named local and so stays alive for the checks below.
    const auto *error = std::get_if<InferenceError>(&connected.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->describe(), "Network error: refused");
}

TEST_F(SessionDeadlinesTest, cancelledCallerGetsTheConnectTimeout)
{
    SlowTransport transport(clock, 10s);
    async::CancellationSource caller;
    auto connecting = connectWithTimeout(transport, AudioFormat::liveCapture(), {}, 3s, clock, caller.token());
    // Cancels with no time elapsed. The caller still sees wsConnectTimeout, not a cancelled error,
    // and the cancellation must also reach the transport's own token.
    caller.cancel();
    clock.advance(0s);
    const auto connected = async::runToCompletion(std::move(connecting));
    ASSERT_FALSE(connected);
    EXPECT_EQ(managerError(connected.error()), RecognitionSessionManagerError::wsConnectTimeout);
    EXPECT_TRUE(transport.attemptCancelled);
}

// An events task that answers `answer` after `length`, or ends cancelled.
QCoro::Task<EventsOutcome> eventsAfter(async::Clock &clock, async::Duration length, bool answer,
                                       async::CancellationToken token, std::shared_ptr<bool> cancelled)
{
    auto slept = co_await async::sleepFor(length, token, clock);
    if (slept == async::SleepOutcome::Cancelled) {
        *cancelled = true;
        // Wraps an InferenceError, for which managerError gives nullopt, so this outcome cannot be
        // mistaken for finalizationTimeout.
        co_return fail(RecognitionSessionFailure(InferenceError::cancelled()));
    }
    co_return answer;
}

TEST_F(SessionDeadlinesTest, completionWaitReturnsTheEventsAnswerOrTimesOutAndStopsTheEvents)
{
    {
        async::CancellationSource events;
        auto cancelled = std::make_shared<bool>(false);
        // The token comes from the same source that is handed to the wait, which is how the wait
        // can stop the events task when time runs out.
        async::SharedTask<EventsOutcome> task(eventsAfter(clock, 1s, true, events.token(), cancelled));
        auto waiting = waitForCompletionWithTimeout(task, events, 2s, clock);
        clock.advance(1s);
        const auto outcome = async::runToCompletion(std::move(waiting));
        ASSERT_TRUE(outcome);
        // The outcome has two layers: the assertion above checks that the wait did not fail, this
        // one that the events task answered true.
        EXPECT_TRUE(*outcome);
        EXPECT_FALSE(*cancelled);
    }
    {
        async::CancellationSource events;
        auto cancelled = std::make_shared<bool>(false);
        async::SharedTask<EventsOutcome> task(eventsAfter(clock, 5s, true, events.token(), cancelled));
        // The clock already stands at 1s from the first block, but both durations count from here:
        // the wait ends after 2s, 3s before the events would answer.
        auto waiting = waitForCompletionWithTimeout(task, events, 2s, clock);
        clock.advance(2s);
        const auto outcome = async::runToCompletion(std::move(waiting));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(managerError(outcome.error()), RecognitionSessionManagerError::finalizationTimeout);
        clock.advance(0s);
        EXPECT_TRUE(*cancelled);
    }
}

QCoro::Task<std::optional<QByteArray>> chunkAfter(async::Clock &clock, async::Duration length, std::optional<QByteArray> chunk)
{
    // The empty token means nothing can cut this sleep short.
    co_await async::sleepFor(length, {}, clock);
    co_return chunk;
}

TEST_F(SessionDeadlinesTest, audioPollIsATimedWaitThatNeverCancelsTheChunkTask)
{
    // At 1200ms the chunk outlasts two 500ms polls and lands 200ms into the third. That timing
    // holds only if an expired poll leaves the shared task running, neither cancelled nor
    // restarted.
    async::SharedTask<std::optional<QByteArray>> task(chunkAfter(clock, 1200ms, QByteArray("pcm")));
    for (int i = 0; i < 2; ++i) {
        auto poll = pollAudioTask(task, 500ms, clock);
        clock.advance(499ms);
        EXPECT_FALSE(poll.isReady()) << "poll " << i << " must wait its whole interval";
        clock.advance(1ms);
        EXPECT_EQ(async::runToCompletion(std::move(poll)), PolledAudioChunk::pending());
    }
    auto poll = pollAudioTask(task, 500ms, clock);
    // 1000ms plus 200ms completes the chunk, so this poll answers 300ms before its interval is
    // over.
    clock.advance(200ms);
    EXPECT_EQ(async::runToCompletion(std::move(poll)), PolledAudioChunk::finished(QByteArray("pcm")));

    // A task that ends with nullopt must be reported as finished without a chunk, which is
    // distinct from pending.
    async::SharedTask<std::optional<QByteArray>> ended(chunkAfter(clock, 0s, std::nullopt));
    auto last = pollAudioTask(ended, 500ms, clock);
    clock.advance(0s);
    EXPECT_EQ(async::runToCompletion(std::move(last)), PolledAudioChunk::finished(std::nullopt));
}

TEST(RecognitionSessionVocabularyTest, lifecycleErrorCodes)
{
    using C = RecognitionSessionErrorCode;
    using S = SessionRunStage;
    struct Case {
        RecognitionSessionFailure error;
        S stage;
        std::optional<C> code;
    };
    // The stage matters as much as the error: InferenceError::timeout() gives wsConnectFailed
    // while connecting but finalizationTimeout while finalizing, and the same SessionStateError
    // has a code when connecting and none when completing. Message text counts too: while
    // streaming, "Invalid JSON PAYLOAD" maps to providerEventInvalid, whereas "invalid frame"
    // gives no code.
    const Case cases[] = {
        {RecognitionSessionManagerError::wsConnectTimeout, S::connecting, C::wsConnectTimeout},
        {RecognitionSessionManagerError::finalizationTimeout, S::finalizing, C::finalizationTimeout},
        {RecognitionSessionManagerError::providerEventInvalid, S::streaming, C::providerEventInvalid},
        {RecognitionSessionManagerError::missingCompletePart, S::connecting, std::nullopt},
        {core::RealtimeAttemptFailure::noAudioFrameSent, S::connecting, C::noAudioFrameWithinThreshold},
        {core::RealtimeAttemptFailure::providerUnresponsiveFinalize, S::finalizing, C::providerUnresponsiveFinalize},
        {core::RealtimeAttemptFailure::noSpeechDetected, S::finalizing, C::noSpeechDetected},
        {InferenceError::timeout(), S::connecting, C::wsConnectFailed},
        {SessionStateError{SessionPhase::idle, SessionPhase::done}, S::connecting, C::wsConnectFailed},
        {InferenceError::transcriptionFailed("Invalid JSON PAYLOAD"), S::streaming, C::providerEventInvalid},
        {InferenceError::transcriptionFailed("invalid frame"), S::streaming, std::nullopt},
        {InferenceError::timeout(), S::finalizing, C::finalizationTimeout},
        {InferenceError::networkError("x"), S::streaming, std::nullopt},
        {SessionStateError{SessionPhase::idle, SessionPhase::done}, S::completing, std::nullopt},
    };
    // The normalized description is printed on failure to help tell which row broke.
    for (const auto &c : cases)
        EXPECT_EQ(lifecycleErrorCode(c.error, c.stage), c.code) << normalize(c.error).describe();
}

TEST(RecognitionSessionVocabularyTest, normalizeAndRawValues)
{
    EXPECT_EQ(normalize(InferenceError::networkError("x")).describe(), "Network error: x");
    EXPECT_EQ(normalize(RecognitionSessionManagerError::wsConnectTimeout).describe(),
              "Transcription failed: Realtime connection timed out. Please try again.");
    EXPECT_EQ(normalize(RecognitionSessionManagerError::finalizationTimeout).kind(), InferenceError::Kind::timeout);
    // detail() gives the message without the kind prefix that describe() puts in front, such as
    // "Transcription failed: ".
    EXPECT_EQ(normalize(RecognitionSessionManagerError::missingCompletePart).detail(), "No complete result received");
    EXPECT_EQ(normalize(RecognitionSessionManagerError::providerEventInvalid).detail(),
              "Received invalid realtime transcription event.");
    EXPECT_EQ(normalize(core::RealtimeAttemptFailure::noAudioFrameSent).describe(),
              "Inference provider unavailable: No audio frames reached the realtime session.");
    EXPECT_EQ(normalize(core::RealtimeAttemptFailure::noSpeechDetected).detail(), "No speech detected.");
    // The first phase is the one being left and the second the one requested, as the arrow in the
    // text shows.
    EXPECT_EQ(normalize(SessionStateError{SessionPhase::streaming, SessionPhase::done}).describe(),
              "Inference provider unavailable: Invalid session transition: streaming -> done");

    // The raw value is shorter than the enumerator's name. The spelled-out form is not accepted as
    // an alias, as the lookup of "no_audio_frame_within_threshold" below confirms.
    EXPECT_EQ(rawValue(RecognitionSessionErrorCode::noAudioFrameWithinThreshold), "no_audio_frame_within_t");
    EXPECT_EQ(sessionErrorCodeFromRawValue("provider_unresponsive_finalize"),
              RecognitionSessionErrorCode::providerUnresponsiveFinalize);
    EXPECT_FALSE(sessionErrorCodeFromRawValue("no_audio_frame_within_threshold"));
    EXPECT_EQ(lifecycleEventNameFromRawValue("first_asr_text"), RecognitionSessionLifecycleEventName::firstASRText);
    // Differs from the accepted name only in its capital F, so the lookup is case-sensitive.
    EXPECT_FALSE(lifecycleEventNameFromRawValue("First_asr_text"));
    // Two separately built events must compare equal by their fields. The extra parentheses keep
    // the preprocessor from splitting the braced lists at their commas.
    EXPECT_EQ((RecognitionSessionLifecycleEvent{RecognitionSessionLifecycleEventName::wsConnectStart, 5, std::nullopt, 3000}),
              (RecognitionSessionLifecycleEvent{RecognitionSessionLifecycleEventName::wsConnectStart, 5, std::nullopt, 3000}));
}

} // namespace
