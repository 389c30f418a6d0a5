/*
 * Checks that readWholeAudio joins the chunks of an audio stream into one buffer, finishing when
 * the sender finishes or failing when the token is cancelled. The tests create a sender and stream
 * pair, hand the stream over in a shared pointer and run the reading task to its result.
 */
#include "quillo/core/WholeAudio.h"

#include <gtest/gtest.h>

#include <optional>

#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::core;

namespace {

std::shared_ptr<AudioChunkStream> shared(AudioChunkStream stream)
{
    return std::make_shared<AudioChunkStream>(std::move(stream));
}

TEST(WholeAudioTest, ChunksSentWhileReadingAreJoinedInOrder)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    auto reading = readWholeAudio(shared(std::move(stream)), {});
    // The reader waits on the open stream; what arrives later is appended.
    async::drainEvents();
    // An empty chunk adds nothing and must not be taken for the end, which comes with finish():
    // "ab", "" and "cd" give "abcd".
    sender.send("");
    sender.send("cd");
    sender.finish();
    const auto result = async::runToCompletion(std::move(reading));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QByteArray("abcd"));
}

TEST(WholeAudioTest, AnEmptyRecordingIsAnEmptyBuffer)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.finish();
    const auto result = async::runToCompletion(readWholeAudio(shared(std::move(stream)), {}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isEmpty());
}

TEST(WholeAudioTest, CancellingWhileWaitingFailsAsCancelledAndLetsTheSenderGo)
{
    auto [sender, stream] = makeAudioChunkStream();
    std::optional<async::Termination> termination;
    sender.onTermination([&](async::Termination how) { termination = how; });
    sender.send("ab");
    async::CancellationSource cancel;
    auto reading = readWholeAudio(shared(std::move(stream)), cancel.token());
    // Lets the reader get as far as waiting, so the cancellation hits a read in progress. The "ab"
    // already sent is not returned as a partial result.
    async::drainEvents();
    cancel.cancel();
    const auto result = async::runToCompletion(std::move(reading));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(termination, async::Termination::Cancelled);
}

// Cancellation takes priority even though the stream is complete and could be read without
// waiting.
TEST(WholeAudioTest, AnAlreadyCancelledTokenReadsNothing)
{
    auto [sender, stream] = makeAudioChunkStream();
    sender.send("ab");
    sender.finish();
    async::CancellationSource cancel;
    cancel.cancel();
    const auto result = async::runToCompletion(readWholeAudio(shared(std::move(stream)), cancel.token()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
}

} // namespace
