// The hand-over from the recorder's live stream, which can fail, to a
// recogniser's audio, which only ends.
#include "quillo/core/CaptureAudioChunks.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/core/Logger.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::core;

namespace {

struct Read {
    std::vector<QByteArray> chunks;
    bool ended = false;
};

QCoro::Task<Read> readAll(AudioChunkStream audio)
{
    Read read;
    for (;;) {
        auto item = co_await audio.next();
        if (!item)
            break;
        read.chunks.push_back(std::move(*item));
    }
    read.ended = true;
    co_return read;
}

class CaptureAudioChunksTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    Logger logger{temp / "Logs", clock.wallNow(), 3, clock};
    std::pair<audio::PcmChunkSender, audio::PcmChunkStream> capture = async::makeChannel<QByteArray, async::Error>();
    std::optional<async::Termination> captureEnded;

    void SetUp() override
    {
        capture.first.onTermination([this](async::Termination how) { captureEnded = how; });
    }
};

TEST_F(CaptureAudioChunksTest, ChunksPassUnchangedAndTheCapturesEndEndsTheAudio)
{
    auto reading = readAll(captureAudioChunks(std::move(capture.second), &logger));
    capture.first.send(QByteArray("\x01\x00\x02\x00", 4));
    capture.first.send(QByteArray("\xff\x7f", 2));
    capture.first.finish();
    const auto read = async::runToCompletion(std::move(reading));
    EXPECT_EQ(read.chunks, (std::vector<QByteArray>{QByteArray("\x01\x00\x02\x00", 4), QByteArray("\xff\x7f", 2)}));
    EXPECT_TRUE(read.ended);
    EXPECT_EQ(captureEnded, async::Termination::Finished);
    EXPECT_TRUE(logger.lines().empty());
}

TEST_F(CaptureAudioChunksTest, ACaptureErrorEndsTheAudioAfterTheEarlierChunksAndIsLoggedOnce)
{
    auto reading = readAll(captureAudioChunks(std::move(capture.second), &logger));
    capture.first.send(QByteArray("\x10\x00", 2));
    capture.first.finish(async::Error{"quillo.audio", 7, async::ErrorKind::Io, "The input device went away."});
    const auto read = async::runToCompletion(std::move(reading));
    EXPECT_EQ(read.chunks, (std::vector<QByteArray>{QByteArray("\x10\x00", 2)}));
    EXPECT_TRUE(read.ended);
    ASSERT_EQ(logger.lines().size(), 1u);
    EXPECT_TRUE(logger.lines().front().ends_with(
        "] Audio capture stream failed: The input device went away. (quillo.audio, code 7)"))
        << logger.lines().front();
}

TEST_F(CaptureAudioChunksTest, ARecogniserThatStopsReadingDropsTheCapture)
{
    {
        auto audio = captureAudioChunks(std::move(capture.second), &logger);
        capture.first.send(QByteArray("\x01\x00", 2));
        async::drainEvents();
        EXPECT_FALSE(captureEnded);
    }
    async::drainEvents();
    EXPECT_EQ(captureEnded, async::Termination::Cancelled);
    EXPECT_EQ(capture.first.send(QByteArray("\x02\x00", 2)), async::SendResult::Terminated);
}

TEST_F(CaptureAudioChunksTest, WithoutALoggerAnErrorStillEndsTheAudio)
{
    auto reading = readAll(captureAudioChunks(std::move(capture.second), nullptr));
    capture.first.finish(async::Error::timeout());
    EXPECT_TRUE(async::runToCompletion(std::move(reading)).ended);
}

} // namespace
