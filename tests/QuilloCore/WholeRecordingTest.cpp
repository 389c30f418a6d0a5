/*
 * Checks the path from audio chunks to a finished transcription: readWholeAudio collects the
 * chunks, and recogniseWholeRecording passes the joined audio to a recognition callback and turns
 * its result into a transcription stream. The first tests cover the collecting step with its empty
 * and cancelled endings. The last two read the resulting stream to its end, once for a successful
 * callback and once for a failing one.
 */
#include "quillo/core/WholeRecording.h"

#include <gtest/gtest.h>

#include <optional>

#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::core;

namespace {

// The stream is moved into shared ownership, the form readWholeAudio accepts, so the caller's
// variable must not be read afterwards.
std::shared_ptr<AudioChunkStream> shared(AudioChunkStream stream)
{
    return std::make_shared<AudioChunkStream>(std::move(stream));
}

TEST(WholeRecordingTest, ChunksSentWhileReadingAreJoinedInOrder)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    // The default token is not tied to any source here, so this read can end just through the
    // sender.
    auto reading = readWholeAudio(shared(std::move(stream)), {});
    // The reader waits on the open stream; what arrives later is appended.
    async::drainEvents();
    sender.send("");
    sender.send("cd");
    sender.finish();
    const auto result = async::runToCompletion(std::move(reading));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QByteArray("abcd"));
}

// Finishing without a chunk is a success with zero bytes, so callers cannot rely on an error to
// detect an empty recording.
TEST(WholeRecordingTest, AnEmptyRecordingIsAnEmptyBuffer)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.finish();
    const auto result = async::runToCompletion(readWholeAudio(shared(std::move(stream)), {}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isEmpty());
}

TEST(WholeRecordingTest, CancellingWhileWaitingFailsAsCancelledAndLetsTheSenderGo)
{
    auto [sender, stream] = makeAudioChunkStream();
    std::optional<async::Termination> termination;
    // Must be registered before the cancellation, since it records how the stream ended for the
    // sender. The optional tells "not called" apart from a reported termination.
    sender.onTermination([&](async::Termination how) { termination = how; });
    sender.send("ab");
    async::CancellationSource cancel;
    auto reading = readWholeAudio(shared(std::move(stream)), cancel.token());
    async::drainEvents();
    cancel.cancel();
    const auto result = async::runToCompletion(std::move(reading));
    // Stops the test if the read succeeded, because error() below is meaningful just for a failed
    // result.
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(termination, async::Termination::Cancelled);
}

TEST(WholeRecordingTest, AnAlreadyCancelledTokenReadsNothing)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    // The sender has finished normally, so the cancelled result can come from the token alone.
    sender.finish();
    async::CancellationSource cancel;
    cancel.cancel();
    const auto result = async::runToCompletion(readWholeAudio(shared(std::move(stream)), cancel.token()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
}

} // namespace

namespace {

// What the stream of a whole-recording recogniser ends with, read to its end.
struct StreamOutcome {
    std::vector<std::string> completeTexts;
    std::optional<InferenceError> error;
};

// Keeps the text of complete parts and passes over other values, for which completeResult() gives
// a null pointer. An error is stored and ends the loop just as the plain end does.
QCoro::Task<StreamOutcome> readToEnd(TranscriptionPartStream parts)
{
    StreamOutcome outcome;
    while (true) {
        auto item = co_await parts.next();
        if (item.hasValue()) {
            if (auto *result = item->completeResult())
                outcome.completeTexts.push_back(result->text);
            continue;
        }
        if (item.isError())
            outcome.error = item.error();
        co_return outcome;
    }
}

TEST(WholeRecordingTest, TheRecognitionGetsTheJoinedAudioAndItsResultIsTheOneCompletePart)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    sender.send("cd");
    sender.finish();
    // Captured by reference in the callback, so it has to outlive the run of the stream below.
    QByteArray heard;
    auto parts = recogniseWholeRecording(std::move(stream), [&heard](QByteArray data, async::CancellationToken)
                                             -> QCoro::Task<Result<TranscriptionResult, InferenceError>> {
        heard = data;
        TranscriptionResult result;
        result.text = "heard " + data.toStdString();
        co_return result;
    });
    const auto outcome = async::runToCompletion(readToEnd(std::move(parts)));
    EXPECT_EQ(heard, QByteArray("abcd"));
    // Comparing the whole vector also proves the count: a second complete part would fail the
    // test. The text "heard abcd" shows that the callback received both chunks in one call.
    EXPECT_EQ(outcome.completeTexts, std::vector<std::string>{"heard abcd"});
    EXPECT_FALSE(outcome.error.has_value());
}

// The callback's error must reach the reader with its message intact, and no complete part may
// come before it. Comparing the descriptions covers the message "bad audio" as well as the kind.
TEST(WholeRecordingTest, ARecognitionFailureEndsTheStreamWithThatError)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    sender.finish();
    auto parts = recogniseWholeRecording(std::move(stream), [](QByteArray, async::CancellationToken)
                                             -> QCoro::Task<Result<TranscriptionResult, InferenceError>> {
        co_return fail(InferenceError::transcriptionFailed("bad audio"));
    });
    const auto outcome = async::runToCompletion(readToEnd(std::move(parts)));
    EXPECT_TRUE(outcome.completeTexts.empty());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->describe(), InferenceError::transcriptionFailed("bad audio").describe());
}

} // namespace
