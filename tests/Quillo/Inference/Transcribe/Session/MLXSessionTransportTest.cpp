// The on-device session transport: its state table, the one complete part of
// a run, failures, and closing while the transcription runs.
#include <gtest/gtest.h>

#include <functional>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/MainThread.h"
#include "quillo/inference/transcribe/session/MLXSessionTransport.h"
#include "TranscriptionPartReader.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;
using namespace quillo::inference::transcribe::session::testing;

namespace {

using Reply = Result<TranscriptionResult, InferenceError>;

// Each transcription waits for the test to answer it (or for its token).
class FakeTranscriber final : public MLXSessionTranscribing {
public:
    // The arguments of one transcription as the transport passed them, with the sending end of the
    // channel its coroutine waits on.
    struct Call {
        QByteArray audio;
        AudioFormat format;
        TranscriptionOptions options;
        async::CancellationToken cancel;
        async::AsyncChannel<Reply, async::Error> reply;
    };

    // Stores the call before it first suspends, so a test can look at it as soon as endAudio has
    // returned. The coroutine then stays in wait until answer sends a reply or the token is
    // cancelled.
    QCoro::Task<Reply> transcribePCM16(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                       async::CancellationToken cancel) override
    {
        auto [sender, receiver] = async::makeChannel<Reply, async::Error>();
        calls.push_back({audio, format, options, cancel, sender});
        co_return co_await wait(std::move(receiver), cancel);
    }

    // Work ahead: the chunks it was fed, in order.
    struct RecordingAhead final : AudioAhead {
        // Keeps chunks apart instead of joining them, so a test can see both their order and their
        // borders.
        void append(const QByteArray &pcm16) override { fed.push_back(pcm16); }
        std::vector<QByteArray> fed;
    };
    std::shared_ptr<AudioAhead> beginAudioAhead(const TranscriptionOptions &options) override
    {
        aheadOptions.push_back(options);
        return ahead;
    }
    // Notes the work it was given, then takes the plain path, so these transcriptions show up in
    // calls as well. Not a coroutine: it returns the other method's task directly.
    QCoro::Task<Reply> transcribePCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                                async::CancellationToken cancel,
                                                std::shared_ptr<AudioAhead> given) override
    {
        givenAhead.push_back(std::move(given));
        return transcribePCM16(std::move(audio), format, std::move(options), std::move(cancel));
    }

    // The reply may itself be a failure. An index with no call behind it throws from at().
    void answer(std::size_t call, Reply reply) { calls.at(call).reply.send(std::move(reply)); }

    std::vector<Call> calls;
    // Has to be set before the transport connects and sends, as the transport asks for it during
    // those steps.
    std::shared_ptr<RecordingAhead> ahead; // what beginAudioAhead hands out (none by default)
    std::vector<TranscriptionOptions> aheadOptions;
    std::vector<std::shared_ptr<AudioAhead>> givenAhead;

private:
    // Static, with its parameters held by value, so the suspended frame does not refer back to the
    // fake.
    static QCoro::Task<Reply> wait(async::ChannelReceiver<Reply, async::Error> receiver, async::CancellationToken cancel)
    {
        auto item = co_await receiver.next(cancel);
        // No value means the wait ended without an answer, as when the token is cancelled; that
        // becomes a cancelled reply. A failure sent through answer does arrive as a value and is
        // passed on below.
        if (!item.hasValue())
            co_return fail(InferenceError::cancelled());
        co_return std::move(*item);
    }
};

TranscriptionResult resultWithText(std::string text)
{
    TranscriptionResult result;
    result.text = std::move(text);
    return result;
}

// Blocks the test until the task has finished, which lets the tests call the transport's
// coroutines one after another like plain functions.
Result<void, InferenceError> run(QCoro::Task<Result<void, InferenceError>> task)
{
    return async::runToCompletion(std::move(task));
}

// Turns a result into one string the table can compare. Cancellation is tested before the detail,
// so it reads "cancelled" whatever text the error carries.
std::string reasonOf(const Result<void, InferenceError> &result)
{
    if (result)
        return "ok";
    if (result.error().isCancelled())
        return "cancelled";
    return result.error().detail();
}

// The three special connects each break one part of the required format: the sample rate, the
// channel count or the encoding.
enum class Op { connect, connect48k, connectStereo, connectWav, send, endAudio, close };

struct TableCase {
    const char *name;
    std::vector<Op> steps; // every step before the last must succeed
    // In the words of reasonOf: "ok", "cancelled" or the error's detail.
    std::string lastOutcome;
};

class TransportTableTest : public ::testing::TestWithParam<TableCase> {};

// Every row gets a fresh transcriber and transport, so no state carries over from one row to the
// next.
TEST_P(TransportTableTest, LastStepOutcome)
{
    const auto &c = GetParam();
    FakeTranscriber transcriber;
    MLXSessionTransport transport(transcriber);
    std::string outcome;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // A default result counts as success. close returns nothing to store, so its step leaves
        // this as it is and reads "ok", which rows such as connect_after_close need for their
        // first step.
        Result<void, InferenceError> result;
        switch (c.steps[i]) {
        case Op::connect:
            result = run(transport.connect(AudioFormat::liveCapture(), {}, {}));
            break;
        case Op::connect48k:
            result = run(transport.connect({48000, 1, AudioEncoding::pcm16}, {}, {}));
            break;
        case Op::connectStereo:
            result = run(transport.connect({16000, 2, AudioEncoding::pcm16}, {}, {}));
            break;
        case Op::connectWav:
            result = run(transport.connect({16000, 1, AudioEncoding::wav}, {}, {}));
            break;
        case Op::send:
            // 320 bytes are 160 samples of 16 bits, or 10 ms at 16 kHz.
            result = run(transport.send(QByteArray(320, '\0')));
            break;
        case Op::endAudio:
            result = run(transport.endAudio());
            break;
        case Op::close:
            async::runToCompletion(transport.close());
            break;
        }
        outcome = reasonOf(result);
        // Only the last step may fail. In send_after_end_audio, connect and endAudio must both
        // read "ok" before send is compared with "Audio already finalized".
        if (i + 1 < c.steps.size()) {
            ASSERT_EQ(outcome, "ok") << "step " << i;
        }
    }
    EXPECT_EQ(outcome, c.lastOutcome);
}

// What send reports after close depends on the past: "cancelled" if the transport had been
// connected, "Session transport not connected" if it never was. endAudio is more lenient and
// succeeds both when repeated and after close.
INSTANTIATE_TEST_SUITE_P(
    States, TransportTableTest,
    ::testing::Values(
        TableCase{"send_before_connect", {Op::send}, "Session transport not connected"},
        TableCase{"end_audio_before_connect", {Op::endAudio}, "Session transport not connected"},
        TableCase{"second_connect", {Op::connect, Op::connect}, "Session transport cannot be reused"},
        TableCase{"connect_after_close", {Op::close, Op::connect}, "Session transport already closed"},
        TableCase{"connect_48k", {Op::connect48k}, "MLX session transport requires PCM16 mono 16kHz audio"},
        TableCase{"connect_stereo", {Op::connectStereo}, "MLX session transport requires PCM16 mono 16kHz audio"},
        TableCase{"connect_wav", {Op::connectWav}, "MLX session transport requires PCM16 mono 16kHz audio"},
        TableCase{"send_after_end_audio", {Op::connect, Op::endAudio, Op::send}, "Audio already finalized"},
        TableCase{"send_after_close", {Op::connect, Op::close, Op::send}, "cancelled"},
        TableCase{"send_after_close_unconnected", {Op::close, Op::send}, "Session transport not connected"},
        TableCase{"end_audio_twice", {Op::connect, Op::endAudio, Op::endAudio}, "ok"},
        TableCase{"end_audio_after_close", {Op::connect, Op::close, Op::endAudio}, "ok"},
        TableCase{"sends_while_connected", {Op::connect, Op::send, Op::send, Op::endAudio}, "ok"}),
    [](const auto &row) { return std::string(row.param.name); });

class MLXSessionTransportTest : public ::testing::Test {
protected:
    // Declared before the transport, which is built on it, so it is also destroyed after it.
    FakeTranscriber transcriber;
    std::unique_ptr<MLXSessionTransport> transport = std::make_unique<MLXSessionTransport>(transcriber);

    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    void connectAndSend(const std::vector<QByteArray> &chunks, TranscriptionOptions options = {})
    {
        ASSERT_TRUE(run(transport->connect(AudioFormat::liveCapture(), std::move(options), {})));
        for (const auto &chunk : chunks)
            ASSERT_TRUE(run(transport->send(chunk)));
    }
};

TEST_F(MLXSessionTransportTest, ARunYieldsOneCompletePartOfAllTheAudioAndEnds)
{
    TranscriptionOptions options;
    options.language = "zh-CN";
    options.hotwords = {"Quillo"};
    connectAndSend({QByteArray("ab"), QByteArray("cd"), QByteArray("ef")}, options);
    ASSERT_TRUE(run(transport->endAudio()));
    ASSERT_TRUE(run(transport->endAudio()));
    ASSERT_EQ(transcriber.calls.size(), 1u); // a second end of audio starts nothing
    EXPECT_EQ(transcriber.calls[0].audio, QByteArray("abcdef"));
    EXPECT_EQ(transcriber.calls[0].format, AudioFormat::liveCapture());
    EXPECT_EQ(transcriber.calls[0].options, options);

    // Answered before anyone reads the events, so the part has to wait in the stream until readAll
    // collects it.
    transcriber.answer(0, resultWithText("done"));
    auto outcome = async::runToCompletion(readAll(transport->events()));
    ASSERT_EQ(outcome.parts.size(), 1u);
    ASSERT_TRUE(outcome.parts[0].isComplete());
    EXPECT_EQ(outcome.parts[0].completeResult()->text, "done");
    EXPECT_FALSE(outcome.error);

    // The finished stream closes the transport.
    async::drainEvents();
    // After endAudio alone, send would fail with "Audio already finalized"; the cancelled error is
    // what shows that the transport has closed.
    EXPECT_TRUE(run(transport->send("x")).error().isCancelled());
}

// Each chunk goes to the recogniser's work ahead as it arrives, and the
// transcription is handed that work; a recogniser with none gets none.
TEST_F(MLXSessionTransportTest, ChunksFeedTheWorkAheadAndTheTranscriptionGetsIt)
{
    transcriber.ahead = std::make_shared<FakeTranscriber::RecordingAhead>();
    TranscriptionOptions options;
    options.language = "en-US";
    connectAndSend({QByteArray("ab"), QByteArray("cd")}, options);
    // The work ahead is begun once for the whole run, not once for each chunk, and with the
    // options given to connect.
    ASSERT_EQ(transcriber.aheadOptions.size(), 1u);
    EXPECT_EQ(transcriber.aheadOptions[0], options);
    EXPECT_EQ(transcriber.ahead->fed, (std::vector<QByteArray>{"ab", "cd"}));
    ASSERT_TRUE(run(transport->endAudio()));
    ASSERT_EQ(transcriber.givenAhead.size(), 1u);
    EXPECT_EQ(transcriber.givenAhead[0], transcriber.ahead);
    // The transcription still gets the complete audio, even though the work ahead has already seen
    // every chunk.
    EXPECT_EQ(transcriber.calls.at(0).audio, QByteArray("abcd"));

    // This fake leaves ahead null. The transport still makes the call that takes work ahead and
    // passes null, so a recogniser must accept that.
    FakeTranscriber plain;
    MLXSessionTransport other(plain);
    ASSERT_TRUE(run(other.connect(AudioFormat::liveCapture(), {}, {})));
    ASSERT_TRUE(run(other.send("ab")));
    ASSERT_TRUE(run(other.endAudio()));
    ASSERT_EQ(plain.givenAhead.size(), 1u);
    EXPECT_EQ(plain.givenAhead[0], nullptr);
}

TEST_F(MLXSessionTransportTest, EndOfAudioWithNothingSentTranscribesTheEmptyBuffer)
{
    // Connects without sending a chunk. endAudio still starts a transcription, with an empty
    // buffer, and leaves it to the recogniser what to make of it.
    connectAndSend({});
    ASSERT_TRUE(run(transport->endAudio()));
    ASSERT_EQ(transcriber.calls.size(), 1u);
    EXPECT_TRUE(transcriber.calls[0].audio.isEmpty());
}

TEST_F(MLXSessionTransportTest, AFailedRunEndsTheStreamWithTheErrorAndNoPart)
{
    connectAndSend({QByteArray("ab")});
    ASSERT_TRUE(run(transport->endAudio()));
    // The failure travels through the reply channel like any other answer, and its kind and detail
    // must reach the reader of the stream unchanged.
    transcriber.answer(0, fail(InferenceError::providerUnavailable("Built-in model is not ready at /m. Missing: merges.txt.")));
    auto outcome = async::runToCompletion(readAll(transport->events()));
    EXPECT_TRUE(outcome.parts.empty());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_EQ(outcome.error->detail(), "Built-in model is not ready at /m. Missing: merges.txt.");
}

TEST_F(MLXSessionTransportTest, ACancelledRunEndsTheStreamNormallyWithoutAPart)
{
    connectAndSend({QByteArray("ab")});
    ASSERT_TRUE(run(transport->endAudio()));
    // Cancellation is the one failure not passed on: the stream just ends, with neither a part nor
    // an error, unlike the run above.
    transcriber.answer(0, fail(InferenceError::cancelled()));
    auto outcome = async::runToCompletion(readAll(transport->events()));
    EXPECT_TRUE(outcome.parts.empty());
    EXPECT_FALSE(outcome.error);
}

TEST_F(MLXSessionTransportTest, CloseWhileTranscribingCancelsItAndDropsALateResult)
{
    connectAndSend({QByteArray("ab")});
    ASSERT_TRUE(run(transport->endAudio()));
    async::runToCompletion(transport->close());
    // Checked before the late answer is sent, so it is close that cancelled the token and not the
    // end of the run.
    EXPECT_TRUE(transcriber.calls[0].cancel.isCancelled());
    // The recogniser finishes anyway; nothing reaches the stream.
    transcriber.answer(0, resultWithText("late"));
    async::drainEvents();
    // The events can still be read after close; the stream is simply finished and empty.
    auto outcome = async::runToCompletion(readAll(transport->events()));
    EXPECT_TRUE(outcome.parts.empty());
    EXPECT_FALSE(outcome.error);
    async::runToCompletion(transport->close()); // closing again is harmless
}

TEST_F(MLXSessionTransportTest, AbandoningTheEventsClosesTheTransportAndCancelsTheRun)
{
    connectAndSend({QByteArray("ab")});
    ASSERT_TRUE(run(transport->endAudio()));
    // Only the reading side is dropped here; the test never calls close itself. The transport has
    // to notice this and close on its own, which may need the event loop, hence the drain below.
    transport->events().cancel();
    async::drainEvents();
    EXPECT_TRUE(transcriber.calls[0].cancel.isCancelled());
    EXPECT_TRUE(run(transport->send("x")).error().isCancelled());
}

TEST_F(MLXSessionTransportTest, DestroyingTheTransportMidRunIsSafe)
{
    connectAndSend({QByteArray("ab")});
    ASSERT_TRUE(run(transport->endAudio()));
    // A copy of the token still shows its state once the transport is gone.
    auto token = transcriber.calls[0].cancel;
    transport.reset();
    // Holds as soon as the transport is destroyed, before any events are processed.
    EXPECT_TRUE(token.isCancelled());
    // An answer with no transport left to take it. Draining afterwards runs whatever is still
    // queued while the transcriber exists.
    transcriber.answer(0, resultWithText("late"));
    async::drainEvents();
}

} // namespace
