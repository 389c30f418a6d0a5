// The model's recognition passes on a scripted recogniser, a recording
// insertion service, the recording HUD and the recording error reporting (and
// once on the real reporting integration against a loopback server): what is
// inserted, the history line, the trace and its data, the metrics, the
// session lines, the release wait, the live-subtitle and ITN rules, the trace
// context, the failure interceptor and the compose pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "EndFlowBoundary.h"
#include "LoopbackReporting.h"
#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/Sleep.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/interaction/HotkeyRecordingStopRuntime.h"
#include "quillo/platform/InsertionPipelining.h"

namespace quillo::orchestrator::testing {
namespace {

using fakes::RecordingTraceSpan;
using Kind = hud::DynamicIslandPhase::Kind;

// Reads its audio to the end, then yields the scripted parts one per turn of
// the event loop, then fails when told to. Records the options of every call.
class TranscriptionSessionScriptedProvider final : public core::InferenceProvider {
public:
    // With a failure given, the parts still come first and the error follows them. That is how a
    // test scripts live text that breaks off.
    TranscriptionSessionScriptedProvider(std::string identifier, std::vector<TranscriptionPart> parts,
                                         std::optional<InferenceError> failure = std::nullopt)
        : m_identifier(std::move(identifier)), m_parts(std::move(parts)), m_failure(std::move(failure))
    {
    }
    std::string identifier() const override { return m_identifier; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    // The options are noted when the call is made, before the stream is read. The audio is moved
    // into a shared holder so that the closure can carry it, and parts and failure are copied, so
    // the provider can serve another call and the running stream needs nothing from the object
    // itself.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat, TranscriptionOptions options) override
    {
        seenOptions.push_back(options);
        auto holder = std::make_shared<core::AudioChunkStream>(std::move(audio));
        return core::TranscriptionStream::make(
            [parts = m_parts, failure = m_failure, holder, received = m_received](auto out, auto token) {
                return run(parts, failure, holder, received, out, token);
            });
    }
    // Adds up over all the calls made on this provider, since the streams share one counter.
    qsizetype receivedBytes() const { return *m_received; }

    std::vector<TranscriptionOptions> seenOptions;

private:
    // Static, with its arguments held by value or by shared pointer, so the coroutine keeps what
    // it needs in its own frame and does not depend on the provider or the closure still being
    // there.
    static QCoro::Task<core::TranscriptionProducerResult> run(std::vector<TranscriptionPart> parts,
                                                              std::optional<InferenceError> failure,
                                                              std::shared_ptr<core::AudioChunkStream> audio,
                                                              std::shared_ptr<qsizetype> received,
                                                              core::TranscriptionStreamContinuation out,
                                                              async::CancellationToken token)
    {
        for (;;) {
            auto chunk = co_await audio->next(token);
            // A result without a value ends the reading, whether the audio is finished or next()
            // stopped for another reason. The parts come only after this, so the audio is drained
            // before the first text.
            if (!chunk.hasValue())
                break;
            *received += chunk->size();
        }
        for (auto &part : parts) {
            // Gives the event loop a turn before each part, so the consumer can act on the last
            // one. Cancellation is looked at after that turn, which is where a cancel made in the
            // meantime shows.
            co_await async::resumeOnMainThread();
            if (token.isCancelled())
                co_return fail(InferenceError::cancelled());
            out.yield(std::move(part));
        }
        // One more turn after the last part, so it can be taken in before the error or the end
        // arrives.
        co_await async::resumeOnMainThread();
        if (failure)
            co_return fail(*failure);
        co_return core::TranscriptionProducerResult{};
    }

    std::string m_identifier;
    std::vector<TranscriptionPart> m_parts;
    std::optional<InferenceError> m_failure;
    // Shared with the running streams, which go on counting even if the provider is destroyed
    // first.
    std::shared_ptr<qsizetype> m_received = std::make_shared<qsizetype>(0);
};

using TranscriptionSessionInsertion = quillo::orchestrator::testing::RecordingInsertion;

TranscriptionPart completePart(std::string text, std::optional<std::string> language = std::nullopt)
{
    TranscriptionResult result;
    result.text = std::move(text);
    result.language = std::move(language);
    return TranscriptionPart::complete(std::move(result));
}

// An empty text yields no part at all instead of an empty one. With a failure added, this gives a
// recogniser that fails without having said anything. Text that is given is marked as English.
std::shared_ptr<TranscriptionSessionScriptedProvider> saying(const std::string &identifier, const std::string &text,
                                                             std::optional<InferenceError> failure = std::nullopt)
{
    std::vector<TranscriptionPart> parts;
    if (!text.empty())
        parts.push_back(completePart(text, "en"));
    return std::make_shared<TranscriptionSessionScriptedProvider>(identifier, std::move(parts), std::move(failure));
}

// A tenth of a second of 16 kHz mono silence as a WAV file.
void writeSilentRecording(const std::filesystem::path &path)
{
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    // 16000 samples a second at two bytes each make 32000 bytes a second, and a tenth of that is
    // 3200.
    const std::uint32_t dataBytes = 3200;
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own field: 4 bytes for "WAVE", 24 for the format
    // chunk and 8 for the header of the data chunk make 36, and with 3200 bytes of samples 3236.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // The format chunk holds 16 bytes: PCM as the format, one channel, 16000 Hz, 32000 bytes a
    // second, 2 bytes for one sample frame and 16 bits a sample. The byte rate and the frame size
    // follow from the others and have to change with them.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    const std::string silence(dataBytes, '\0');
    out.write(silence.data(), dataBytes);
}

// The selected provider is deliberately a different one from the recognisers the passes run on, so
// a test can tell which of the two a value came from. The closing false is the switch for
// normalisation by the provider itself.
const AIProviderConfig kSelectedCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud ASR",
                                      ChatCompletionASRProviderConfig{"https://asr.example/v1", "whisper-x", false}};

class TranscriptionSessionPassTest : public ::testing::Test {
protected:
    // The order of the members matters here: options() hands out the addresses of insertion and
    // history, and history writes into historyFolder, so those three are declared before fixture
    // and are destroyed after it.
    TranscriptionSessionPassTest()
        : history(history::RecentHistoryStore::Options{historyFolder.path() / "history.jsonl", 50,
                                                        [](const std::string &) {}}),
          fixture(options())
    {
        // The time of the last successful inference is kept for the whole process. Without the
        // reset, the idle metric would depend on which tests had run before.
        core::TranscriptionSession::resetLastSuccessfulInferenceAt();
        fixture.reporting.started = true;
    }

    // Called from the constructor's initialiser list, where a virtual call reaches the version of
    // the class under construction. An override in a derived fixture would not be used for the
    // fixture member.
    virtual ModelFixtureOptions options()
    {
        ModelFixtureOptions o;
        o.insertion = &insertion;
        // The model gets the store of this fixture, so a test can read the entries from memory and
        // the lines from the file.
        o.configureModel = [this](QuilloModel::Options &model) { model.recentHistoryStore = &history; };
        return o;
    }

    QuilloModel &model() { return *fixture.model; }
    // Returns the generation that the pass has to be given. A pass whose generation is no longer
    // the current one inserts nothing.
    std::uint64_t beginPushToTalk(std::uint64_t sessionID)
    {
        return model().beginPushToTalkSessionState(sessionID, std::nullopt, std::nullopt);
    }
    // The provider is added first and then chosen by its id, so the setting refers to one that the
    // store already knows.
    void selectProvider(const AIProviderConfig &provider)
    {
        fixture.providers.add(provider);
        fixture.settingsStore.setTranscribeProviderId(provider.id);
    }
    // Counts up, giving take-1.wav, take-2.wav and so on, so each pass of a test has a file of its
    // own.
    std::filesystem::path recording()
    {
        const auto path = fixture.folder.path() / ("take-" + std::to_string(++m_recordings) + ".wav");
        writeSilentRecording(path);
        return path;
    }
    void runFile(std::shared_ptr<core::InferenceProvider> provider, std::uint64_t generation,
                 std::optional<std::uint64_t> sessionID)
    {
        async::runToCompletion(model().transcribeAndInsert(recording(), generation, std::move(provider), sessionID));
    }
    // 6400 bytes cut into pieces of 3200 give two chunks, each a tenth of a second in the format
    // that pcm() describes.
    static core::AudioChunkStream someAudio()
    {
        return core::TranscriptionSession::chunkedAudioStream(QByteArray(6400, '\0'), 3200);
    }
    static AudioFormat pcm() { return AudioFormat{16000, 1, AudioEncoding::pcm16}; }

    std::vector<fakes::RecordingErrorReporting::Metric> metricsNamed(const std::string &key) const
    {
        return fixture.reporting.metricsNamed(key);
    }
    // Keeps the lines where the event name follows directly on the closing bracket of the prefix
    // and starts with "session.". Other diagnostic lines, such as those of runFile, are left out,
    // so a plain pass gives two: start and end.
    std::vector<std::string> sessionLines() const
    {
        std::vector<std::string> out;
        for (const auto &line : fixture.messagesStartingWith("[DIAG]"))
            if (line.find("] session.") != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Counts lines and not occurrences: a line that holds the fragment twice counts once.
    std::size_t countLogged(const std::string &fragment) const
    {
        const auto lines = fixture.messages();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find(fragment) != std::string::npos;
        }));
    }
    bool logged(const std::string &fragment) const { return countLogged(fragment) > 0; }
    // Reads the file back from disk, which shows what was really written. If the file cannot be
    // opened, the result is empty.
    std::string historyFile() const
    {
        std::ifstream in(history.fileURL());
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    std::vector<std::string> childOperations(const RecordingTraceSpan &span) const
    {
        std::vector<std::string> out;
        for (const auto &child : span.children)
            out.push_back(child->operation);
        return out;
    }

    TranscriptionSessionInsertion insertion;
    quillo::testing::TempFolder historyFolder;
    history::RecentHistoryStore history;
    ModelFixture fixture;

private:
    int m_recordings = 0;
};

TEST_F(TranscriptionSessionPassTest, AFilePassInsertsOnceWithItsHistoryLineTraceAndMetrics)
{
    // The selected provider supplies model and language for the request, while the recogniser
    // handed in below runs it. So "whisper-x" appears in the options and "local-mlx" in the log
    // lines, tags and metrics.
    selectProvider(kSelectedCloud);
    fixture.settingsStore.setLanguage("en");
    const auto generation = beginPushToTalk(12);
    const auto id = std::to_string(generation);
    auto provider = saying("local-mlx", "hello world");
    runFile(provider, generation, 12);

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"hello world"});
    ASSERT_EQ(history.items().size(), 1u);
    const auto &context = history.items()[0].pipelineContext;
    ASSERT_TRUE(context);
    EXPECT_EQ(context->source, core::TranscriptionPipelineContext::Source::pushToTalk);
    EXPECT_EQ(context->rawASRText, "hello world");
    EXPECT_EQ(context->asrLanguage, "en");
    EXPECT_EQ(context->finalText, "hello world");
    EXPECT_TRUE(context->postProcessing);
    // The context has to reach the stored line as well as the entry in memory.
    EXPECT_NE(historyFile().find("\"ctx\""), std::string::npos);

    // The selected provider shapes the request even though another recogniser ran.
    ASSERT_EQ(provider->seenOptions.size(), 1u);
    EXPECT_EQ(provider->seenOptions[0].modelId, "whisper-x");
    EXPECT_EQ(provider->seenOptions[0].language, "en");

    const std::string prefix = "[DIAG] [local-mlx] [ptt:12 generation:" + id + "] ";
    EXPECT_EQ(sessionLines(),
              (std::vector<std::string>{
                  prefix + "session.start v=1.4.2 mode=file provider=local-mlx generation=" + id + " sid=12",
                  prefix + "session.end mode=file provider=local-mlx generation=" + id + " sid=12"}));

    ASSERT_EQ(fixture.reporting.traces.size(), 1u);
    const auto &trace = *fixture.reporting.traces[0];
    EXPECT_EQ(trace.name, "PTT File");
    EXPECT_EQ(trace.operation, "quillo.transcription");
    EXPECT_EQ(trace.tags, (std::map<std::string, std::string>{{"mode", "file"}, {"provider.identifier", "local-mlx"}}));
    const auto keys = trace.dataKeys();
    // Guards the begin() + 4 below. Only the first four keys and their order are fixed, and
    // further keys may follow.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"generation", "session_id", "provider.model", "language.requested"}));
    // The ids are compared as numbers, so an id written to the trace as text would fail.
    EXPECT_EQ(trace.data.at("generation"), core::SpanValue(generation));
    EXPECT_EQ(trace.data.at("session_id"), core::SpanValue(std::uint64_t(12)));
    EXPECT_EQ(trace.data.at("provider.model"), core::SpanValue(std::string("whisper-x")));
    EXPECT_EQ(trace.finishes, 1);
    // The children are listed in the order they were opened, so this also fixes the sequence of
    // the pass: recognise, post-process, insert.
    EXPECT_EQ(childOperations(trace),
              (std::vector<std::string>{"quillo.asr.infer", "quillo.postprocess", "quillo.insert"}));
    EXPECT_EQ(trace.children[0]->name, "file provider=local-mlx");
    EXPECT_EQ(trace.children[0]->finishes, 1);

    // One set of attributes is expected on both the counter and the duration, so the two can be
    // filtered alike.
    const fakes::RecordingErrorReporting::Attributes attributes{
        {"mode", "file"}, {"provider", "local-mlx"}, {"outcome", "success"}};
    const auto counts = metricsNamed("quillo.asr.infer.count");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].kind, "count");
    EXPECT_EQ(counts[0].value, 1);
    EXPECT_EQ(counts[0].attributes, attributes);
    const auto durations = metricsNamed("quillo.asr.infer.ms");
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_EQ(durations[0].kind, "distribution");
    EXPECT_EQ(durations[0].attributes, attributes);
    const auto last = metricsNamed("quillo.asr.infer.last_ms");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].kind, "gauge");
    // The first inference of the process has nothing to be idle since.
    EXPECT_TRUE(metricsNamed("quillo.asr.infer.idle_since_last_ms").empty());

    // A second pass measures the time since the first.
    const auto next = beginPushToTalk(13);
    runFile(saying("local-mlx", "again"), next, 13);
    EXPECT_EQ(insertion.texts.size(), 2u);
    EXPECT_EQ(metricsNamed("quillo.asr.infer.idle_since_last_ms").size(), 1u);
}

TEST_F(TranscriptionSessionPassTest, TheRecordingStopRuntimeRunsTheModelsFilePasses)
{
    const auto generation = beginPushToTalk(4);
    // The runtime is taken from the model once and used again after the model has gone, so it must
    // refer to the model without owning it.
    auto runtime = model().recordingStopRuntime();
    async::runToCompletion(runtime->transcribeAndInsert(recording(), generation, saying("local-mlx", "from the stop"), 4));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"from the stop"});

    // Once the model is gone the runtime does nothing.
    std::weak_ptr<QuilloModel> weak = fixture.model;
    fixture.model.reset();
    // Delivers the events still queued, so that anything in them that holds on to the model can
    // let go before the check that it is gone.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(weak.expired());
    // Both entry points are tried on the dead model. They have to finish without typing "late", so
    // the count stays at the one text from before.
    async::runToCompletion(runtime->transcribeAndInsert(recording(), generation, saying("local-mlx", "late"), 4));
    async::runToCompletion(runtime->transcribeAndCompose(recording(), generation, 4));
    EXPECT_EQ(insertion.texts.size(), 1u);
}

// An on-device recogniser as the file pass meets it: one transcription at a
// time, each held until it is let go or cancelled.
class HeldRecogniser final : public core::InferenceProvider {
public:
    // The clock is held by reference and has to outlive the recogniser. It is the fixture's test
    // clock, so the long hold below takes no real time.
    explicit HeldRecogniser(async::Clock &clock) : m_clock(clock) {}
    std::string identifier() const override { return "local-mlx"; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    // The index is taken at the call and not when the stream starts to run, so it follows the
    // order in which transcriptions were asked for. The stream keeps a bare pointer to this
    // object, which therefore has to outlive it.
    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat, TranscriptionOptions) override
    {
        auto holder = std::make_shared<core::AudioChunkStream>(std::move(audio));
        const int index = started++;
        return core::TranscriptionStream::make([this, holder, index](auto out, auto token) {
            return run(this, holder, index, out, token);
        });
    }

    int started = 0;
    int busy = 0; // transcriptions running now: the worker takes one at a time
    int maxBusy = 0;
    std::vector<int> cancelled;

private:
    static QCoro::Task<core::TranscriptionProducerResult> run(HeldRecogniser *self,
                                                              std::shared_ptr<core::AudioChunkStream> audio,
                                                              int index, core::TranscriptionStreamContinuation out,
                                                              async::CancellationToken token)
    {
        // Drains the audio before the transcription counts as running, so busy covers only the
        // recognition.
        while ((co_await audio->next(token)).hasValue()) {
        }
        ++self->busy;
        self->maxBusy = std::max(self->maxBusy, self->busy);
        // The first is held (a long utterance); the next answers at once.
        auto &clock = self->m_clock;
        // Only index 0 sleeps, and this test does not move the clock on, so cancellation is the
        // way out. The sleep has to be given the token, or a cancel would not wake it. Index 1
        // skips the sleep through the short-circuit and answers.
        if (index == 0 && co_await async::sleepFor(std::chrono::hours(1), token, clock) == async::SleepOutcome::Cancelled) {
            self->cancelled.push_back(index);
            // Each way out lowers busy again. If this one did not, the next transcription would
            // push maxBusy to 2.
            --self->busy;
            co_return fail(InferenceError::cancelled());
        }
        --self->busy;
        TranscriptionResult result;
        // The number tells the two dictations apart: the cancelled one would have typed "take 0"
        // and the next one types "take 1".
        result.text = "take " + std::to_string(index);
        out.yield(TranscriptionPart::complete(std::move(result)));
        co_return core::TranscriptionProducerResult{};
    }

    async::Clock &m_clock;
};

// The stop task's cancellation reaches the recogniser: the held transcription
// ends at once, and the next dictation's transcription runs after it (never
// beside it) and types its own text.
TEST_F(TranscriptionSessionPassTest, CancellingAHeldFilePassReachesTheRecogniser)
{
    auto recogniser = std::make_shared<HeldRecogniser>(fixture.clock);
    const auto first = beginPushToTalk(3);
    async::CancellationSource stop;
    bool firstEnded = false;
    // The lambda captures nothing and takes everything as parameters, because the closure is a
    // temporary that is gone after this statement while the coroutine runs on. Values are kept in
    // the coroutine's frame, and the references to the model and the flag point to objects that
    // outlive it.
    auto held = [](QuilloModel &on, std::filesystem::path file, std::uint64_t generation,
                   std::shared_ptr<core::InferenceProvider> provider, async::CancellationToken token,
                   bool &ended) -> QCoro::Task<> {
        co_await on.transcribeAndInsert(std::move(file), generation, std::move(provider), 3, token);
        ended = true;
    }(model(), recording(), first, recogniser, stop.token(), firstEnded);
    // The cancel has to meet a transcription that is already held. Made earlier, it could end the
    // pass before the recogniser had begun, and the test would show nothing about reaching it.
    ASSERT_TRUE(waitUntil([&] { return recogniser->busy == 1; }));

    stop.cancel();
    ASSERT_TRUE(waitUntil([&] { return firstEnded; }));
    EXPECT_EQ(recogniser->cancelled, std::vector<int>{0});
    EXPECT_TRUE(insertion.texts.empty());

    // Closes the first session before the next press begins, as happens between two dictations.
    model().finishInteraction(3, false, false);
    const auto next = beginPushToTalk(4);
    runFile(recogniser, next, 4);
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"take 1"});
    // A highest count of one shows that the second transcription started only after the first had
    // left.
    EXPECT_EQ(recogniser->maxBusy, 1);
}

TEST_F(TranscriptionSessionPassTest, APassWithoutASessionIsNamedAfterItsGenerationAndNeverWaits)
{
    // The sound is switched on so that the zero plays below come from the missing session and not
    // from the setting.
    fixture.settingsStore.setPlaySound(true);
    const auto generation = beginPushToTalk(21);
    const auto id = std::to_string(generation);
    int waits = 0;
    // Counts its calls and returns at once. If the pass did wait without a session, the count
    // would show it and the test would not hang.
    QuilloModel::ReleaseWaiter waiter = [&waits](std::uint64_t) -> QCoro::Task<> {
        ++waits;
        co_return;
    };
    async::runToCompletion(model().transcribeStreamingAndInsert(someAudio(), pcm(), saying("realtime-openai", "no session"),
                                                                {}, false, generation, std::nullopt, {}, waiter));

    EXPECT_EQ(insertion.texts, std::vector<std::string>{"no session"});
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(fixture.soundCues.completionPlays, 0);
    const std::string prefix = "[DIAG] [realtime-openai] [generation:" + id + "] ";
    EXPECT_EQ(sessionLines(),
              (std::vector<std::string>{
                  prefix + "session.start v=1.4.2 mode=streaming provider=realtime-openai generation=" + id + " sid=nil",
                  prefix + "session.end mode=streaming provider=realtime-openai generation=" + id + " sid=nil"}));
    ASSERT_EQ(fixture.reporting.traces.size(), 1u);
    const auto &trace = *fixture.reporting.traces[0];
    EXPECT_EQ(trace.name, "PTT Streaming");
    EXPECT_EQ(trace.tags.at("mode"), "streaming");
    EXPECT_EQ(trace.data.count("session_id"), 0u);
    EXPECT_EQ(trace.dataKeys().front(), "generation");

    // Only the generation counts: a bumped one stops the next pass.
    model().bumpInteractionGeneration();
    // Passes the generation from before the bump. There is no session id to check, so the
    // comparison of generations is all that can stop this text.
    async::runToCompletion(model().transcribeStreamingAndInsert(someAudio(), pcm(), saying("realtime-openai", "stale"),
                                                                {}, false, generation, std::nullopt, {}));
    EXPECT_EQ(insertion.texts.size(), 1u);
}

// The release is held back by the test, so it can look at the pass while the recognised text is
// ready but not yet inserted.
TEST_F(TranscriptionSessionPassTest, TheTextWaitsForTheReleaseAndABumpedGenerationInsertsNothing)
{
    struct Case {
        bool bump;
        std::vector<std::string> inserted;
    };
    for (const auto &c : {Case{false, {"held text"}}, Case{true, {}}}) {
        SCOPED_TRACE(c.bump ? "bumped" : "current");
        insertion.texts.clear();
        const auto generation = beginPushToTalk(7);
        std::optional<std::uint64_t> waitedFor;
        async::OneShotEvent released;
        // The event is copied into the closure and again into the coroutine's frame. The copies
        // share one state, which is why set() on the test's own copy ends the wait here.
        QuilloModel::ReleaseWaiter waiter = [&waitedFor, released](std::uint64_t sessionID) -> QCoro::Task<> {
            waitedFor = sessionID;
            auto event = released;
            co_await event.wait();
        };
        bool done = false;
        // The pass is started and not awaited, because the test has to act while it is waiting.
        // The flag set in then() tells when it is over.
        model()
            .transcribeStreamingAndInsert(someAudio(), pcm(), saying("realtime-dashscope", "held text"), {}, false,
                                          generation, 7, {}, waiter)
            .then([&done] { done = true; });
        // Goes on only once the pass is inside the waiter. Only then does the empty list of texts
        // below mean that the text is being held back.
        ASSERT_TRUE(waitUntil([&] { return waitedFor.has_value(); }));
        EXPECT_EQ(*waitedFor, 7u);
        EXPECT_TRUE(insertion.texts.empty());
        // The bump falls into the wait, after the text was recognised. The generation therefore
        // has to be checked again after the release, or the old text would be typed into a newer
        // interaction.
        if (c.bump)
            model().bumpInteractionGeneration();
        released.set();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(insertion.texts, c.inserted);
        // Both cases use session 7, so the first has to be cleared away before the second begins.
        model().clearPushToTalkSessionIfMatching(7);
    }
    // One entry from two passes: the text that was stopped leaves no history either.
    EXPECT_EQ(history.items().size(), 1u);
}

TEST_F(TranscriptionSessionPassTest, LiveSubtitlesOnAFilePassOnlyForTheTwoStreamingServices)
{
    struct Case {
        std::string provider;
        bool setting;
        bool subtitles;
    };
    // Subtitles need both the setting and one of the two services. The first four rows vary the
    // service with the setting on, and the last takes a service that qualifies and turns the
    // setting off.
    const std::vector<Case> cases = {
        {"realtime-dashscope", true, true},  {"realtime-volcengine", true, true}, {"realtime-openai", true, false},
        {"local-mlx", true, false},          {"realtime-dashscope", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider + (c.setting ? " on" : " off"));
        fixture.settingsStore.setStreamingSubtitleHUDEnabled(c.setting);
        fixture.recordingHUD.clearCalls();
        const auto generation = beginPushToTalk(30);
        runFile(saying(c.provider, "subtitled"), generation, 30);
        // The text is inserted in every row. The subtitle rule affects only what the HUD shows on
        // the way.
        EXPECT_EQ(insertion.texts.back(), "subtitled");
        const auto &calls = fixture.recordingHUD.calls();
        // Compares just the beginning of the call, up to the recognised text, because what follows
        // it is not of interest here.
        const bool shown = std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
            return call.rfind("showTranscribing(subtitled", 0) == 0;
        });
        EXPECT_EQ(shown, c.subtitles);
        EXPECT_TRUE(logged("runFile.start provider=" + c.provider +
                           " use_streaming_hud=" + std::string(c.subtitles ? "1" : "0")));
        model().clearPushToTalkSessionIfMatching(30);
    }
}

TEST_F(TranscriptionSessionPassTest, NormalisationIsRequestedOnlyWhenTheSelectedProviderDoesItItself)
{
    struct Case {
        std::string name;
        std::optional<AIProviderConfig> selected;
        bool setting;
        bool requested;
    };
    // The two cloud configurations differ in the closing flag, which says whether the provider
    // normalises by itself. With the setting on, that flag decides whether normalisation is
    // requested.
    const AIProviderConfig itnCloud{Uuid::random(), "ITN cloud",
                                    ChatCompletionASRProviderConfig{"https://asr.example/v1", "m", true}};
    const AIProviderConfig plainCloud{Uuid::random(), "Plain cloud",
                                      ChatCompletionASRProviderConfig{"https://asr.example/v1", "m", false}};
    const AIProviderConfig volcengine{Uuid::random(), "Volc", VolcengineRealtimeProviderConfig{}};
    const AIProviderConfig builtin{Uuid::random(), "Built-in", BuiltinProviderConfig{"tiny"}};
    const std::vector<Case> cases = {
        {"itn cloud, on", itnCloud, true, true},     {"itn cloud, off", itnCloud, false, false},
        {"plain cloud, on", plainCloud, true, false}, {"volcengine, on", volcengine, true, true},
        {"built-in, on", builtin, true, false},       {"none, on", std::nullopt, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a model and settings of its own, so the provider selected in one row
        // cannot still be selected in the next. That matters most for the last row, which selects
        // none.
        ModelFixtureOptions o = options();
        ModelFixture f(o);
        if (c.selected) {
            f.providers.add(*c.selected);
            f.settingsStore.setTranscribeProviderId(c.selected->id);
        }
        f.settingsStore.setITNEnabled(c.setting);
        const auto generation = f.model->beginPushToTalkSessionState(3, std::nullopt, std::nullopt);
        // The recogniser is the same in every row, so what is requested can depend only on the
        // selected configuration and the setting.
        auto provider = saying("local-mlx", "twenty five");
        async::runToCompletion(f.model->transcribeAndInsert(recording(), generation, provider, 3));
        ASSERT_EQ(provider->seenOptions.size(), 1u);
        EXPECT_EQ(provider->seenOptions[0].requestedProcessing,
                  c.requested ? AppliedProcessing(AppliedProcessing::itn) : AppliedProcessing());
    }
}

TEST_F(TranscriptionSessionPassTest, ABoundTraceContextStaysInForce)
{
    const auto generation = beginPushToTalk(3);
    // Both parts differ from the pass on purpose: session 99 and generation 5 against session 3,
    // and realtime-dashscope against the realtime-openai that runs. A prefix rebuilt from the pass
    // would be noticed at once.
    const core::InferenceTrace bound({"ptt:99 generation:5", "realtime-dashscope"});
    async::runToCompletion(model().transcribeStreamingAndInsert(someAudio(), pcm(), saying("realtime-openai", "bound"), {},
                                                                false, generation, 3, {}, {}, bound));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"bound"});
    const auto lines = sessionLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[DIAG] [realtime-dashscope] [ptt:99 generation:5] session.start", 0), 0u) << lines[0];
    // The line names the recogniser that ran; the prefix keeps the caller's trace.
    EXPECT_NE(lines[0].find(" provider=realtime-openai generation=" + std::to_string(generation) + " sid=3"),
              std::string::npos);
    // The insertion comes last in the pass, so this shows that the caller's trace lasts to its end
    // and is not replaced after the start line.
    EXPECT_TRUE(logged("[INSERT] [realtime-dashscope] [ptt:99 generation:5] success attempt=1 trace=ptt:99 generation:5"));
}

TEST_F(TranscriptionSessionPassTest, AnInterceptorThatTakesTheFailureSuppressesTheCardAndTheReport)
{
    for (const bool takesOver : {true, false}) {
        SCOPED_TRACE(takesOver ? "taken over" : "left");
        // Calls, captures and traces are emptied for each turn, so the checks below see one pass
        // only. The metrics are left to add up and are counted after the loop.
        fixture.recordingHUD.clearCalls();
        fixture.reporting.captures.clear();
        fixture.reporting.traces.clear();
        const auto generation = beginPushToTalk(8);
        std::vector<std::string> seen;
        QuilloModel::TranscriptionFailureInterceptor interceptor =
            [&seen, takesOver](core::TranscriptionSessionError error) -> QCoro::Task<bool> {
            seen.push_back(core::describe(error));
            co_return takesOver;
        };
        const auto failure = InferenceError::serverError(503, "overloaded");
        // An empty text means the recogniser yields no part and goes straight to the error, so
        // there is no live text that could be recovered instead.
        async::runToCompletion(model().transcribeStreamingAndInsert(someAudio(), pcm(),
                                                                    saying("realtime-openai", "", failure), {}, false,
                                                                    generation, 8, interceptor));
        // A list with exactly one entry: the interceptor is asked once, and with the original
        // error.
        EXPECT_EQ(seen, std::vector<std::string>{failure.describe()});
        EXPECT_TRUE(insertion.texts.empty());
        ASSERT_EQ(fixture.reporting.traces.size(), 1u);
        const auto &trace = *fixture.reporting.traces[0];
        // The trace records the error and is finished once even when the interceptor takes over.
        // Only the card and the report are held back.
        EXPECT_EQ(trace.data.at("outcome"), core::SpanValue(std::string("error")));
        EXPECT_EQ(trace.finishes, 1);
        if (takesOver) {
            EXPECT_TRUE(fixture.recordingHUD.calls().empty());
            EXPECT_TRUE(fixture.reporting.captures.empty());
        } else {
            EXPECT_FALSE(fixture.recordingHUD.calls().empty());
            EXPECT_EQ(fixture.reporting.captures.size(), 1u);
        }
        model().clearPushToTalkSessionIfMatching(8);
    }
    // The failure is measured either way.
    EXPECT_EQ(metricsNamed("quillo.asr.infer.count").size(), 2u);
    EXPECT_EQ(metricsNamed("quillo.asr.infer.count")[0].attributes.at("outcome"), "error");
}

TEST_F(TranscriptionSessionPassTest, WithReportingOffThePassStillInsertsWithoutTraceOrMetrics)
{
    // Undoes the start made in the fixture's constructor. Inserting and writing history must not
    // depend on reporting being there.
    fixture.reporting.started = false;
    const auto generation = beginPushToTalk(5);
    runFile(saying("local-mlx", "quiet"), generation, 5);
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"quiet"});
    EXPECT_TRUE(fixture.reporting.traces.empty());
    EXPECT_TRUE(fixture.reporting.metrics.empty());
    EXPECT_EQ(history.items().size(), 1u);
}

TEST_F(TranscriptionSessionPassTest, AComposePassHandsTheRawTextOnUnderItsComposeTrace)
{
    fixture.settingsStore.setITNEnabled(true);
    const auto generation = model().beginComposeSessionState(9, std::nullopt, std::nullopt);
    const auto id = std::to_string(generation);
    // Unlike the insert passes, this call takes no recogniser, so the model has to find one by
    // itself.
    async::runToCompletion(model().transcribeAndCompose(recording(), generation, 9));
    // No recogniser can be made here: the pass runs and ends in the failure handling.
    const auto lines = sessionLines();
    // Two lines although the pass fails: the end line is written on the failing way out too.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[compose:9 generation:" + id + "] session.start v=1.4.2 mode=compose "),
              std::string::npos);
    ASSERT_EQ(fixture.reporting.traces.size(), 1u);
    const auto &trace = *fixture.reporting.traces[0];
    EXPECT_EQ(trace.name, "Compose File");
    EXPECT_EQ(trace.operation, "quillo.compose.transcription");
    EXPECT_EQ(trace.data.at("session_id"), core::SpanValue(std::uint64_t(9)));
}

TEST_F(TranscriptionSessionPassTest, AStreamingComposePassIsNotPostProcessedAndNeverWaits)
{
    const auto generation = model().beginComposeSessionState(11, std::nullopt, std::nullopt);
    async::runToCompletion(model().transcribeStreamingAndCompose(someAudio(), pcm(),
                                                                 saying("realtime-dashscope", "draft text"), {}, true,
                                                                 generation, 11, {}));
    EXPECT_TRUE(insertion.texts.empty());
    // The session reached the compose finish with the unprocessed text.
    EXPECT_TRUE(logged("runStreaming.insert.await_start chars=10"));
    // This line would be logged by a pass that waits for the hotkey release, which a compose pass
    // does not do.
    EXPECT_FALSE(logged("runStreaming.wait_release"));
    ASSERT_EQ(fixture.reporting.traces.size(), 1u);
    const auto &trace = *fixture.reporting.traces[0];
    EXPECT_EQ(trace.name, "Compose Streaming");
    // No post-processing span of its own: the compose finish (which finds no
    // rewriter here) opens the only other child.
    EXPECT_EQ(childOperations(trace), (std::vector<std::string>{"quillo.asr.infer", "quillo.compose"}));
    const auto lines = sessionLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("session.end mode=compose_streaming provider=realtime-dashscope generation=" +
                            std::to_string(generation) + " sid=11"),
              std::string::npos);
    // A cleared compose session stops the next pass before anything is handed on.
    model().clearComposeSessionIfMatching(11);
    async::runToCompletion(model().transcribeStreamingAndCompose(someAudio(), pcm(),
                                                                 saying("realtime-dashscope", "late draft"), {}, true,
                                                                 generation, 11, {}));
    // Still one, from the first pass: the late draft was not handed on. The next check shows that
    // it did not get as far as post-processing either.
    EXPECT_EQ(countLogged("runStreaming.insert.await_start"), 1u);
    EXPECT_EQ(countLogged("runStreaming.postprocess.await_start"), 1u);
    // The stopped pass still opens a trace of its own, and that trace has to be finished, once, on
    // the early way out.
    ASSERT_EQ(fixture.reporting.traces.size(), 2u);
    EXPECT_EQ(fixture.reporting.traces[1]->finishes, 1);
}

TEST_F(TranscriptionSessionPassTest, TheLiveTextIsKeptForRecoveryAndABlankUpdateKeepsIt)
{
    auto coordinator = EndFlowBoundary::install(fixture.model, fixture.recorder, fixture.clock);
    coordinator->onDown(false);
    fixture.clock.runDue();
    // The press itself opened the session here, not beginPushToTalk(), so both ids have to be read
    // back from the running state.
    const auto sessionID = coordinator->currentRuntime()->sessionID();
    const auto generation = model().interactionDomain().sessionState.currentInteractionGeneration();
    // A precondition: if the session were not active, the pass would be dropped for that reason
    // and the checks below would tell nothing about recovery.
    ASSERT_TRUE(model().interactionDomain().sessionState.isPushToTalkSessionActive(sessionID));

    // The first update, "hello" and " there", joins to "hello there". The second holds only a
    // blank, and keeping it as the newest text would wipe out the words just before the time-out.
    auto provider = std::make_shared<TranscriptionSessionScriptedProvider>(
        "realtime-dashscope",
        std::vector<TranscriptionPart>{TranscriptionPart::streaming("hello", " there"),
                                       TranscriptionPart::streaming(" ", "")},
        InferenceError::timeout());
    async::runToCompletion(model().transcribeStreamingAndInsert(someAudio(), pcm(), provider, {}, true, generation,
                                                                sessionID, {}));
    // The time-out gives way to the text kept from the live parts.
    EXPECT_EQ(model().lastTranscription(), "hello there");
    // Recovered text is offered as the last transcription and not typed, since the pass itself did
    // fail.
    EXPECT_TRUE(insertion.texts.empty());
    const auto &calls = fixture.recordingHUD.calls();
    // There are two spaces after the comma: one belongs to the separator of the recorded call, the
    // other is the first character of " there".
    EXPECT_NE(std::find(calls.begin(), calls.end(), "showTranscribing(hello,  there)"), calls.end());
    for (const auto &call : calls)
        EXPECT_EQ(call.find("showTransientError"), std::string::npos) << call;
}

TEST_F(TranscriptionSessionPassTest, TheFilePassAsksWithTheHotwordsOfItsKind)
{
    domain::HotwordDocument document;
    document.groups.push_back(domain::HotwordGroup{
        Uuid::random(), "Names", {domain::HotwordEntry{Uuid::random(), "Quillo", std::nullopt, true}}, true});
    // Saving is asynchronous and reports whether it worked. The pass would ask without hotwords if
    // it ran before the document was stored.
    ASSERT_TRUE(async::runToCompletion(fixture.hotwords.save(document)));
    fixture.settingsStore.setHotwordCorrectionEnabled(true);
    // This switch is for compose passes. It is set to show that a push-to-talk pass sends its
    // hotwords all the same.
    fixture.settingsStore.setDisableHotwordsInComposeMode(true);

    const auto generation = beginPushToTalk(2);
    auto provider = saying("local-mlx", "with hotwords");
    runFile(provider, generation, 2);
    ASSERT_EQ(provider->seenOptions.size(), 1u);
    EXPECT_EQ(provider->seenOptions[0].hotwords, std::vector<std::string>{"Quillo"});
}

// The real reporting integration: the pass's transaction and its metrics
// reach a loopback reporting server.
TEST(TranscriptionSessionReportingServer, ThePassArrivesAsATransactionWithItsMetrics)
{
    // Declared before the fixture, because the model is given a plain pointer to the integration
    // that this object owns. The insertion service comes first for the same reason.
    LoopbackReporting reporting;
    ASSERT_TRUE(reporting.integration->isStarted());

    core::TranscriptionSession::resetLastSuccessfulInferenceAt();
    TranscriptionSessionInsertion insertion;
    ModelFixtureOptions options;
    options.insertion = &insertion;
    options.errorReporting = reporting.integration.get();
    ModelFixture fixture(options);
    const auto generation = fixture.model->beginPushToTalkSessionState(12, std::nullopt, std::nullopt);
    const auto file = fixture.folder.path() / "take.wav";
    writeSilentRecording(file);
    async::runToCompletion(fixture.model->transcribeAndInsert(file, generation, saying("local-mlx", "to the server"), 12));
    EXPECT_EQ(insertion.texts, std::vector<std::string>{"to the server"});
    // Sends the collected metrics now, so the test does not depend on when the client would send
    // them by itself.
    reporting.integration->client()->flushMetrics();

    std::optional<nlohmann::json> transaction;
    std::vector<nlohmann::json> metrics;
    // The transaction and the metrics arrive separately and in no fixed order, so both are fetched
    // anew on each try until both are there.
    ASSERT_TRUE(waitUntil([&] {
        transaction = reporting.transaction();
        metrics = reporting.metrics();
        return transaction && !metrics.empty();
    }));

    EXPECT_EQ((*transaction)["transaction"], "PTT File");
    EXPECT_EQ((*transaction)["tags"], (nlohmann::json{{"mode", "file"}, {"provider.identifier", "local-mlx"}}));
    const auto &traceContext = (*transaction)["contexts"]["trace"];
    EXPECT_EQ(traceContext["op"], "quillo.transcription");
    EXPECT_EQ(traceContext["data"]["generation"], generation);
    EXPECT_EQ(traceContext["data"]["session_id"], 12);
    std::vector<std::string> spanOperations;
    // Spans arrive as a flat list beside the trace context. Their order has to match that of the
    // children in the recorded trace above.
    for (const auto &span : (*transaction)["spans"])
        spanOperations.push_back(span["op"]);
    EXPECT_EQ(spanOperations, (std::vector<std::string>{"quillo.asr.infer", "quillo.postprocess", "quillo.insert"}));

    // In the sent form each attribute is an object with its value and the name of its type, where
    // the recording fake keeps plain strings.
    const nlohmann::json attributes{{"mode", {{"value", "file"}, {"type", "string"}}},
                                    {"provider", {{"value", "local-mlx"}, {"type", "string"}}},
                                    {"outcome", {{"value", "success"}, {"type", "string"}}}};
    for (const std::string name : {"quillo.asr.infer.count", "quillo.asr.infer.ms", "quillo.asr.infer.last_ms"}) {
        SCOPED_TRACE(name);
        const auto found = std::find_if(metrics.begin(), metrics.end(),
                                        [&](const nlohmann::json &metric) { return metric["name"] == name; });
        // Stops before the iterator is dereferenced if the metric is missing. The trace above
        // names it.
        ASSERT_NE(found, metrics.end());
        EXPECT_EQ((*found)["attributes"], attributes);
    }
}

} // namespace
} // namespace quillo::orchestrator::testing
