/*
 * Drives transcribeData and transcribeFile through a scripted provider that records what reaches
 * it. Each test builds a Script, runs the coroutine with runToCompletion, then compares the result
 * with the script and the Recorded state. The producer shares Recorded with the provider and may
 * still be suspended when a result is out, so tests that look at how far it got or whether it was
 * cancelled call drainEvents first. The last test covers the unavailable provider, which ends a
 * stream with its reason and lets go of the audio.
 */
#include "quillo/core/InferenceProvider.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::core;

namespace {

// What a scripted recognition does: the parts it yields (a suspension between
// each), then how it ends.
struct Script {
    std::vector<TranscriptionPart> parts;
    // Empty means the stream ends normally after its parts. When set, this error ends the stream
    // once the parts are out, so partial output and a failure can be combined.
    std::optional<InferenceError> failure;
};

// What the provider saw of one call.
struct Recorded {
    // Stays 0 when a helper gives up before it reaches transcribe, as with a missing file.
    int calls = 0;
    std::vector<QByteArray> chunks;
    std::optional<AudioFormat> format;
    std::optional<TranscriptionOptions> options;
    // Raised after each yield, so it shows how far the producer got: a script of four parts whose
    // third is complete leaves 3 here.
    std::size_t yielded = 0;
    // Taken from the token at the producer's own checks, so true means the producer saw the
    // cancel, not only that somebody asked for it.
    bool cancelled = false;
    bool finished = false;
};

class ScriptedProvider final : public InferenceProvider {
public:
    explicit ScriptedProvider(Script script) : m_script(std::move(script)) {}

    std::string identifier() const override { return "scripted"; }
    QCoro::Task<bool> isAvailable() override { co_return true; }

    TranscriptionPartStream transcribe(AudioChunkStream audio, AudioFormat format, TranscriptionOptions options) override
    {
        ++m_recorded->calls;
        m_recorded->format = format;
        m_recorded->options = options;
        // A shared_ptr can be copied from the closure into the coroutine's parameters, so both
        // refer to the one stream and it lives as long as either of them.
        auto audioHolder = std::make_shared<AudioChunkStream>(std::move(audio));
        // The lambda is not a coroutine itself. It calls the static run(), whose by-value
        // parameters live in the coroutine frame; captures of a coroutine lambda would die with
        // the closure while the body is still suspended.
        return TranscriptionStream::make([script = m_script, recorded = m_recorded, audioHolder](auto out, auto token) {
            return run(script, recorded, audioHolder, out, token);
        });
    }

    const Recorded &recorded() const { return *m_recorded; }

private:
    static QCoro::Task<TranscriptionProducerResult> run(Script script, std::shared_ptr<Recorded> recorded,
                                                        std::shared_ptr<AudioChunkStream> audio, TranscriptionStreamContinuation out,
                                                        async::CancellationToken token)
    {
        // Audio is read until an item comes without a value, before the first part goes out. By
        // the time a consumer sees a part, the recorded chunks are therefore complete.
        for (;;) {
            auto chunk = co_await audio->next(token);
            if (!chunk.hasValue())
                break;
            recorded->chunks.push_back(*chunk);
        }
        for (auto &part : script.parts) {
            // The suspension gives the consumer a turn between two parts. After a complete part it
            // can drop the stream here, and the check below then ends the producer before it
            // yields another one.
            co_await async::resumeOnMainThread();
            if (token.isCancelled()) {
                recorded->cancelled = true;
                co_return fail(InferenceError::cancelled());
            }
            // The part is moved out of the coroutine's own copy of the script, so m_script keeps
            // its parts.
            out.yield(std::move(part));
            ++recorded->yielded;
        }
        // One more turn after the last part, so that a consumer satisfied by that part can cancel
        // before the flag is read. A scripted failure is returned whatever the flag says.
        co_await async::resumeOnMainThread();
        recorded->cancelled = token.isCancelled();
        recorded->finished = true;
        if (script.failure)
            co_return fail(*script.failure);
        co_return TranscriptionProducerResult{};
    }

    Script m_script;
    // Held by shared_ptr because a producer coroutine can write to it after transcribe has
    // returned; run() is static and touches no other state of the provider.
    std::shared_ptr<Recorded> m_recorded = std::make_shared<Recorded>();
};

// Only the text differs between results. The other fields are fixed, as the tests here compare
// nothing but the text.
TranscriptionResult resultWithText(std::string text)
{
    return TranscriptionResult{std::move(text), "en", 1.25, {}, {}};
}

// One row of the table. Either text or error must be set: the test dereferences error whenever
// text is empty, so a row with neither would be undefined behaviour.
struct DataCase {
    const char *name;
    Script script;
    std::optional<std::string> text;  // the result's text on success
    std::optional<std::string> error; // the error's description on failure
    std::size_t yielded;              // parts the producer got to yield
};

class TranscribeDataTest : public ::testing::TestWithParam<DataCase> {};

// Checks the outcome and also what the provider was given: one call, the whole buffer as a single
// chunk, and the format and options unchanged.
TEST_P(TranscribeDataTest, FirstCompleteWins)
{
    const auto &c = GetParam();
    ScriptedProvider provider(c.script);
    const TranscriptionOptions options{"model-x", "en", {"Quillo"}, AppliedProcessing::itn};
    const auto format = AudioFormat::liveCapture();
    auto result = async::runToCompletion(provider.transcribeData(QByteArray("pcm bytes"), format, options));
    // The producer may still be suspended after its last yield. Draining lets it wake and notice a
    // dropped stream, so that yielded has its final value below.
    async::drainEvents();

    if (c.text) {
        ASSERT_TRUE(result) << result.error().describe();
        EXPECT_EQ(result->text, *c.text);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().describe(), *c.error);
    }
    const auto &seen = provider.recorded();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.chunks, std::vector<QByteArray>{QByteArray("pcm bytes")});
    EXPECT_EQ(seen.format, format);
    EXPECT_EQ(seen.options, options);
    EXPECT_EQ(seen.yielded, c.yielded);
}

// In the first row partial, streaming and complete go out, which makes 3; the result ends the
// reading, so "second" is never yielded. A stream that ends normally without a complete part turns
// into the "No complete result received" error, whether it had two partials or nothing at all. A
// scripted failure keeps its own text, such as the 503 with "busy".
INSTANTIATE_TEST_SUITE_P(
    Table, TranscribeDataTest,
    ::testing::Values(
        DataCase{"stops_at_the_first_complete",
                 {{TranscriptionPart::partial("he"), TranscriptionPart::streaming("hel", "lo"),
                   TranscriptionPart::complete(resultWithText("hello")), TranscriptionPart::complete(resultWithText("second"))},
                  std::nullopt},
                 "hello", std::nullopt, 3},
        DataCase{"segments_are_skipped",
                 {{TranscriptionPart::segment({0, 0, 1, "seg"}), TranscriptionPart::complete(resultWithText("done"))}, std::nullopt},
                 "done", std::nullopt, 2},
        DataCase{"partials_only_is_no_result",
                 {{TranscriptionPart::partial("a"), TranscriptionPart::partial("b")}, std::nullopt},
                 std::nullopt, "Transcription failed: No complete result received", 2},
        DataCase{"empty_stream_is_no_result", {{}, std::nullopt}, std::nullopt,
                 "Transcription failed: No complete result received", 0},
        DataCase{"stream_error_passes_unchanged",
                 {{TranscriptionPart::partial("a")}, InferenceError::serverError(503, "busy")},
                 std::nullopt, "Server error (503): busy", 1},
        DataCase{"timeout_passes_unchanged", {{}, InferenceError::timeout()}, std::nullopt, "Request timed out.", 0}),
    [](const auto &row) { return std::string(row.param.name); });

// The complete part comes first and one more follows. The producer yields the first, suspends, and
// must find its token cancelled on the second round, which leaves yielded at 1.
TEST(TranscribeDataTest, DroppingTheStreamAfterTheResultCancelsTheProducer)
{
    ScriptedProvider provider({{TranscriptionPart::complete(resultWithText("one")), TranscriptionPart::partial("never")}, std::nullopt});
    auto result = async::runToCompletion(provider.transcribeData("x", AudioFormat::standard(), {}));
    async::drainEvents();
    ASSERT_TRUE(result);
    EXPECT_TRUE(provider.recorded().cancelled);
    EXPECT_EQ(provider.recorded().yielded, 1u);
}

// The token is cancelled before the call starts. Both ends must show it: the caller gets the
// cancelled error instead of "late", and the producer finds its own token cancelled, so the cancel
// has to travel through the stream.
TEST(TranscribeDataTest, CancelledCallerGetsCancelled)
{
    ScriptedProvider provider({{TranscriptionPart::partial("a"), TranscriptionPart::complete(resultWithText("late"))}, std::nullopt});
    async::CancellationSource caller;
    caller.cancel();
    auto result = async::runToCompletion(provider.transcribeData("x", AudioFormat::standard(), {}, caller.token()));
    async::drainEvents();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_TRUE(provider.recorded().cancelled);
}

struct FileCase {
    const char *name;
    const char *fileName;
    AudioEncoding encoding;
};

class TranscribeFileTest : public ::testing::TestWithParam<FileCase> {};

// Writes a file under the row's name and checks the format that reaches the provider. The rate of
// 16000 and the single channel are the same for each row; only the encoding depends on the name.
TEST_P(TranscribeFileTest, EncodingFromTheExtension)
{
    const auto &c = GetParam();
    quillo::testing::TempFolder folder;
    const auto file = folder / c.fileName;
    // The length of 9 is explicit (4 + 1 + 4 bytes) to keep the zero byte; built from the bare
    // literal, the string would stop after RIFF.
    ASSERT_TRUE(files::writeFileAtomically(file, std::string("RIFF\0data", 9)));
    ScriptedProvider provider({{TranscriptionPart::complete(resultWithText("from file"))}, std::nullopt});

    auto result = async::runToCompletion(provider.transcribeFile(file, {}));
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->text, "from file");
    EXPECT_EQ(provider.recorded().format, (AudioFormat{16000, 1, c.encoding}));
    EXPECT_EQ(provider.recorded().chunks, std::vector<QByteArray>{QByteArray("RIFF\0data", 9)});
}

// The match is case-sensitive and falls back to wav: take.MP3 becomes wav, not mp3, and a name
// without an extension does too. Raw encoding names such as pcm_f32le count as extensions. Only
// the text after the last dot matters, so take.m4a.flac is flac.
INSTANTIATE_TEST_SUITE_P(Table, TranscribeFileTest,
                         ::testing::Values(FileCase{"m4a", "take.m4a", AudioEncoding::m4a},
                                           FileCase{"upper_case_wav_is_wav", "take.WAV", AudioEncoding::wav},
                                           FileCase{"aiff_is_unknown_so_wav", "take.aiff", AudioEncoding::wav},
                                           FileCase{"raw_value_pcm16", "take.pcm16", AudioEncoding::pcm16},
                                           FileCase{"raw_value_float", "take.pcm_f32le", AudioEncoding::pcmFloat},
                                           FileCase{"upper_case_mp3_is_wav", "take.MP3", AudioEncoding::wav},
                                           FileCase{"only_the_last_extension", "take.m4a.flac", AudioEncoding::flac},
                                           FileCase{"no_extension", "take", AudioEncoding::wav}),
                         [](const auto &row) { return std::string(row.param.name); });

// The recording is read on a worker: while the read waits for its bytes (a
// pipe here, whose writer only writes once the main loop has turned), the
// main loop goes on.
TEST(TranscribeFileTest, TheFileIsReadWhileTheMainLoopRuns)
{
    quillo::testing::TempFolder folder;
    const auto pipe = folder / "take.wav";
    // Opening a pipe for reading blocks until a writer opens it, so the read cannot finish before
    // the writer thread acts. This assert stands before the thread starts because leaving the test
    // with a joinable std::thread would terminate the process.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex. The writer waits on this value and not on the notification alone, so a
    // notify that comes before the wait is not lost.
    bool loopTurned = false;
    std::atomic<bool> wroteWithoutTheLoop{false};
    std::thread writer([&] {
        {
            // The lock is released before the pipe is opened below. That open can block, and the
            // queued call on the main loop needs the same mutex.
            std::unique_lock lock(mutex);
            // Only a read on the main thread keeps the loop from turning; the
            // bound stops that case from hanging the test.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return loopTurned; }))
                wroteWithoutTheLoop = true;
        }
        // The temporary stream is flushed and closed at the end of this statement. The close is
        // what gives the reader its end of file.
        std::ofstream(pipe, std::ios::binary) << "RIFFdata";
    });
    // Queued, so it does not run here but when the main loop turns, which happens while
    // runToCompletion waits for the transcription.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            std::lock_guard lock(mutex);
            loopTurned = true;
            changed.notify_all();
        },
        Qt::QueuedConnection);

    ScriptedProvider provider({{TranscriptionPart::complete(resultWithText("from a pipe"))}, std::nullopt});
    auto result = async::runToCompletion(provider.transcribeFile(pipe, {}));
    // Joined before the checks: the flag is settled from here on, and a failing assert may return
    // without destroying a running thread.
    writer.join();
    EXPECT_FALSE(wroteWithoutTheLoop) << "the main loop stood still while the file was read";
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->text, "from a pipe");
    EXPECT_EQ(provider.recorded().chunks, std::vector<QByteArray>{QByteArray("RIFFdata")});
}

// The file is read before transcribe is called, so calls stays 0. The error must be the FileError
// alternative of the variant, which is asserted first because std::get throws on the wrong one.
TEST(TranscribeFileTest, MissingFileFailsBeforeAnyProviderCall)
{
    quillo::testing::TempFolder folder;
    ScriptedProvider provider({{TranscriptionPart::complete(resultWithText("x"))}, std::nullopt});
    auto result = async::runToCompletion(provider.transcribeFile(folder / "missing.wav", {}));
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<files::FileError>(result.error()));
    EXPECT_EQ(std::get<files::FileError>(result.error()).code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(provider.recorded().calls, 0);
}

// Here the file is readable and the stream itself fails, with no part before the failure. The
// error's text must come out unchanged.
TEST(TranscribeFileTest, RecognitionErrorPassesThrough)
{
    quillo::testing::TempFolder folder;
    ASSERT_TRUE(files::writeFileAtomically(folder / "a.wav", "data"));
    ScriptedProvider provider({{}, InferenceError::networkError("offline")});
    auto result = async::runToCompletion(provider.transcribeFile(folder / "a.wav", {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(describe(result.error()), "Network error: offline");
}

// Reads the stream to its end and returns the error that ended it, or nullopt for a normal end.
// The count is written through a reference across suspensions, so the caller's variable must
// outlive the task.
QCoro::Task<std::optional<InferenceError>> firstItemError(TranscriptionPartStream parts, std::size_t &values)
{
    for (;;) {
        auto item = co_await parts.next();
        if (item.hasValue()) {
            ++values;
            continue;
        }
        if (item.isError())
            co_return item.error();
        co_return std::nullopt;
    }
}

TEST(UnavailableInferenceProviderTest, EndsWithItsReasonWithoutReadingAudio)
{
    UnavailableInferenceProvider provider("x");
    EXPECT_EQ(provider.identifier(), "unavailable");
    EXPECT_FALSE(async::runToCompletion(provider.isAvailable()));

    auto [sender, audio] = makeAudioChunkStream();
    std::optional<async::Termination> audioEnd;
    // Shows from the sender's side how the audio stream ended. The receiving end is moved into
    // transcribe, so its being dropped unread arrives here as Cancelled.
    sender.onTermination([&](async::Termination t) { audioEnd = t; });
    std::size_t values = 0;
    const auto error = async::runToCompletion(firstItemError(provider.transcribe(std::move(audio), AudioFormat::liveCapture(), {}), values));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_EQ(error->detail(), "x");
    EXPECT_EQ(error->describe(), "Inference provider unavailable: x");
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(audioEnd, async::Termination::Cancelled); // nobody reads the audio

    // The same reason must also come through transcribeData, which turns the stream's error into
    // its result.
    auto whole = async::runToCompletion(provider.transcribeData("pcm", AudioFormat::standard(), {}));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().describe(), "Inference provider unavailable: x");
}

} // namespace
