/*
 * Drives complete managed realtime sessions against scripted providers and checks what the test
 * host recorded: calls, log lines, HUD messages and reports. A test registers its providers first,
 * in the order they should be tried, because the session is always started with the first one. The
 * loop fixture then awaits the session coroutine itself and steps a fake clock until it ends. The
 * task fixture builds on it but starts through the task entry point, where a session id and
 * generation decide whether any work runs. Both share one host, so its generation, selection and
 * hooks have to be set before the start call.
 */
#include <gtest/gtest.h>

#include "ManagedRealtimeTestHost.h"
#include "RealtimeTestSupport.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using namespace std::chrono_literals;
using testing::idOf;
using testing::ManagedRealtimeTestHost;
using testing::ScriptedProvider;
using testing::TransportScript;
using Target = ManagedRealtimeTranscriptionTarget;

// Fills each pair of bytes with a counter and 0x40, so the data begins 00 40 01 40 02 40. Read as
// little-endian 16-bit samples that is 0x4000, 0x4001, 0x4002. The counter makes content depend on
// position and repeats after 512 bytes, which lets a comparison notice dropped, repeated or
// reordered audio.
QByteArray speech(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 2 ? 0x40 : (i / 2) % 256); // loud enough to count as speech
    return data;
}

TranscriptionResult result(std::string text)
{
    TranscriptionResult r;
    r.text = std::move(text);
    return r;
}

// Fails while connecting, before any audio is taken. The tests below depend on this being the
// failure that moves a session to the next provider, unlike an error that comes after the
// connection.
TransportScript refusing()
{
    TransportScript script;
    script.connectError = InferenceError::networkError("Connection refused");
    return script;
}
TransportScript answering(std::string text)
{
    TransportScript script;
    // The complete part is released only by the end of the audio, so a session that never finishes
    // sending gets no answer from this script.
    script.partsOnEndAudio = {TranscriptionPart::complete(result(std::move(text)))};
    return script;
}
// Partial text once audio arrives; at the end of the audio the events fail
// with `error`, or (without one) never end.
TransportScript stalling(std::vector<TranscriptionPart> parts, std::optional<InferenceError> error)
{
    TransportScript script;
    script.partsOnFirstAudio = std::move(parts);
    script.eventsErrorOnEndAudio = std::move(error);
    // Keeps the event stream from ending normally. The session can then only be released by the
    // scripted error or, without one, by its own deadline.
    script.endEventsOnEndAudio = false;
    return script;
}

class ManagedRealtimeSessionLoopTest : public ::testing::Test {
protected:
    // Must stay declared before the session, which is constructed from it and is destroyed first.
    ManagedRealtimeTestHost host;
    ManagedRealtimeSession session{host};
    // A second owner of each provider, by name, so that a test can still inspect the audio a
    // provider received after the session is done with it.
    std::map<std::string, std::shared_ptr<ScriptedProvider>> scripted;
    std::optional<core::AudioChunkSender> live;
    async::CancellationToken cancel;

    // The order of calls is the fallback order, and `n` becomes the id under which health is
    // counted. All providers added here use the one "openai" token. The maker returns the same
    // instance each time, so `scripted[name]` is the object the session really talked to.
    AIProviderConfig addProvider(std::uint8_t n, const std::string &name, TransportScript script)
    {
        AIProviderConfig config{idOf(n), name, OpenAIRealtimeProviderConfig{"wss://x/" + name, "m-" + name}};
        host.providers.push_back(config);
        host.tokens.tokens["openai"] = "sk";
        auto provider = std::make_shared<ScriptedProvider>("realtime-" + name, std::move(script));
        scripted[name] = provider;
        host.factory.makers[name] = [provider] { return provider; };
        return config;
    }

    // Runs a session whose own provider is the first configured one; the
    // capture is `audio`, sent in two chunks and then ended.
    bool run(Target target, const QByteArray &audio, bool hud = true)
    {
        auto [sender, stream] = core::makeAudioChunkStream();
        live = sender;
        // A reference into the provider list, so at least one provider must have been added before
        // run() is called.
        const auto &first = host.providers.front();
        auto provider = scripted[first.name];
        // The generation is read once, here. If the host's generation changes later, the session
        // still carries the old number and can tell that it is out of date.
        ManagedRealtimeSession::Start start{std::move(stream),
                                            provider,
                                            *host.makeSessionTransportSupplier(provider),
                                            host.resolveFrozenSessionPolicy(*provider),
                                            first,
                                            core::TranscriptionRequestPlanBuilder::make(first, host.language),
                                            hud,
                                            host.currentGeneration,
                                            false,
                                            target,
                                            cancel};
        // The session is started before any audio is sent, so the chunks reach it as a live
        // capture would.
        auto task = session.runManagedRealtimeTranscription(std::move(start));
        // The halves meet without a gap or overlap because both calls use the same split point.
        // For 20000 bytes that is 0 to 9999 and then 10000 onwards.
        sender.send(audio.left(audio.size() / 2));
        sender.send(audio.mid(audio.size() / 2));
        sender.finish();
        // Time moves only for the session's own deadlines.
        return testing::LoopbackWebSocketServer::waitUntil([&] {
            // Readiness is tested before the clock moves, so a finished session sees no further
            // time. Each step is 20 ms of fake time, which means a two second deadline is reached
            // after 100 polls.
            if (!task.isReady())
                host.clock.advance(20ms);
            return task.isReady();
        });
    }
};

TEST_F(ManagedRealtimeSessionLoopTest, AConnectFailureFallsOverWithTheWholeRecordingReplayed)
{
    addProvider(1, "A", refusing());
    addProvider(2, "B", refusing());
    addProvider(3, "C", answering("hello world"));
    const QByteArray audio = speech(20000);
    ASSERT_TRUE(run(Target::pushToTalk(42), audio));

    // The audio was sent only once, while A was the current provider. C can receive all 20000
    // bytes only if the session keeps the recording across both failed attempts.
    EXPECT_EQ(scripted["C"]->receivedAudio(), audio) << "replayed from byte 0";
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:hello world"}));
    EXPECT_EQ(host.callsWith("schedule:"), (std::vector<std::string>{"schedule:B", "schedule:C"}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
    EXPECT_TRUE(host.callsWith("flow failure shown").empty());
    EXPECT_EQ(host.linesWith("session.recover"),
              (std::vector<std::string>{
                  "[DIAG] session.recover connect_failure provider=A next_provider=B generation=1 sid=42",
                  "[DIAG] session.recover connect_failure provider=B next_provider=C generation=1 sid=42"}));
    EXPECT_EQ(std::count(host.breadcrumbs.begin(), host.breadcrumbs.end(),
                         "connect_failure recovered by provider fallback provider=A next_provider=B generation=1 sid=42"),
              1);
    // Three attempts but two messages: the HUD is refreshed at each handover, A to B and B to C,
    // and not for the first attempt.
    EXPECT_EQ(std::count(host.hud.calls().begin(), host.hud.calls().end(), "showTranscribing(Listening..., nil)"), 2);
    EXPECT_EQ(host.flowIdentifiers, (std::vector<std::string>{"realtime-A", "realtime-B", "realtime-C"}));
    ASSERT_EQ(host.flowTraces.size(), 3u);
    // Index 2 is the third attempt. Its trace names the provider now in use, while the target id
    // and generation stay those of the session.
    EXPECT_EQ(host.flowTraces[2].prefix("DIAG"), "[DIAG] [realtime-C] [ptt:42 generation:1] ");
    EXPECT_EQ(host.flowOptions[2].hotwords, host.hotwords);
    EXPECT_EQ(host.flowOptions[2].modelId, std::optional<std::string>("m-C"));
    EXPECT_EQ(host.flowOptions[2].language, std::optional<std::string>("en"));
    EXPECT_TRUE(host.callsWith("wrong format").empty());
    EXPECT_FALSE(host.tracker.shouldDemote(idOf(1))) << "a recovered connect failure is not unhealthy";
}

// With a single provider the text says "the realtime provider", and the attempt count passed on is
// 1. The HUD is switched off for this run, so the failure must be reported without touching it.
TEST_F(ManagedRealtimeSessionLoopTest, AConnectFailureOfTheOnlyProviderEndsInOneExplainedFailure)
{
    addProvider(1, "A", refusing());
    ASSERT_TRUE(run(Target::pushToTalk(5), speech(4000), false));
    EXPECT_EQ(host.callsWith("failure:"),
              (std::vector<std::string>{"failure:Inference provider unavailable: Could not connect to the realtime "
                                        "provider. Please try again. provider=A sid=5"}));
    EXPECT_EQ(host.callsWith("decorate:"), (std::vector<std::string>{"decorate:1"}));
    EXPECT_TRUE(host.hud.calls().empty());
}

// After several attempts the wording changes to "any realtime provider". The failure names the
// last one tried, B, and the count of 2 includes the session's own provider.
TEST_F(ManagedRealtimeSessionLoopTest, AConnectFailureOfTheLastProviderCountsEveryAttempt)
{
    addProvider(1, "A", refusing());
    addProvider(2, "B", refusing());
    ASSERT_TRUE(run(Target::pushToTalk(5), speech(4000)));
    EXPECT_EQ(host.callsWith("failure:"),
              (std::vector<std::string>{"failure:Inference provider unavailable: Could not connect to any realtime "
                                        "provider. Please try again. provider=B sid=5"}));
    EXPECT_EQ(host.callsWith("decorate:"), (std::vector<std::string>{"decorate:2"}));
}

TEST_F(ManagedRealtimeSessionLoopTest, AnUnresponsiveProviderAfterPartialTextHasItSalvaged)
{
    addProvider(1, "A",
                stalling({TranscriptionPart::partial("hello wor")}, InferenceError::timeout()));
    // B could answer, and is there to prove that it is not asked. Once A has connected, a later
    // timeout ends the session instead of moving it on.
    addProvider(2, "B", answering("never used"));
    ASSERT_TRUE(run(Target::pushToTalk(8), speech(4000)));
    EXPECT_EQ(host.callsWith("salvage:"),
              (std::vector<std::string>{"salvage:finalizationTimeout:managed_realtime.terminal_salvage:hello wor"}));
    // Salvaging text does not spare the provider: the session still counts as unhealthy, with its
    // own outcome name.
    EXPECT_EQ(host.linesWith("session.health"),
              (std::vector<std::string>{"[DIAG] session.health unhealthy provider=A generation=1 sid=8 "
                                        "outcome=terminal_salvage consecutive=1"}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
    EXPECT_EQ(host.flowIdentifiers.size(), 1u) << "not a connect failure: no fallback";
}

// The same timeout as in the salvage test, but no partial text came first. With nothing to keep,
// the outcome becomes "failure" and the user gets an error that names the provider.
TEST_F(ManagedRealtimeSessionLoopTest, AnUnresponsiveProviderWithNothingToSalvageReportsTheFinalError)
{
    addProvider(1, "A", stalling({}, InferenceError::timeout()));
    ASSERT_TRUE(run(Target::pushToTalk(8), speech(4000)));
    EXPECT_EQ(host.linesWith("session.health").at(0),
              "[DIAG] session.health unhealthy provider=A generation=1 sid=8 outcome=failure consecutive=1");
    EXPECT_EQ(host.callsWith("failure:"),
              (std::vector<std::string>{"failure:Inference provider unavailable: A timed out while finishing "
                                        "transcription. Please try again. provider=A sid=8"}));
}

TEST_F(ManagedRealtimeSessionLoopTest, ARecoveredCompletionIsADegradedSuccess)
{
    // Text arrives, then the provider never finishes: the session rebuilds
    // the result from the last text when its deadline passes.
    addProvider(1, "A", stalling({TranscriptionPart::partial("almost there")}, std::nullopt));
    // No error is scripted, so nothing from the provider ends this session. It finishes because
    // run() keeps advancing the clock until the deadline passes.
    ASSERT_TRUE(run(Target::pushToTalk(3), speech(4000)));
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:almost there"}));
    EXPECT_EQ(host.linesWith("degraded_success"),
              (std::vector<std::string>{"[DIAG] session.recover degraded_success provider=A generation=1 sid=3 "
                                        "recovery_code=finalization_timeout"}));
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].description, "A recovered a realtime session after finalization_timeout.");
    EXPECT_FALSE(host.linesWith("session.lifecycle event=finalize_recovered").empty());
}

TEST_F(ManagedRealtimeSessionLoopTest, ASuccessResetsTheProviderHealth)
{
    addProvider(1, "A", answering("fine"));
    host.tracker.markUnhealthy(idOf(1));
    ASSERT_TRUE(run(Target::pushToTalk(3), speech(4000)));
    // Marking the provider again returns the new count. Without a reset it would be 2, from the
    // mark made before the run plus this one; 1 shows that the success cleared the earlier mark.
    EXPECT_EQ(host.tracker.markUnhealthy(idOf(1)), 1);
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:fine"}));
    EXPECT_FALSE(host.linesWith("session.lifecycle event=finalize_success sid=3 generation=1 provider=realtime-A "
                                "policy_id=policy-realtime-A")
                     .empty());
}

TEST_F(ManagedRealtimeSessionLoopTest, AGenerationBumpedDuringAnAttemptReportsNothing)
{
    addProvider(1, "A", refusing());
    addProvider(2, "B", answering("too late"));
    // The session was started with generation 1 and this makes the host's generation 2 during A's
    // attempt. A's connect failure then belongs to an outdated session, so it causes no fallback,
    // report or HUD change.
    host.onFlowStart = [this] { host.currentGeneration = 2; };
    ASSERT_TRUE(run(Target::pushToTalk(4), speech(4000)));
    EXPECT_EQ(host.flowIdentifiers, (std::vector<std::string>{"realtime-A"}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
    EXPECT_TRUE(host.callsWith("schedule:").empty());
    EXPECT_TRUE(host.linesWith("session.recover").empty());
    EXPECT_TRUE(host.hud.calls().empty());
}

TEST_F(ManagedRealtimeSessionLoopTest, ComposeRecordsLiveThenReplayedAttemptsAndTakesTheComposeFlow)
{
    addProvider(1, "A", refusing());
    addProvider(2, "B", answering("composed"));
    ASSERT_TRUE(run(Target::compose(9), speech(4000)));
    // Attempts are numbered from 1 under the compose id 9. Only the first hears the live capture;
    // the second is fed from the recording.
    EXPECT_EQ(host.callsWith("composeAttempt:"),
              (std::vector<std::string>{"composeAttempt:9:1:live", "composeAttempt:9:2:replay"}));
    EXPECT_EQ(host.flowKinds, (std::vector<std::string>{"compose", "compose"}));
    EXPECT_EQ(host.callsWith("hotwords:"), (std::vector<std::string>{"hotwords:compose", "hotwords:compose"}));
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:composed"}));
}

// The session's task

class ManagedRealtimeSessionTaskTest : public ManagedRealtimeSessionLoopTest {
protected:
    // Set by the callback handed to the task. It becomes true even if the session turns out to be
    // idle, but stays false when the task belongs to another session.
    bool started = false;

    // Starts the task for session 7 in the current generation; the capture
    // is `audio`, then ended. Returns once the session has been finished or
    // the event loop has nothing more to do.
    void startTask(const QByteArray &audio)
    {
        auto [sender, stream] = core::makeAudioChunkStream();
        const auto &first = host.providers.front();
        auto provider = scripted[first.name];
        // Unlike run(), this passes neither a configuration nor a request plan, so tests set
        // `host.selected` and `host.language` instead. The last member is the token, session 7
        // with the present generation, that has to match `host.currentSession`.
        ManagedRealtimeSession::TaskStart start{std::move(stream),
                                                provider,
                                                *host.makeSessionTransportSupplier(provider),
                                                host.resolveFrozenSessionPolicy(*provider),
                                                false,
                                                false,
                                                Target::pushToTalk(7),
                                                [this] { started = true; },
                                                {7, host.currentGeneration}};
        session.startManagedRealtimeTranscriptionTask(std::move(start));
        sender.send(audio);
        sender.finish();
    }
    // The waiting is done here and not in startTask(). Nothing steps the fake clock meanwhile, so
    // a test using this must not depend on a session deadline to finish.
    bool finished()
    {
        return testing::LoopbackWebSocketServer::waitUntil([&] { return !host.callsWith("finish:").empty(); });
    }
};

TEST_F(ManagedRealtimeSessionTaskTest, RunsForTheCurrentSessionAndFinishesIt)
{
    const auto own = addProvider(1, "A", answering("task text"));
    host.selected = own;
    host.language = "fr";
    // Has to equal the token built in startTask(), both id 7 and generation, or the task is
    // dropped before it starts.
    host.currentSession = SessionContinuationToken{7, host.currentGeneration};
    startTask(speech(4000));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(started);
    EXPECT_EQ(host.callsWith("register:"), (std::vector<std::string>{"register:7:1"}));
    EXPECT_EQ(host.callsWith("inserted:"), (std::vector<std::string>{"inserted:task text"}));
    EXPECT_EQ(host.flowOptions.at(0).language, std::optional<std::string>("fr"));
    // Finishing is the last call recorded, after the text was inserted. Releasing the session
    // earlier would let a new one begin while this one is still delivering.
    EXPECT_EQ(host.calls.back(), "finish:7");
}

TEST_F(ManagedRealtimeSessionTaskTest, ASessionThatCannotContinueIsFinishedWithoutRunning)
{
    addProvider(1, "A", answering("unused"));
    host.currentSession = SessionContinuationToken{7, host.currentGeneration};
    // The token still matches, so the start callback runs and the session is finished properly,
    // but an idle session must not begin a provider attempt.
    host.sessionIdle = true;
    startTask(speech(4000));
    ASSERT_TRUE(finished());
    EXPECT_TRUE(started);
    EXPECT_TRUE(host.flowIdentifiers.empty());
}

TEST_F(ManagedRealtimeSessionTaskTest, ATaskForAnotherSessionIsCancelledAtOnce)
{
    addProvider(1, "A", answering("unused"));
    host.currentSession = SessionContinuationToken{8, host.currentGeneration};
    startTask(speech(4000));
    // A task for session 7 must not finish session 8, so there is no "finish:" call to wait for.
    // Draining the event loop gives the task its chance to misbehave before the checks.
    async::drainEvents();
    EXPECT_FALSE(started);
    EXPECT_TRUE(host.flowIdentifiers.empty());
    EXPECT_TRUE(host.callsWith("finish:").empty());
}

TEST_F(ManagedRealtimeSessionTaskTest, CancellingTheTaskDuringAnAttemptReportsNothing)
{
    addProvider(1, "A", stalling({TranscriptionPart::partial("cut off")}, std::nullopt));
    addProvider(2, "B", answering("never"));
    host.currentSession = SessionContinuationToken{7, host.currentGeneration};
    // Posting the call delays it until the hook has returned, so the cancellation arrives while
    // A's attempt is under way and not from inside its start.
    host.onFlowStart = [this] { async::postToMainThread([this] { host.heldTask(); }); };
    startTask(speech(4000));
    // Cancellation still has to finish the session. What it suppresses is the rest: B is not
    // tried, the partial text is not salvaged and A's health is not counted.
    ASSERT_TRUE(finished());
    EXPECT_EQ(host.flowIdentifiers, (std::vector<std::string>{"realtime-A"}));
    EXPECT_TRUE(host.callsWith("failure:").empty());
    EXPECT_TRUE(host.callsWith("salvage:").empty());
    EXPECT_TRUE(host.linesWith("session.health").empty());
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
