// The transcription session driven by a scripted recogniser: every callback it
// makes is recorded in order, so each test states exactly what a dictation saw.
#include "quillo/core/TranscriptionSession.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::core;

namespace {

// The parts come first and the failure, if set, after the last of them. Without a failure the
// stream ends normally.
struct Script {
    std::vector<TranscriptionPart> parts;
    std::optional<InferenceError> failure;
};

// What the provider was given: the audio chunks in order and the format. The cancelled flag is set
// only when a cancel is noticed before a part is yielded.
struct Seen {
    std::vector<QByteArray> chunks;
    std::optional<AudioFormat> format;
    bool cancelled = false;
};

// Reads all the audio, then yields its parts one per turn of the event loop.
class ScriptedProvider final : public InferenceProvider {
public:
    ScriptedProvider(std::string identifier, Script script) : m_identifier(std::move(identifier)), m_script(std::move(script)) {}

    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return true; }

    TranscriptionPartStream transcribe(AudioChunkStream audio, AudioFormat format, TranscriptionOptions) override
    {
        // Noted at the call itself, before the returned stream has been read.
        m_seen->format = format;
        // The audio stream is moved once into shared ownership, so the lambda and the coroutine it
        // starts can both hold it. The script and the record are captured rather than reached
        // through this, so the coroutine does not depend on the provider object.
        auto holder = std::make_shared<AudioChunkStream>(std::move(audio));
        return TranscriptionStream::make(
            [script = m_script, seen = m_seen, holder](auto out, auto token) { return run(script, seen, holder, out, token); });
    }

    const Seen &seen() const { return *m_seen; }

private:
    // Static and with by-value parameters, so everything it needs sits in its own frame while it
    // is suspended.
    static QCoro::Task<TranscriptionProducerResult> run(Script script, std::shared_ptr<Seen> seen,
                                                        std::shared_ptr<AudioChunkStream> audio,
                                                        TranscriptionStreamContinuation out, async::CancellationToken token)
    {
        // Leaves on the end of the audio as well as on an error or a cancel. No part is yielded
        // before the audio has been read.
        for (;;) {
            auto chunk = co_await audio->next(token);
            if (!chunk.hasValue())
                break;
            seen->chunks.push_back(*chunk);
        }
        for (auto &part : script.parts) {
            co_await async::resumeOnMainThread();
            // Checked after the turn was given up, so a cancel made while the previous part was
            // being handled is noticed before the next part goes out.
            if (token.isCancelled()) {
                seen->cancelled = true;
                co_return fail(InferenceError::cancelled());
            }
            out.yield(std::move(part));
        }
        // The ending gets a turn of its own too, so it does not follow the last part within the
        // same turn.
        co_await async::resumeOnMainThread();
        if (script.failure)
            co_return fail(*script.failure);
        co_return TranscriptionProducerResult{};
    }

    std::string m_identifier;
    Script m_script;
    // Shared with the running coroutine, which writes to it while the test reads it through
    // seen().
    std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
};

// Writes into the same list as the other callbacks, so the tests can check the order between
// display updates and the rest. It holds a reference, so the list must outlive it.
class RecordingHUD final : public TranscriptionSessionHUDPresenting {
public:
    explicit RecordingHUD(std::vector<std::string> &events) : m_events(events) {}
    void showTranscribing(const std::string &confirmed, const std::optional<std::string> &provisional) override
    {
        m_events.push_back("hud:" + confirmed + "|" + provisional.value_or("<none>"));
    }

private:
    std::vector<std::string> &m_events;
};

// Keeps the data of a run as a list, so a key set twice shows up twice, and counts the calls to
// finish() so that a span closed twice would be noticed.
class RecordingSpan final : public TranscriptionTraceSpan {
public:
    void setData(const std::string &key, SpanValue value) override { data.emplace_back(key, std::move(value)); }
    void finish() override { ++finished; }
    bool has(const std::string &key) const
    {
        return std::any_of(data.begin(), data.end(), [&](const auto &d) { return d.first == key; });
    }
    std::vector<std::pair<std::string, SpanValue>> data;
    int finished = 0;
};

TranscriptionResult result(std::string text, std::optional<std::string> language = std::nullopt,
                           AppliedProcessing applied = {})
{
    TranscriptionResult r;
    r.text = std::move(text);
    r.language = std::move(language);
    r.appliedProcessing = applied;
    return r;
}

// Runs a session against recorded callbacks and a clock that moves only when a test moves it, so
// logged gaps can be checked to the exact millisecond. Tests steer a run by changing the members
// below before or during it.
class TranscriptionSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This time is static and outlives a session, so an earlier test would otherwise leave an
        // idle time behind for the next one.
        TranscriptionSession::resetLastSuccessfulInferenceAt();
        logger = std::make_unique<Logger>(folder.path() / "logs", clock.wallNow(), 3, clock);
    }

    // A dependency record whose every callback appends to `events`.
    TranscriptionSession::Dependencies deps()
    {
        TranscriptionSession::Dependencies d;
        d.logger = logger.get();
        d.debugTraceEnabled = true;
        d.hud = &hud;
        d.clock = &clock;
        // Read through the fixture at every call, so a test can end the dictation in the middle of
        // a run.
        d.isActive = [this] { return active; };
        // Records its input and returns it unchanged unless postOutput is set. The text is the
        // joined transcript and the number the raw value of the processing already applied; the
        // requested processing is ignored.
        d.postProcessText = [this](std::string text, std::optional<std::string> language, AppliedProcessing applied,
                                   AppliedProcessing) -> QCoro::Task<TranscriptionPostProcessOutput> {
            events.push_back("post:" + text + "|" + language.value_or("<none>") + "|" + std::to_string(applied.rawValue()));
            PostProcessingStageContext stages{text, std::nullopt, text, text, postOutput.value_or(text)};
            co_return TranscriptionPostProcessOutput{postOutput.value_or(text), stages};
        };
        d.startPhaseSpan = [this](std::string operation, std::optional<std::string> description) {
            events.push_back("span:" + operation + "|" + description.value_or(""));
            // The same span is handed out for each run of a test, so its data and its finish count
            // add up over several runs.
            return span;
        };
        d.insertTranscriptionAndFinish = [this](std::string text,
                                                std::optional<TranscriptionPipelineContext> context) -> QCoro::Task<> {
            events.push_back("insert:" + text);
            insertedContext = context;
            co_return;
        };
        d.handleFailure = [this](TranscriptionSessionError error) -> QCoro::Task<> {
            events.push_back("failure:" + describe(error));
            co_return;
        };
        d.handleNoSpeechDetected = [this] { events.push_back("noSpeech"); };
        d.handleUsableTranscription = [this] { events.push_back("usable"); };
        // The hook runs inside the callback, which lets a test cancel, deactivate or move the
        // clock at a known point: after the text was recorded and before this item reaches the
        // HUD.
        d.recordRecoverableTranscript = [this](std::string text, std::optional<std::string> language) {
            events.push_back("recover:" + text + "|" + language.value_or("<none>"));
            if (onRecover)
                onRecover();
        };
        d.waitForRelease = [this](std::uint64_t id) -> QCoro::Task<> {
            events.push_back("release:" + std::to_string(id));
            co_return;
        };
        // Counters keep their outcome and mode because the tests check both. The distributions and
        // gauges below are kept by name alone, without their values.
        d.metricCount = [this](std::string name, std::uint64_t, MetricAttributes attributes) {
            metrics.push_back(name + "|" + attributes["outcome"] + "|" + attributes["mode"]);
        };
        d.metricDistributionMs = [this](std::string name, double, MetricAttributes) { metrics.push_back(name); };
        d.metricGauge = [this](std::string name, double, MetricAttributes) { metrics.push_back(name); };
        return d;
    }

    // Runs one streaming dictation to its end before returning, so the session can be a local and
    // the recorded events are final. The default session id is what later appears as "release:7".
    void stream(ScriptedProvider &provider, bool hudOn = true, std::optional<std::uint64_t> sid = 7,
                TranscriptionOptions options = {}, async::CancellationToken cancel = {})
    {
        TranscriptionSession session(deps());
        async::runToCompletion(session.runStreaming(singleChunkAudioStream("pcm"), AudioFormat::liveCapture(), provider,
                                                    options, hudOn, sid, cancel));
    }

    // The logged messages without their time stamps.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> out;
        // Cuts at the first "] ", which closes the time stamp, so a tag such as "[DIAG]" that
        // follows it stays part of the message.
        for (const auto &l : logger->lines())
            out.push_back(l.substr(l.find("] ") + 2));
        return out;
    }
    // Compares only the start of a line, since many messages end in a measured value.
    bool logged(const std::string &prefix) const
    {
        const auto lines = logLines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto &l) { return l.starts_with(prefix); });
    }
    // The span event is left out because it opens a run and would repeat in the expected lists;
    // one test checks it by itself.
    std::vector<std::string> callbacksExceptSpan() const
    {
        std::vector<std::string> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out), [](const auto &e) { return !e.starts_with("span:"); });
        return out;
    }

    // The order of the members matters. The logger writes into the folder and uses the clock, so
    // both are built before it and destroyed after it, and hud takes a reference to events, which
    // has to exist first.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<Logger> logger;
    std::vector<std::string> events;
    std::vector<std::string> metrics;
    RecordingHUD hud{events};
    std::shared_ptr<RecordingSpan> span = std::make_shared<RecordingSpan>();
    std::optional<TranscriptionPipelineContext> insertedContext;
    // Unset means the text comes back as it went in; an empty string stands for processing that
    // left nothing.
    std::optional<std::string> postOutput;
    std::function<void()> onRecover;
    bool active = true;
};

// Partials accumulate, so "hel" and "lo" give "hello", and the recoverable text is recorded before
// the HUD shows it. A stream without a complete part is still a failure, even though text was
// received.
TEST_F(TranscriptionSessionTest, partsWithoutCompleteFailAfterKeepingRecoverableText)
{
    ScriptedProvider provider("realtime-openai", {{TranscriptionPart::partial("hel"), TranscriptionPart::partial("lo")}, {}});
    stream(provider);
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{
                                         "recover:hel|<none>", "hud:hel|<none>", "recover:hello|<none>", "hud:hello|<none>",
                                         "failure:Transcription failed: No complete result received"}));
    EXPECT_TRUE(logged("[DIAG] runStreaming.parts_done count=2 first_wait_ms="));
    EXPECT_TRUE(logged("[TRACE] stream end without any .complete parts"));
    EXPECT_TRUE(logged("Transcription failed: Transcription failed: No complete result received"));
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|error|streaming");
    // The inference time is set on success only, but the span has to be finished on this path as
    // well.
    EXPECT_FALSE(span->has("infer.ms"));
    EXPECT_EQ(span->finished, 1);
    EXPECT_FALSE(TranscriptionSession::lastSuccessfulInferenceAt());
}

// With no parts at all the failure is the same, and there is nothing to recover or show.
TEST_F(TranscriptionSessionTest, emptyStreamReportsMissingCompleteResult)
{
    ScriptedProvider provider("scripted", {});
    stream(provider);
    EXPECT_EQ(callbacksExceptSpan(),
              (std::vector<std::string>{"failure:Transcription failed: No complete result received"}));
    EXPECT_TRUE(logged("[DIAG] runStreaming.parts_done count=0"));
}

// Each complete part is recorded for recovery with its own text, while the HUD gets the joined
// one: "a", then "", then "b" give "a b". The empty part causes no display update. The blank
// languages do not displace "en", and the processing of the first part is kept. The wait for
// release comes after post-processing and before the insertion.
TEST_F(TranscriptionSessionTest, twoCompletesAreJoinedPostProcessedAndInsertedAfterRelease)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::complete(result("a", "en", AppliedProcessing::itn)),
                                            TranscriptionPart::complete(result("", " ")),
                                            TranscriptionPart::complete(result("b", " "))},
                                           {}});
    stream(provider);
    EXPECT_EQ(span->finished, 1);
    EXPECT_EQ(events.front(), "span:quillo.asr.infer|streaming provider=scripted");
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{
                                         "recover:a|en", "hud:a|<none>", "recover:|" " ", "recover:b| ", "hud:a b|<none>",
                                         "post:a b|en|1", "release:7", "usable", "insert:a b"}));
    ASSERT_TRUE(insertedContext);
    EXPECT_EQ(insertedContext->rawASRText, "a b");
    EXPECT_EQ(insertedContext->asrLanguage, "en");
    EXPECT_EQ(insertedContext->appliedProcessing, AppliedProcessing::itn);
    EXPECT_TRUE(insertedContext->postProcessing);
    EXPECT_EQ(insertedContext->finalText, "a b");
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|success|streaming");
    EXPECT_TRUE(span->has("infer.ms"));
    // There was no earlier success after the reset in SetUp, so there is no idle time to report
    // yet.
    EXPECT_FALSE(span->has("idle_since_last_infer_ms"));
    EXPECT_TRUE(TranscriptionSession::lastSuccessfulInferenceAt());
    EXPECT_TRUE(logged("Transcription detected language: en"));
    EXPECT_TRUE(logged("[DIAG] runStreaming.start provider=scripted use_streaming_hud=1 sid=7"));
    EXPECT_TRUE(logged("[DIAG] hud.first_visible_text provider=scripted sid=nil generation=nil source=complete text_chars=1"));
    EXPECT_TRUE(logged("[DIAG] runStreaming.end"));

    // The next inference knows how long the process was idle.
    clock.advance(std::chrono::seconds(2));
    // Only the events are cleared. The span keeps its data, but the check above showed that the
    // idle key was absent, so it must come from the second run.
    events.clear();
    ScriptedProvider again("scripted", {{TranscriptionPart::complete(result("c"))}, {}});
    // Without the HUD and without a session id, the display update and the wait for release both
    // drop out of the list.
    stream(again, false, std::nullopt);
    EXPECT_TRUE(span->has("idle_since_last_infer_ms"));
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{"recover:c|<none>", "post:c|<none>|0", "usable", "insert:c"}));
}

// The context still arrives with the inserted text, but for the compose source it carries no
// stages, although the callback returned some.
TEST_F(TranscriptionSessionTest, composeContextHasNoPostProcessingStages)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::complete(result("x"))}, {}});
    auto d = deps();
    d.source = TranscriptionPipelineContext::Source::compose;
    TranscriptionSession session(d);
    async::runToCompletion(session.runStreaming(singleChunkAudioStream("pcm"), AudioFormat::liveCapture(), provider, {},
                                                true, std::nullopt, {}));
    ASSERT_TRUE(insertedContext);
    EXPECT_FALSE(insertedContext->postProcessing);
}

// The dictation turns inactive while the first part is being recorded. Unlike a cancel, this
// reports no failure and counts no metric, yet the span must still be finished.
TEST_F(TranscriptionSessionTest, becomingInactiveEndsTheRunSilently)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::partial("one"), TranscriptionPart::partial(" two"),
                                            TranscriptionPart::complete(result("one two"))},
                                           {}});
    onRecover = [this] { active = false; };
    stream(provider);
    // The item being handled still reaches the HUD; the check comes before the next one.
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{"recover:one|<none>", "hud:one|<none>"}));
    EXPECT_TRUE(metrics.empty());
    EXPECT_EQ(span->finished, 1);
    EXPECT_FALSE(logged("[DIAG] runStreaming.parts_done"));
}

// Post-processing turned "uh" into nothing, so the run ends as no speech. Neither the release nor
// the insertion is reached, even though a session id was given.
TEST_F(TranscriptionSessionTest, emptyPostProcessedTextIsNoSpeech)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::complete(result("uh"))}, {}});
    postOutput = "";
    stream(provider);
    EXPECT_EQ(callbacksExceptSpan(),
              (std::vector<std::string>{"recover:uh|<none>", "hud:uh|<none>", "post:uh|<none>|0", "noSpeech"}));
}

// The cancel falls at the same point as in the inactive case, so the first item is still shown.
// Here the run ends with a failure callback, and the metric has its own outcome, "cancelled",
// instead of "error".
TEST_F(TranscriptionSessionTest, cancellationWhileItemsArriveIsReportedAsFailure)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::partial("one"), TranscriptionPart::partial(" two"),
                                            TranscriptionPart::complete(result("one two"))},
                                           {}});
    async::CancellationSource cancel;
    onRecover = [&cancel] { cancel.cancel(); };
    stream(provider, true, 7, {}, cancel.token());
    EXPECT_EQ(callbacksExceptSpan(),
              (std::vector<std::string>{"recover:one|<none>", "hud:one|<none>", "failure:Request was cancelled."}));
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|cancelled|streaming");
    EXPECT_EQ(span->finished, 1);
}

// Switching the HUD off does not stop the recording of recoverable text. The provider's own error
// reaches the failure callback with its code and message.
TEST_F(TranscriptionSessionTest, providerErrorPassesThroughAndHUDStaysQuietWhenOff)
{
    ScriptedProvider provider("scripted", {{TranscriptionPart::partial("so")}, InferenceError::serverError(503, "busy")});
    stream(provider, false);
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{"recover:so|<none>", "failure:Server error (503): busy"}));
}

TEST_F(TranscriptionSessionTest, partGapIsLoggedFromFiveHundredMilliseconds)
{
    // A part every 500 ms: the provider yields one per turn, the test moves the clock between turns.
    ScriptedProvider provider("scripted", {{TranscriptionPart::partial("a"), TranscriptionPart::partial("b"),
                                            TranscriptionPart::complete(result("ab"))},
                                           {}});
    int calls = 0;
    // The clock moves while a part is handled, so the step counts as the gap before the next part.
    // The first gap is 499.9 ms and stays unlogged, the second is exactly 500 ms and is logged,
    // which puts the limit itself on the logging side.
    onRecover = [&] {
        if (++calls == 1)
            clock.advance(std::chrono::microseconds(499'900));
        else if (calls == 2)
            clock.advance(std::chrono::milliseconds(500));
    };
    stream(provider);
    const auto lines = logLines();
    const auto gaps = std::count_if(lines.begin(), lines.end(), [](const auto &l) { return l.starts_with("[DIAG] runStreaming.part_gap ms="); });
    EXPECT_EQ(gaps, 1);
    EXPECT_TRUE(logged("[DIAG] runStreaming.part_gap ms=500.0"));
}

// 20000 bytes make two full chunks of 8192, which is 16384 bytes, and a last one with the
// remaining 3616. The rest is neither padded nor dropped.
TEST(TranscriptionSessionChunks, fileDataIsCutIntoFixedChunks)
{
    auto stream = TranscriptionSession::chunkedAudioStream(QByteArray(20000, 'x'), TranscriptionSession::kFileChunkBytes);
    std::vector<qsizetype> sizes;
    // The coroutine uses the captures of a temporary lambda. That works because the lambda lives
    // until the end of the full expression, and runToCompletion returns only after the coroutine
    // has finished.
    async::runToCompletion([&]() -> QCoro::Task<> {
        for (;;) {
            auto chunk = co_await stream.next();
            if (!chunk.hasValue())
                break;
            sizes.push_back(chunk->size());
        }
    }());
    EXPECT_EQ(sizes, (std::vector<qsizetype>{8192, 8192, 3616}));
}

// A spoken recording made with espeak-ng and resampled by sox to a rate and
// channel count the file run has to convert.
class FileRunTest : public TranscriptionSessionTest {
protected:
    // Returns an empty path when a tool is missing or no recording was made, which lets the caller
    // skip instead of fail.
    std::filesystem::path spokenRecording()
    {
        const auto espeak = QStandardPaths::findExecutable("espeak-ng");
        const auto sox = QStandardPaths::findExecutable("sox");
        if (espeak.isEmpty() || sox.isEmpty())
            return {};
        const auto raw = folder.path() / "spoken.wav";
        const auto recording = folder.path() / "recording.wav";
        const auto rawPath = QString::fromStdString(raw.string());
        const auto recordingPath = QString::fromStdString(recording.string());
        // execute() waits for the program to finish, so the spoken file has been written when sox
        // starts to read it.
        QProcess::execute(espeak, QStringList{QStringLiteral("-w"), rawPath, QStringLiteral("Please insert this sentence.")});
        QProcess::execute(sox, QStringList{rawPath, QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                           QStringLiteral("2"), recordingPath});
        return std::filesystem::exists(recording) ? recording : std::filesystem::path{};
    }
};

TEST_F(FileRunTest, realtimeProviderGetsPcm16ChunksAndTheRecordingIsRemoved)
{
    const auto recording = spokenRecording();
    if (recording.empty())
        GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh)";
    // Converted before the run, because the run removes the recording. The result is the reference
    // for the bytes the provider must receive.
    const auto expected = audio::PCM16AudioConverter::convertFileToPCM16Mono(recording, 16000, 4096);
    ASSERT_TRUE(expected);
    // More than two chunks' worth of audio guarantees at least three chunks, so the cutting is
    // really put to use.
    ASSERT_GT(expected->size(), 2 * TranscriptionSession::kFileChunkBytes);

    ScriptedProvider provider("realtime-openai", {{TranscriptionPart::partial("please"),
                                                   TranscriptionPart::complete(result("Please insert this sentence."))},
                                                  {}});
    TranscriptionSession session(deps());
    async::runToCompletion(session.runFile(recording, provider, {}, true));

    const auto &chunks = provider.seen().chunks;
    ASSERT_FALSE(chunks.empty());
    QByteArray joined;
    // All chunks but the last must be full. The last may be shorter, and the pieces put together
    // must equal the reference byte for byte.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(chunks[i].size(), TranscriptionSession::kFileChunkBytes) << "chunk " << i;
        }
        joined += chunks[i];
    }
    EXPECT_LE(chunks.back().size(), TranscriptionSession::kFileChunkBytes);
    EXPECT_EQ(joined, *expected);
    EXPECT_EQ(provider.seen().format, (AudioFormat{16000, 1, AudioEncoding::pcm16}));
    EXPECT_FALSE(std::filesystem::exists(recording));
    // This provider is fed chunk by chunk, so partial text is recovered and shown as in a live
    // run. The complete text then takes the place of the partial one, and with no session id there
    // is no release event.
    EXPECT_EQ(callbacksExceptSpan(),
              (std::vector<std::string>{"recover:please|<none>", "hud:please|<none>", "recover:Please insert this sentence.|<none>",
                                        "hud:Please insert this sentence.|<none>", "post:Please insert this sentence.|<none>|0",
                                        "usable", "insert:Please insert this sentence."}));
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|success|file");
    EXPECT_TRUE(logged("[DIAG] runFile.realtime.parts_done count=2"));
    EXPECT_TRUE(logged("[DIAG] runFile.end"));
    // Tracing is on and the HUD was used, yet the trace and first-text messages of the streaming
    // run must not appear in a file run.
    EXPECT_FALSE(logged("[TRACE]"));
    EXPECT_FALSE(logged("[DIAG] hud.first_visible_text"));
}

// The conversion fails before any audio reaches the provider, so its scripted result is never
// used. The failure is counted under the file mode, and the recording is removed all the same.
TEST_F(FileRunTest, unreadableRecordingFailsAndIsStillRemoved)
{
    const auto recording = folder.path() / "broken.wav";
    ASSERT_TRUE(files::writeFileAtomically(recording, "not audio at all"));
    ScriptedProvider provider("realtime-openai", {{TranscriptionPart::complete(result("never"))}, {}});
    TranscriptionSession session(deps());
    async::runToCompletion(session.runFile(recording, provider, {}, true));
    ASSERT_EQ(callbacksExceptSpan().size(), 1u);
    EXPECT_TRUE(callbacksExceptSpan().front().starts_with("failure:Could not open audio file"));
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|error|file");
    EXPECT_TRUE(provider.seen().chunks.empty());
    EXPECT_FALSE(std::filesystem::exists(recording));
}

TEST_F(FileRunTest, otherProvidersTranscribeTheFileThemselves)
{
    const auto recording = folder.path() / "take.wav";
    ASSERT_TRUE(files::writeFileAtomically(recording, "RIFFdata"));
    // The identifier selects the path. This provider gets the bytes of the file in one chunk and
    // unconverted, where "realtime-openai" above gets PCM16 pieces.
    ScriptedProvider provider("chat-completion-asr", {{TranscriptionPart::complete(result("done", "de"))}, {}});
    TranscriptionOptions options;
    options.language = "de";
    TranscriptionSession session(deps());
    async::runToCompletion(session.runFile(recording, provider, options, true));
    // No recover or hud events appear although the HUD flag is true: on this path the result goes
    // straight to post-processing.
    EXPECT_EQ(callbacksExceptSpan(), (std::vector<std::string>{"post:done|de|0", "usable", "insert:done"}));
    ASSERT_EQ(provider.seen().chunks.size(), 1u);
    EXPECT_EQ(provider.seen().chunks.front(), QByteArray("RIFFdata"));
    EXPECT_FALSE(std::filesystem::exists(recording));

    // Keys that end in "=" stop before a measured value. The 4 is the length of "done".
    const std::vector<std::string> keys{"[DIAG] runFile.offmain.await_start",
                                        "[DIAG] offMain.submit provider=chat-completion-asr",
                                        "[DIAG] offMain.complete provider=chat-completion-asr wait_ms=",
                                        "[DIAG] runFile.offmain.await_end ms=", "Transcription language: de",
                                        "[DIAG] runFile.postprocess.await_start chars=4", "[DIAG] runFile.end"};
    // Collects the keys in the order of the log, not of the list, so a line that is missing,
    // repeated or out of place makes the comparison fail.
    std::vector<std::string> order;
    for (const auto &l : logLines())
        for (const auto &key : keys)
            if (l.starts_with(key))
                order.push_back(key);
    EXPECT_EQ(order, keys);
}

// The dictation is inactive from the start, but the file is still transcribed. The success is
// counted and its time remembered, while post-processing, insertion and failure callbacks stay
// silent. A streaming run that turns inactive, by contrast, counts nothing.
TEST_F(FileRunTest, inactiveDictationStillMeasuresButInsertsNothing)
{
    const auto recording = folder.path() / "take.wav";
    ASSERT_TRUE(files::writeFileAtomically(recording, "RIFFdata"));
    ScriptedProvider provider("local-qwen", {{TranscriptionPart::complete(result("late"))}, {}});
    active = false;
    TranscriptionSession session(deps());
    async::runToCompletion(session.runFile(recording, provider, {}, true));
    EXPECT_TRUE(callbacksExceptSpan().empty());
    EXPECT_EQ(metrics.front(), "quillo.asr.infer.count|success|file");
    EXPECT_TRUE(TranscriptionSession::lastSuccessfulInferenceAt());
    // Removing the recording does not depend on the dictation still being active.
    EXPECT_FALSE(std::filesystem::exists(recording));
}

} // namespace
