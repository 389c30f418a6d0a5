// The recognition session manager over scripted transports on the manual
// clock: the exact order of what each session reports, its deadlines, the
// text it rebuilds, the release wait, supersession and cancellation.
#include <gtest/gtest.h>

#include <deque>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;
using namespace std::chrono_literals;

namespace {

using Failure = core::RealtimeAttemptFailure;

// What one transport does when the session drives it.
struct TransportScript {
    // Given after connectTime has passed, so a script can set both for a slow refusal.
    std::optional<InferenceError> connectError{};
    async::Duration connectTime{}; // a connect that takes this long on the clock
    // Queued in this order when the audio ends, ahead of the end or the error of the events.
    std::vector<TranscriptionPart> partsOnEndAudio{};
    // False leaves the events open after the audio has ended, which makes the session run into its
    // finalisation deadline. It has no effect when eventsErrorOnEndAudio is set, as that error
    // ends the events.
    bool endEventsOnEndAudio = true;
    std::optional<InferenceError> eventsErrorOnEndAudio{};
    // Makes each send fail; the chunk is then not recorded in sent.
    std::optional<InferenceError> sendError{};
};

// A transport without a network. Parts go into one end of a channel, from the script when the
// audio ends or from the test through emit, and the session reads them from the other end through
// events. The public counters and sent record what the session did, so tests can check calls that
// leave no trace in the timeline.
class ScriptedTransport final : public SessionTransporting {
public:
    // Creates the channel at once, so a test can emit parts whether or not connect has finished.
    // The clock is held by reference and must outlive the transport.
    ScriptedTransport(async::Clock &clock, TransportScript script) : m_clock(clock), m_script(std::move(script))
    {
        auto [sender, receiver] = async::makeChannel<TranscriptionPart, InferenceError>();
        m_sender = sender;
        m_events = std::move(receiver);
    }

    // Sleeps on the manual clock with the session's token, so a slow connect ends when a test
    // advances time or when the session gives up on it. The attempt is counted before the sleep
    // and therefore shows even if it never succeeds.
    QCoro::Task<Result<void, InferenceError>> connect(AudioFormat, TranscriptionOptions, async::CancellationToken cancel) override
    {
        ++connects;
        if (m_script.connectTime > async::Duration::zero()) {
            const auto slept = co_await async::sleepFor(m_script.connectTime, cancel, m_clock);
            if (slept == async::SleepOutcome::Cancelled)
                co_return fail(InferenceError::cancelled());
        }
        if (m_script.connectError)
            co_return fail(*m_script.connectError);
        co_return Result<void, InferenceError>{};
    }
    QCoro::Task<Result<void, InferenceError>> send(QByteArray chunk) override
    {
        if (m_script.sendError)
            co_return fail(*m_script.sendError);
        sent.push_back(chunk);
        co_return Result<void, InferenceError>{};
    }
    // Plays the script: parts first, then the end of the events, since nothing can follow the end.
    // An error takes precedence over a plain end. The call itself succeeds in each case; a
    // scripted failure reaches the session through the events and not through this result.
    QCoro::Task<Result<void, InferenceError>> endAudio() override
    {
        ++endAudioCalls;
        for (const auto &part : m_script.partsOnEndAudio)
            m_sender->send(part);
        if (m_script.eventsErrorOnEndAudio)
            m_sender->finish(*m_script.eventsErrorOnEndAudio);
        else if (m_script.endEventsOnEndAudio)
            m_sender->finish();
        co_return Result<void, InferenceError>{};
    }
    // Hands out a reference to a member, so the transport has to live as long as the session reads
    // from it.
    core::TranscriptionPartStream &events() override { return m_events; }
    // Counts the call and leaves the events open. That lets a test emit a part after the session
    // has closed the transport and check that it is not reported.
    QCoro::Task<> close() override
    {
        ++closes;
        co_return;
    }

    // Used by tests to deliver a part at a chosen moment, independent of the script.
    void emit(TranscriptionPart part) { m_sender->send(std::move(part)); }
    void endEvents() { m_sender->finish(); }
    void failEvents(InferenceError error) { m_sender->finish(std::move(error)); }

    int connects = 0;
    int endAudioCalls = 0;
    int closes = 0;
    std::vector<QByteArray> sent;

private:
    async::Clock &m_clock;
    TransportScript m_script;
    std::optional<async::AsyncChannel<TranscriptionPart, InferenceError>> m_sender;
    core::TranscriptionPartStream m_events;
};

// Turns a failure into a short name for the timeline. The two enum kinds give their enumerator's
// name; anything else is normalised to an error and described, so a refused connection reads
// "Network error: refused".
std::string failureName(const RecognitionSessionFailure &failure)
{
    if (const auto *attempt = std::get_if<Failure>(&failure)) {
        switch (*attempt) {
        case Failure::noAudioFrameSent: return "noAudioFrameSent";
        case Failure::providerUnresponsiveFinalize: return "providerUnresponsiveFinalize";
        case Failure::noSpeechDetected: return "noSpeechDetected";
        }
    }
    if (const auto *manager = std::get_if<RecognitionSessionManagerError>(&failure)) {
        switch (*manager) {
        case RecognitionSessionManagerError::wsConnectTimeout: return "wsConnectTimeout";
        case RecognitionSessionManagerError::finalizationTimeout: return "finalizationTimeout";
        case RecognitionSessionManagerError::missingCompletePart: return "missingCompletePart";
        case RecognitionSessionManagerError::providerEventInvalid: return "providerEventInvalid";
        }
    }
    return normalize(failure).describe();
}

// Writes an event as name, then [error code], then (threshold), leaving out what is not set:
// "session_error[ws_connect_failed]" or "ws_connect_start(3000)". The elapsed time is left out, so
// timelines compare equal whatever the clock shows; tests that care about time read the events
// themselves.
std::string eventText(const RecognitionSessionLifecycleEvent &event)
{
    std::string text(rawValue(event.name));
    if (event.errorCode)
        text += "[" + std::string(rawValue(*event.errorCode)) + "]";
    if (event.thresholdMs)
        text += "(" + std::to_string(*event.thresholdMs) + ")";
    return text;
}

// Prefixes the text with the part's kind, so a timeline shows a rebuilt complete part apart from
// the partial or streaming parts it came from. Streaming texts are written raw with a bar between
// them, which keeps their spaces visible. What matches none of the three checks is named a
// segment.
std::string partText(const TranscriptionPart &part)
{
    if (const auto *result = part.completeResult())
        return "part:complete:" + result->text;
    if (const auto *streaming = std::get_if<TranscriptionPart::Streaming>(&part.value()))
        return "part:streaming:" + streaming->confirmed + "|" + streaming->provisional;
    if (std::holds_alternative<TranscriptionPart::Partial>(part.value()))
        return "part:partial:" + part.displayText();
    return "part:segment:" + part.displayText();
}

// Everything one session reported, in order.
struct Recorder {
    // Holds all four kinds of callback in one list, which is what lets a test check their order
    // across kinds. The vectors below keep the full values for checks that the short texts cannot
    // express.
    std::vector<std::string> timeline;
    std::vector<RecognitionSessionLifecycleEvent> events;
    std::vector<TranscriptionPart> parts;
    std::vector<RecognitionSessionFailure> failures;
    int completions = 0;

    // The lambdas capture this, so the recorder must neither move nor die while the session can
    // still report. The fixture ensures that by keeping each session in a shared pointer.
    RecognitionSessionCallbacks callbacks()
    {
        RecognitionSessionCallbacks c;
        c.onPart = [this](TranscriptionPart part) -> QCoro::Task<> {
            // The text is taken before the part is moved into parts; the other way round it would
            // be read from a moved-from value.
            timeline.push_back(partText(part));
            parts.push_back(std::move(part));
            co_return;
        };
        c.onComplete = [this]() -> QCoro::Task<> {
            timeline.push_back("complete");
            ++completions;
            co_return;
        };
        c.onFailure = [this](RecognitionSessionFailure failure) -> QCoro::Task<> {
            timeline.push_back("failure:" + failureName(failure));
            failures.push_back(std::move(failure));
            co_return;
        };
        c.onLifecycleEvent = [this](RecognitionSessionLifecycleEvent event) -> QCoro::Task<> {
            timeline.push_back(eventText(event));
            events.push_back(event);
            co_return;
        };
        return c;
    }

    // Gives the time of the first event with that name. A missing event fails the test and returns
    // -1, so the caller carries on with a value no real event is expected to have.
    std::int64_t elapsedOf(RecognitionSessionLifecycleEventName name) const
    {
        for (const auto &event : events)
            if (event.name == name)
                return event.elapsedMs;
        ADD_FAILURE() << "no " << rawValue(name);
        return -1;
    }
};

using Timeline = std::vector<std::string>;

// 320 zero samples of 16 bits, which is 20 ms at the rate loudChunk uses.
const QByteArray kSilence(640, '\0');

// 60 ms of a loud square wave: speech to the energy detector.
QByteArray loudChunk()
{
    // The sign flips after each 20 samples, and 960 samples in 60 ms mean 16 per millisecond, so
    // one full wave of 40 samples lasts 2.5 ms. Samples are written low byte first: 16000 is
    // 0x3E80 and goes out as 80 3E. The chunk is 1920 bytes long.
    QByteArray chunk;
    for (int i = 0; i < 960; ++i) {
        const std::int16_t sample = (i / 20) % 2 ? 16000 : -16000;
        chunk.append(static_cast<char>(sample & 0xff));
        chunk.append(static_cast<char>((sample >> 8) & 0xff));
    }
    return chunk;
}

// The duration of 1.5 s serves as a marker. A result that still has it is the recogniser's own,
// while one that the session rebuilt from kept text has no duration.
TranscriptionPart completePart(std::string text, std::optional<std::string> language = std::nullopt,
                               AppliedProcessing processing = {})
{
    TranscriptionResult result;
    result.text = std::move(text);
    result.language = std::move(language);
    result.durationSeconds = 1.5;
    result.appliedProcessing = processing;
    return TranscriptionPart::complete(std::move(result));
}

// One session's inputs; the fixture fills in what a test leaves out.
struct SessionSetup {
    // One script for each connect attempt, in order; attempts beyond the list get a default script
    // that connects and ends normally.
    std::vector<TransportScript> scripts{TransportScript{}};
    // Counts attempts after the first, so 1 allows two connects in all.
    std::int64_t retries = 1;
    async::Duration connectTimeout = 3s;
    async::Duration finalizationTimeout = 10s;
    // When true, completion is held back until signalRelease is called on the manager.
    bool waitForRelease = false;
    // Without a detector the session cannot tell speech from silence, and a final wait that times
    // out without text is reported as no speech.
    std::shared_ptr<audio::SpeechEnergyDetector> detector{};
    SessionDiagnosticLog diagnosticLog{};
    core::InferenceTrace trace{};
};

// A started session: its audio, its transports and what it reported.
struct SessionUnderTest {
    // Empty until start fills it in; a test sends chunks through it and calls finish to end the
    // recording.
    std::optional<core::AudioChunkSender> audio;
    // Consumed from the front by the transport supplier, one for each attempt.
    std::deque<TransportScript> scripts;
    // In the order of creation, so index 1 is the transport of the first retry. They are owned
    // here as well, which lets a test inspect one after the session has dropped it.
    std::vector<std::shared_ptr<ScriptedTransport>> transports;
    Recorder recorder;

    // Throws when the index has no transport yet. As the supplier first runs once the event loop
    // does, a test has to call settle after start before using this.
    ScriptedTransport &transport(std::size_t index = 0) { return *transports.at(index); }
    const Timeline &timeline() const { return recorder.timeline; }
};

class RecognitionSessionManagerTest : public ::testing::Test {
protected:
    // Builds the request from the setup, with a supplier that makes one scripted transport for
    // each call, and hands it to the manager. On return the session is merely scheduled; a test
    // calls settle to make it run.
    std::shared_ptr<SessionUnderTest> start(SessionSetup setup)
    {
        auto session = std::make_shared<SessionUnderTest>();
        session->scripts.assign(setup.scripts.begin(), setup.scripts.end());
        auto [sender, stream] = core::makeAudioChunkStream();
        session->audio = sender;

        RecognitionSessionRequest request;
        request.audio = std::move(stream);
        // Captures a plain pointer, which is valid because the sessions vector owns the object for
        // the whole test.
        request.transportSupplier = [this, raw = session.get()]() -> std::shared_ptr<SessionTransporting> {
            auto script = raw->scripts.empty() ? TransportScript{} : raw->scripts.front();
            if (!raw->scripts.empty())
                raw->scripts.pop_front();
            auto transport = std::make_shared<ScriptedTransport>(clock, std::move(script));
            raw->transports.push_back(transport);
            return transport;
        };
        request.finalizationTimeout = setup.finalizationTimeout;
        request.healthPolicy = RealtimeSessionHealthPolicy(setup.connectTimeout, 0);
        // Set separately from the constructor, so values such as -3 reach the manager unchanged.
        request.healthPolicy.maxConnectRetries = setup.retries;
        request.speechDetector = setup.detector;
        request.waitForRelease = setup.waitForRelease;
        request.diagnosticLog = setup.diagnosticLog;
        request.trace = setup.trace;
        // Stored before the session starts, so the recorder that the callbacks point to has an
        // owner even if a test ignores the returned pointer.
        sessions.push_back(session);
        manager.startSession(std::move(request), session->recorder.callbacks());
        return session;
    }

    // Runs all that is ready without moving the clock. Tests call it before an advance, so that
    // the session has reached the wait whose deadline they check, and after it, so that the
    // consequences are recorded.
    void settle() { async::drainEvents(); }

    // Declared before the manager and so destroyed after it. Members are destroyed in reverse
    // order, which keeps the clock and the recorders alive while the manager shuts down.
    async::ManualClock clock;
    std::vector<std::shared_ptr<SessionUnderTest>> sessions; // keep the recorders alive
    RecognitionSessionManager manager{clock};
};

// ---- Connection ---------------------------------------------------------

struct ConnectCase {
    const char *name;
    std::int64_t retries;
    std::vector<TransportScript> scripts;
    // How far the clock moves once the session has been set going; 0s for cases that need no time
    // to pass.
    async::Duration runFor;
    Timeline timeline;
    std::size_t transports;
    SessionPhase phase;
};

class ConnectAttemptsTest : public RecognitionSessionManagerTest, public ::testing::WithParamInterface<ConnectCase> {};

// The audio is queued and finished before the session first runs, so an attempt that connects goes
// straight through to its result and a failing one ends with the audio unsent.
TEST_P(ConnectAttemptsTest, eventsAndTransports)
{
    const auto &c = GetParam();
    auto session = start({.scripts = c.scripts, .retries = c.retries});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    clock.advance(c.runFor);
    settle();

    EXPECT_EQ(session->timeline(), c.timeline);
    ASSERT_EQ(session->transports.size(), c.transports);
    for (const auto &transport : session->transports)
        EXPECT_GE(transport->closes, 1) << "every transport is closed";
    // The generation is 1 in each case: retries belong to the same session and do not raise it.
    EXPECT_EQ(manager.snapshot(), (SessionState{c.phase, 1}));
}

// Defined ahead of kRefusing, which copies it. Initialisation follows the order of definition
// within a file, so swapping the two would copy an error that does not exist yet.
const auto kRefused = InferenceError::networkError("refused");
const TransportScript kRefusing{.connectError = kRefused};
// Far longer than the connect timeout of 3 s, so it is the timeout that ends such an attempt.
const TransportScript kHanging{.connectTime = 60s};
const TransportScript kAnswering{.partsOnEndAudio = {completePart("Hello")}};

// An attempt adds a ws_connect_start of its own, but a failed one that is retried adds no error.
// Just the failure of the last attempt is reported, and its kind decides between ws_connect_failed
// and ws_connect_timeout. Two hanging attempts take 3 s + 3 s, hence the 6 s in that row. Zero and
// negative retries both leave the first attempt alone, so the answering script behind it is not
// used.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectAttemptsTest,
    ::testing::Values(
        ConnectCase{"retry_then_success_runs_on_the_second_transport", 1, {kRefusing, kAnswering}, 0s,
                    {"session_start", "ws_connect_start(3000)", "ws_connect_start(3000)", "ws_connected",
                     "first_audio_frame_sent", "end_audio_called", "finalize_start", "first_provider_event",
                     "first_asr_text", "part:complete:Hello", "finalize_success", "complete"},
                    2, SessionPhase::done},
        ConnectCase{"two_refusals_fail_with_the_second_error", 1, {kRefusing, kRefusing}, 0s,
                    {"session_start", "ws_connect_start(3000)", "ws_connect_start(3000)",
                     "session_error[ws_connect_failed]", "failure:Network error: refused"},
                    2, SessionPhase::failed},
        ConnectCase{"two_timeouts_fail_with_the_connect_timeout", 1, {kHanging, kHanging}, 6s,
                    {"session_start", "ws_connect_start(3000)", "ws_connect_start(3000)",
                     "session_error[ws_connect_timeout]", "failure:wsConnectTimeout"},
                    2, SessionPhase::failed},
        ConnectCase{"no_retries_make_one_attempt", 0, {kRefusing, kAnswering}, 0s,
                    {"session_start", "ws_connect_start(3000)", "session_error[ws_connect_failed]",
                     "failure:Network error: refused"},
                    1, SessionPhase::failed},
        ConnectCase{"negative_retries_make_one_attempt", -3, {kRefusing, kAnswering}, 0s,
                    {"session_start", "ws_connect_start(3000)", "session_error[ws_connect_failed]",
                     "failure:Network error: refused"},
                    1, SessionPhase::failed}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecognitionSessionManagerTest, aTimedOutFirstAttemptIsRetriedWithoutPause)
{
    auto session = start({.scripts = {kHanging, kAnswering}});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    // One millisecond before the limit there is still one transport; the next millisecond brings
    // the second.
    clock.advance(2999ms);
    EXPECT_EQ(session->transports.size(), 1u);
    clock.advance(1ms);
    settle();
    ASSERT_EQ(session->recorder.completions, 1);
    EXPECT_EQ(session->recorder.events.at(2).name, RecognitionSessionLifecycleEventName::wsConnectStart);
    // Index 2 is the second connect start, after session_start and the first one. Its 3000 ms
    // equal the timeout exactly, which shows that no delay is put between the attempts.
    EXPECT_EQ(session->recorder.events.at(2).elapsedMs, 3000);
    EXPECT_TRUE(session->transport(1).sent == std::vector<QByteArray>{kSilence}) << "audio goes to the second transport only";
    EXPECT_TRUE(session->transport(0).sent.empty());
}

// ---- Audio and the first-audio watchdog ---------------------------------

TEST_F(RecognitionSessionManagerTest, audioIsForwardedChunkByChunkAsItArrives)
{
    auto session = start({.scripts = {kAnswering}});
    settle();
    // Unequal sizes of 100 and 3 bytes would show it if chunks were merged or cut to a fixed
    // length.
    const QByteArray first(100, 'a'), second(3, 'b');
    session->audio->send(first);
    settle();
    EXPECT_TRUE(session->transport().sent == std::vector<QByteArray>{first});
    session->audio->send(second);
    settle();
    EXPECT_TRUE((session->transport().sent == std::vector<QByteArray>{first, second}));
    // Having no more chunks for now is not the end of the audio: endAudio follows when the test
    // finishes the stream.
    EXPECT_EQ(session->transport().endAudioCalls, 0);
    session->audio->finish();
    settle();
    EXPECT_EQ(session->transport().endAudioCalls, 1);
    EXPECT_EQ(session->recorder.completions, 1);
}

TEST_F(RecognitionSessionManagerTest, watchdogFailsASessionThatSentNoAudioAndTheLateChunkIsDropped)
{
    auto session = start({});
    settle();
    // Connecting took no time on the clock, so the watchdog's 3 s run from the start of the
    // session; at 2999 ms the transport is still open.
    clock.advance(2999ms);
    EXPECT_EQ(session->transport().closes, 0);
    clock.advance(1ms);
    EXPECT_GE(session->transport().closes, 1) << "the watchdog closes the transport";
    // The chunk comes after the watchdog has closed the transport. It must neither reach the
    // transport nor add first_audio_frame_sent to the timeline.
    session->audio->send(kSilence);
    clock.advance(20ms);
    settle();

    EXPECT_EQ(session->timeline(), (Timeline{"session_start", "ws_connect_start(3000)", "ws_connected",
                                             "session_error[no_audio_frame_within_t]", "failure:noAudioFrameSent"}));
    EXPECT_TRUE(session->transport().sent.empty());
    EXPECT_EQ(session->transport().endAudioCalls, 0);
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::failed);
}

TEST_F(RecognitionSessionManagerTest, aChunkSentInTimeDisarmsTheWatchdog)
{
    auto session = start({});
    settle();
    clock.advance(2s);
    // Sent at 2 s, inside the watchdog's 3 s. The clock then goes well past that limit, and the
    // session must still be streaming with its transport open.
    session->audio->send(kSilence);
    clock.advance(20ms);
    clock.advance(10s);
    settle();
    EXPECT_EQ(session->timeline(),
              (Timeline{"session_start", "ws_connect_start(3000)", "ws_connected", "first_audio_frame_sent"}));
    EXPECT_EQ(session->transport().closes, 0);
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::streaming);
}

// The very first send fails, so first_audio_frame_sent is missing from the timeline. A send error
// carries no code, hence the bare session_error, and the failure keeps the transport's own error
// text.
TEST_F(RecognitionSessionManagerTest, aSendErrorFailsTheSessionWhileStreaming)
{
    auto session = start({.scripts = {{.sendError = InferenceError::networkError("broken pipe")}}});
    session->audio->send(kSilence);
    settle();
    EXPECT_EQ(session->timeline(), (Timeline{"session_start", "ws_connect_start(3000)", "ws_connected", "session_error",
                                             "failure:Network error: broken pipe"}));
    EXPECT_EQ(session->transport().closes, 1);
}

TEST_F(RecognitionSessionManagerTest, aConnectionLostWhileStreamingFailsTheSessionWithoutWaitingForAudio)
{
    // Audio that a transport's lane sends leaves no send to fail: the
    // recogniser's parts ending in an error is what tells the session.
    auto session = start({});
    session->audio->send(kSilence);
    settle();
    // The audio stream is still open here, and it stays so. The session must fail on the events
    // alone, which is why endAudio is not called afterwards.
    session->transport().failEvents(InferenceError::networkError("The remote host closed the connection"));
    settle();
    EXPECT_EQ(session->timeline(), (Timeline{"session_start", "ws_connect_start(3000)", "ws_connected",
                                             "first_audio_frame_sent", "session_error",
                                             "failure:Network error: The remote host closed the connection"}));
    EXPECT_EQ(session->transport().closes, 1);
    EXPECT_EQ(session->transport().endAudioCalls, 0);
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::failed);
}

// ---- Finalisation deadline ----------------------------------------------

struct DeadlineCase {
    // One combination of the caller's deadline and whether text came before the audio ended.
    // waitMs is counted from finalize_start, not from the start of the session.
    const char *name;
    async::Duration finalizationTimeout;
    bool partBeforeEnd;
    std::int64_t waitMs;
};

class FinalizationDeadlineTest : public RecognitionSessionManagerTest,
                                 public ::testing::WithParamInterface<DeadlineCase> {};

// The events stay open after the audio ends, so the wait can end in no other way than by its
// deadline. The two advances check both sides of it: nothing is reported at waitMs - 1, and the
// session ends at waitMs.
TEST_P(FinalizationDeadlineTest, waitLength)
{
    const auto &c = GetParam();
    auto session = start({.scripts = {{.endEventsOnEndAudio = false}}, .finalizationTimeout = c.finalizationTimeout});
    settle();
    if (c.partBeforeEnd) {
        session->transport().emit(TranscriptionPart::partial("Hello"));
        settle();
    }
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    const auto started = session->recorder.elapsedOf(RecognitionSessionLifecycleEventName::finalizeStart);
    clock.advance(std::chrono::milliseconds(c.waitMs - 1));
    settle();
    EXPECT_EQ(session->recorder.completions + session->recorder.failures.size(), 0u) << "still waiting";
    clock.advance(1ms);
    settle();
    // With a kept part the last event is finalize_recovered, without one it is finalize_timeout.
    // Both carry the finalization timeout code, so one check serves all rows.
    const auto ended = session->recorder.events.back();
    EXPECT_EQ(ended.elapsedMs - started, c.waitMs);
    EXPECT_EQ(ended.errorCode, RecognitionSessionErrorCode::finalizationTimeout);
}

// Before any part has come the wait is the smaller of the caller's deadline and 3 s: 10 s becomes
// 3000 ms, while 2 s stays 2000 ms. One part is enough to give the caller the full 10 s.
INSTANTIATE_TEST_SUITE_P(Cases, FinalizationDeadlineTest,
                         ::testing::Values(DeadlineCase{"no_part_caps_a_long_deadline_at_3s", 10s, false, 3000},
                                           DeadlineCase{"a_part_keeps_the_callers_deadline", 10s, true, 10000},
                                           DeadlineCase{"a_shorter_deadline_stays_without_a_part", 2s, false, 2000}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- Recovery of the final result ---------------------------------------

TEST_F(RecognitionSessionManagerTest, eventsThatEndWithACompletePartSucceedWithoutARebuiltPart)
{
    // The complete part is the last thing before the events end, so it is passed on once and not
    // repeated. The outcome is finalize_success where a rebuilt text would give
    // finalize_recovered.
    auto session = start({.scripts = {{.partsOnEndAudio = {TranscriptionPart::partial("Hel"), completePart("Hello")}}}});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    EXPECT_EQ(session->timeline(),
              (Timeline{"session_start", "ws_connect_start(3000)", "ws_connected", "first_audio_frame_sent",
                        "end_audio_called", "finalize_start", "first_provider_event", "first_asr_text",
                        "part:partial:Hel", "part:complete:Hello", "finalize_success", "complete"}));
    EXPECT_EQ(session->recorder.parts.back().completeResult()->durationSeconds, 1.5) << "the recogniser's own result";
    EXPECT_EQ(session->transport().closes, 1);
}

// Parts that arrive without a complete one among them, and the text that the session must make of
// them.
struct RecoveryCase {
    const char *name;
    std::vector<TranscriptionPart> parts;
    std::string rebuilt;
};

class RecoveredTextTest : public RecognitionSessionManagerTest, public ::testing::WithParamInterface<RecoveryCase> {};

// Compares the last three timeline entries, as the ones before differ with the parts. The size
// check comes first because the iterators step back by three.
TEST_P(RecoveredTextTest, eventsWithoutACompletePartAreRebuiltFromTheLastUsableText)
{
    const auto &c = GetParam();
    auto session = start({.scripts = {{.partsOnEndAudio = c.parts}}});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    const auto &timeline = session->timeline();
    ASSERT_GE(timeline.size(), 3u);
    EXPECT_EQ((Timeline{timeline.end() - 3, timeline.end()}),
              (Timeline{"part:complete:" + c.rebuilt, "finalize_recovered[missing_complete_part]", "complete"}));
    const auto *result = session->recorder.parts.back().completeResult();
    ASSERT_TRUE(result);
    // A rebuilt result is made from text alone, so it has no duration and no segments.
    EXPECT_FALSE(result->durationSeconds);
    EXPECT_TRUE(result->segments.empty());
}

// The kinds add up differently. A streaming part holds the whole text so far and replaces what was
// kept, its two halves trimmed and joined. Partial parts are pieces to append as they are:
// "Hello", " wor" and "ld " give "Hello world ", and the end is trimmed afterwards, since trimming
// each piece would lose the space between the words. A part that is blank as a whole leaves the
// earlier text in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveredTextTest,
    ::testing::Values(
        RecoveryCase{"streaming_parts_keep_the_latest_whole_text",
                     {TranscriptionPart::streaming("Hello", "wor"), TranscriptionPart::streaming("Hello world", "")},
                     "Hello world"},
        RecoveryCase{"streaming_confirmed_and_provisional_are_joined",
                     {TranscriptionPart::streaming(" Hello ", " wor ")},
                     "Hello wor"},
        RecoveryCase{"partial_pieces_add_up_and_are_trimmed",
                     {TranscriptionPart::partial("Hello"), TranscriptionPart::partial(" wor"),
                      TranscriptionPart::partial("ld ")},
                     "Hello world"},
        RecoveryCase{"a_blank_part_keeps_the_text", {TranscriptionPart::segment({0, 0, 1, "Segment one"}),
                                                     TranscriptionPart::streaming("  ", "\n")},
                     "Segment one"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecognitionSessionManagerTest, aTimedOutWaitWithKeptTextRebuildsItWithLanguageAndProcessing)
{
    auto session = start({.scripts = {{.endEventsOnEndAudio = false}}});
    settle();
    // A complete result arrives, but the recogniser never ends its events.
    session->transport().emit(completePart("Hello", " en ", AppliedProcessing{AppliedProcessing::itn}));
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    // A part has arrived, so the caller's full 10 s apply and not the 3 s cap.
    clock.advance(10s);
    settle();
    const auto &timeline = session->timeline();
    // This complete part follows finalize_start, so it is the rebuilt one; the recogniser's own
    // was reported before the audio ended.
    EXPECT_EQ((Timeline{timeline.end() - 4, timeline.end()}),
              (Timeline{"finalize_start", "part:complete:Hello", "finalize_recovered[finalization_timeout]", "complete"}));
    const auto *result = session->recorder.parts.back().completeResult();
    ASSERT_TRUE(result);
    // The language came in as " en " and is trimmed on the way. Language and processing are
    // carried over into the rebuilt result, while the duration of 1.5 s is not.
    EXPECT_EQ(result->language, "en");
    EXPECT_TRUE(result->appliedProcessing.contains(AppliedProcessing::itn));
    EXPECT_FALSE(result->durationSeconds);
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::done);
}

// How the wait ends, what the audio holds and whether a detector listens, with the end of the
// timeline that must follow.
struct NoTextCase {
    const char *name;
    bool eventsEnd;      // the events end at once, or the wait times out
    bool speech;         // the audio holds speech
    bool detector;
    Timeline tail;
};

class NoUsableTextTest : public RecognitionSessionManagerTest, public ::testing::WithParamInterface<NoTextCase> {};

// No parts are sent at all, so there is nothing to rebuild and each row must fail. Which failure
// it is depends on whether the detector heard speech in the audio.
TEST_P(NoUsableTextTest, failsWithTheFailureTheAudioExplains)
{
    const auto &c = GetParam();
    auto detector = c.detector ? std::make_shared<audio::SpeechEnergyDetector>(audio::SpeechEnergyDetector::Config::live(-42.0f))
                               : nullptr;
    auto session = start({.scripts = {{.endEventsOnEndAudio = c.eventsEnd}}, .detector = detector});
    session->audio->send(c.speech ? loudChunk() : kSilence);
    session->audio->finish();
    settle();
    // Enough for the rows that time out, since the wait is capped at 3 s when no part has come.
    // Where the events end by themselves the session has already failed by now.
    clock.advance(3s);
    settle();
    const auto &timeline = session->timeline();
    ASSERT_GE(timeline.size(), c.tail.size());
    EXPECT_EQ((Timeline{timeline.end() - static_cast<std::ptrdiff_t>(c.tail.size()), timeline.end()}), c.tail);
    EXPECT_EQ(session->recorder.completions, 0);
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::failed);
    EXPECT_EQ(session->transport().closes, 1);
}

// Speech that was heard but gave no text is blamed on the provider. With silence, or with no
// detector to tell, the failure is noSpeechDetected, and finalize_error is left out.
// finalize_timeout appears just where the wait ran out, so the last row goes straight from
// finalize_start to the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoUsableTextTest,
    ::testing::Values(
        NoTextCase{"timeout_with_speech_blames_the_provider", false, true, true,
                   {"finalize_start", "finalize_timeout[finalization_timeout]",
                    "finalize_error[provider_unresponsive_finalize]", "failure:providerUnresponsiveFinalize"}},
        NoTextCase{"timeout_with_silence_is_no_speech_without_an_error_event", false, false, true,
                   {"finalize_start", "finalize_timeout[finalization_timeout]", "failure:noSpeechDetected"}},
        NoTextCase{"timeout_without_a_detector_is_no_speech", false, true, false,
                   {"finalize_start", "finalize_timeout[finalization_timeout]", "failure:noSpeechDetected"}},
        NoTextCase{"events_ending_empty_with_speech_have_no_timeout_event", true, true, true,
                   {"finalize_start", "finalize_error[provider_unresponsive_finalize]",
                    "failure:providerUnresponsiveFinalize"}}),
    [](const auto &row) { return std::string(row.param.name); });

// The events end in an error right after endAudio, so it is reported as finalize_error and not as
// the session_error seen while streaming. The event gets the code provider_event_invalid, while
// the failure passed to the caller keeps the original error and its text.
TEST_F(RecognitionSessionManagerTest, anEventsErrorSurfacesAtFinalisationWithItsCode)
{
    auto session = start(
        {.scripts = {{.eventsErrorOnEndAudio = InferenceError::transcriptionFailed("Invalid realtime payload")}}});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    const auto &timeline = session->timeline();
    EXPECT_EQ((Timeline{timeline.end() - 3, timeline.end()}),
              (Timeline{"finalize_start", "finalize_error[provider_event_invalid]",
                        "failure:Transcription failed: Invalid realtime payload"}));
}

// ---- Release wait -------------------------------------------------------

TEST_F(RecognitionSessionManagerTest, completionWaitsForTheKeyRelease)
{
    auto session = start({.scripts = {kAnswering}, .waitForRelease = true});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    clock.advance(60s);
    settle();
    // The result is already reported, but the session stays in the finalizing phase and holds back
    // its completion until the release.
    EXPECT_EQ(session->timeline().back(), "finalize_success");
    EXPECT_EQ(session->recorder.completions, 0) << "the release wait has no timeout";
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::finalizing);
    manager.signalRelease();
    settle();
    EXPECT_EQ(session->timeline().back(), "complete");
    EXPECT_EQ(manager.snapshot().phase, SessionPhase::done);
}

// The release comes while audio is still expected. The session remembers it and completes as soon
// as the result is there, without a second signal.
TEST_F(RecognitionSessionManagerTest, aReleaseBeforeTheReleasePointMeansNoWait)
{
    auto session = start({.scripts = {kAnswering}, .waitForRelease = true});
    settle();
    manager.signalRelease();
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    EXPECT_EQ(session->recorder.completions, 1);
}

// The signal comes before any session has started and must not be carried over, or the next
// session would complete without waiting.
TEST_F(RecognitionSessionManagerTest, aReleaseWithoutASessionIsForgotten)
{
    manager.signalRelease();
    auto session = start({.scripts = {kAnswering}, .waitForRelease = true});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    EXPECT_EQ(session->recorder.completions, 0) << "a new session waits for its own release";
    manager.signalRelease();
    settle();
    EXPECT_EQ(session->recorder.completions, 1);
}

// The result has already been delivered when the session is cancelled. Neither a completion nor a
// failure may follow, and a release signalled afterwards must not wake the old wait.
TEST_F(RecognitionSessionManagerTest, cancellingDuringTheReleaseWaitEndsWithoutCompletion)
{
    auto session = start({.scripts = {kAnswering}, .waitForRelease = true});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    ASSERT_EQ(session->timeline().back(), "finalize_success");
    manager.cancel();
    settle();
    EXPECT_EQ(session->timeline().back(), "finalize_success");
    EXPECT_EQ(session->recorder.completions, 0);
    EXPECT_TRUE(session->recorder.failures.empty());
    EXPECT_GE(session->transport().closes, 1);
    manager.signalRelease();
    settle();
    EXPECT_EQ(session->recorder.completions, 0);
}

// ---- Supersession and cancellation --------------------------------------

TEST_F(RecognitionSessionManagerTest, aNewSessionSupersedesTheRunningOneSilently)
{
    auto first = start({.scripts = {{.endEventsOnEndAudio = false}}});
    first->audio->send(kSilence);
    settle();
    // A copy, since timeline returns a reference to the list that the recorder could still add to.
    const auto before = first->timeline();
    auto second = start({.scripts = {kAnswering}});
    settle();
    EXPECT_GE(first->transport().closes, 1);
    // Whatever the old recogniser still sends goes nowhere.
    first->transport().emit(TranscriptionPart::partial("late"));
    // The old session's audio stream is still usable by the test, but its chunks must not reach
    // the old transport: sent stays at the one chunk from before.
    first->audio->send(kSilence);
    first->audio->finish();
    second->audio->send(kSilence);
    second->audio->finish();
    settle();
    // Goes past the old session's finalisation deadline, so a timer left running would show up in
    // its timeline.
    clock.advance(10s);
    settle();

    EXPECT_EQ(first->timeline(), before);
    EXPECT_EQ(first->recorder.completions, 0);
    EXPECT_TRUE(first->recorder.failures.empty());
    EXPECT_EQ(first->transport().sent.size(), 1u);
    EXPECT_EQ(second->recorder.completions, 1);
    EXPECT_EQ(second->timeline().front(), "session_start");
    EXPECT_EQ(manager.snapshot(), (SessionState{SessionPhase::done, 2}));
}

struct CancelCase {
    const char *name;
    // Where the session is when it is stopped: 0 connecting, 1 streaming, 2 finalising with kept text.
    int point;
    // True stops the session by starting another one, false by cancelling it.
    bool supersede;
};

class StoppedSessionTest : public RecognitionSessionManagerTest, public ::testing::WithParamInterface<CancelCase> {};

// Brings the session to the chosen point, stops it, and checks that its timeline does not grow
// after that.
TEST_P(StoppedSessionTest, reportsNothingMoreAndClosesItsTransport)
{
    const auto &c = GetParam();
    auto session = start({.scripts = {c.point == 0 ? kHanging : TransportScript{.endEventsOnEndAudio = false}}});
    settle();
    // The steps build on each other: point 2 also goes through the steps of point 1, so it reaches
    // finalisation with text that could be rebuilt.
    if (c.point >= 1) {
        session->transport().emit(TranscriptionPart::partial("kept text"));
        session->audio->send(kSilence);
        settle();
    }
    if (c.point == 2) {
        session->audio->finish();
        settle();
        ASSERT_EQ(session->timeline().back(), "finalize_start");
    }
    // Taken before the stop, so anything reported by the act of stopping counts as a difference
    // too.
    const auto before = session->timeline();
    if (c.supersede)
        start({.scripts = {kHanging}});
    else
        manager.cancel();
    settle();
    // Beyond both the 3 s connect timeout and the 10 s finalisation deadline, so a deadline that
    // survived the stop would fire here.
    clock.advance(30s);
    settle();

    EXPECT_EQ(session->timeline(), before) << "no rebuilt part, no timeout, no error, no completion";
    EXPECT_GE(session->transport().closes, 1);
    // Starting a session raises the generation, cancelling does not.
    EXPECT_EQ(manager.snapshot().generation, c.supersede ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedSessionTest,
                         ::testing::Values(CancelCase{"cancelled_while_connecting", 0, false},
                                           CancelCase{"cancelled_while_streaming", 1, false},
                                           CancelCase{"cancelled_while_finalising_with_kept_text", 2, false},
                                           CancelCase{"superseded_while_connecting", 0, true},
                                           CancelCase{"superseded_while_finalising_with_kept_text", 2, true}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecognitionSessionManagerTest, aSessionStartsOnlyAfterStartSessionReturns)
{
    auto session = start({.scripts = {kAnswering}});
    EXPECT_TRUE(session->transports.empty());
    EXPECT_TRUE(session->timeline().empty());
    // The generation already counts the new session while the phase is still idle. A caller thus
    // gets no callback from inside startSession and can finish its own setup first.
    EXPECT_EQ(manager.snapshot(), (SessionState{SessionPhase::idle, 1}));
    settle();
    EXPECT_EQ(session->transports.size(), 1u);
}

TEST_F(RecognitionSessionManagerTest, destroyingTheManagerEndsItsSessionSilently)
{
    std::shared_ptr<SessionUnderTest> session;
    {
        // A manager of its own in an inner scope, because the fixture's manager lives until the
        // test is over. It shares the fixture's clock, so time can go on after it is gone.
        RecognitionSessionManager shortLived(clock);
        auto [sender, stream] = core::makeAudioChunkStream();
        session = std::make_shared<SessionUnderTest>();
        session->audio = sender;
        RecognitionSessionRequest request;
        request.audio = std::move(stream);
        request.transportSupplier = [this, raw = session.get()]() -> std::shared_ptr<SessionTransporting> {
            raw->transports.push_back(std::make_shared<ScriptedTransport>(clock, TransportScript{}));
            return raw->transports.back();
        };
        shortLived.startSession(std::move(request), session->recorder.callbacks());
        settle();
        // Makes sure that the session is really running when the scope ends and the manager is
        // destroyed.
        ASSERT_EQ(session->timeline().back(), "ws_connected");
    }
    // Audio, its end and 10 s of time all come after the manager is gone. None of them may add to
    // the timeline, and the transport must have been closed.
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    clock.advance(10s);
    settle();
    EXPECT_EQ(session->timeline().back(), "ws_connected");
    EXPECT_GE(session->transport().closes, 1);
}

// ---- Diagnostic lines ---------------------------------------------------

TEST_F(RecognitionSessionManagerTest, diagnosticLinesTellWhereTheFirstVisibleTextCameFrom)
{
    std::vector<std::string> lines;
    // The parts come when the audio ends, so the stage is finalizing and end_audio_called is 1.
    // The blank part is no visible text, which makes the streaming part the first. Its counts are
    // 2 and 5, and 8 for display because a space is put between the Chinese and the Latin text. No
    // complete part follows, hence recovered=true beside completed=true.
    auto session = start({.scripts = {{.partsOnEndAudio = {TranscriptionPart::partial(" "),
                                                           TranscriptionPart::streaming("你好", "world")}}},
                          .diagnosticLog = [&lines](const std::string &line) { lines.push_back(line); },
                          .trace = core::InferenceTrace({"ptt:42 generation:7", "realtime-openai"})});
    session->audio->send(kSilence);
    session->audio->finish();
    settle();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[DIAG] [realtime-openai] [ptt:42 generation:7] session.first_visible_text "
                         "provider=realtime-openai sid=42 generation=7 stage=finalizing part_kind=streaming "
                         "confirmed_chars=2 provisional_chars=5 display_chars=8 end_audio_called=1",
                         "[DIAG] [realtime-openai] [ptt:42 generation:7] session.text_path_summary "
                         "provider=realtime-openai sid=42 generation=7 saw_provider_event=true saw_asr_text=true "
                         "saw_visible_text=true first_visible_stage=finalizing first_visible_part_kind=streaming "
                         "completed=true recovered=true"}));
    // A blank first part is a provider event but not yet text.
    const auto &timeline = session->timeline();
    const auto firstEvent = std::find(timeline.begin(), timeline.end(), "first_provider_event");
    ASSERT_NE(firstEvent, timeline.end());
    // The blank part is reported between the two events: first_provider_event comes with any part,
    // first_asr_text waits for one with text.
    EXPECT_EQ(*(firstEvent + 1), "part:partial: ");
    EXPECT_EQ(*(firstEvent + 2), "first_asr_text");
}

// One refused attempt ends the session before any part, so there is no first_visible_text line,
// but the summary is still written. Without a trace the provider reads unknown and the identifiers
// nil, and the bracketed prefix is missing.
TEST_F(RecognitionSessionManagerTest, failedSessionsWriteTheSummaryUnboundTraces)
{
    std::vector<std::string> lines;
    auto session = start({.scripts = {kRefusing}, .retries = 0,
                          .diagnosticLog = [&lines](const std::string &line) { lines.push_back(line); }});
    settle();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[DIAG] session.text_path_summary provider=unknown sid=nil generation=nil "
                         "saw_provider_event=false saw_asr_text=false saw_visible_text=false first_visible_stage=none "
                         "first_visible_part_kind=none completed=false recovered=false"}));
}

} // namespace
