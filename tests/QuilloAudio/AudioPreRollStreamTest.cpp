/*
 * Checks a stream that holds back recent audio until a gate opens, then delivers the kept chunks
 * followed by the live ones. The fixture feeds numbered chunks into an input channel, and a pump
 * run by the event loop moves them into the stream under test. Chunks pumped before openGate() are
 * kept up to the byte cap; later ones pass straight through. Draining events after each send fixes
 * which side of the gate a chunk falls on. The cases compare the delivered numbers and how the
 * input channel was terminated.
 */
#include "quillo/audio/AudioPreRollStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "quillo/async/MainThread.h"

using namespace quillo::audio;
using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

QByteArray chunk(int id, qsizetype size = 1000)
{
    // The number fills the first sizeof(int) bytes, so a chunk must be at least that long.
    QByteArray bytes(size, '\0');
    std::memcpy(bytes.data(), &id, sizeof id);
    return bytes;
}

int idOf(const QByteArray &bytes)
{
    int id = 0;
    std::memcpy(&id, bytes.constData(), sizeof id);
    return id;
}

std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

struct Output {
    std::vector<int> ids;
    std::optional<Error> error;
};

QCoro::Task<Output> readAll(PcmChunkStream &stream)
{
    Output out;
    for (;;) {
        auto item = co_await stream.next();
        if (item.hasValue()) {
            out.ids.push_back(idOf(*item));
            continue;
        }
        // An item without a value ends the stream, either with an error or plainly. The ids read
        // before a failure are kept beside the error.
        if (item.isError())
            out.error = item.error();
        co_return out;
    }
}

// An input stream and the pre-roll stream over it.
struct Fixture {
    explicit Fixture(std::int64_t cap)
    {
        auto [sender, receiver] = makeChannel<QByteArray, Error>();
        input = sender;
        // Registered before the receiver is handed over, so no termination is missed. The callback
        // holds `this`, so a fixture must stay where it was built.
        input.onTermination([this](Termination how) { inputTermination = how; });
        stream = std::make_unique<AudioPreRollStream>(std::move(receiver), cap);
    }

    // Sends chunks [from, to) and lets the pump take them.
    void send(int from, int to, qsizetype size = 1000)
    {
        for (int i = from; i < to; ++i)
            input.send(chunk(i, size));
        // Without this the chunks would still wait in the channel, and a gate opened next would
        // treat them as live audio.
        drainEvents();
    }

    Output finishAndRead()
    {
        // The input must end first, or the reading loop would wait forever for another chunk.
        input.finish();
        return runToCompletion(readAll(stream->stream()));
    }

    PcmChunkSender input = makeChannel<QByteArray, Error>().first;
    std::optional<Termination> inputTermination;
    // Declared last and so destroyed first: if that ends the input, the callback can still write
    // to `inputTermination`.
    std::unique_ptr<AudioPreRollStream> stream;
};

TEST(AudioPreRollStreamTest, ByteCapFollowsTheHoldThreshold)
{
    // The values follow 8000 bytes plus 32 for each millisecond, held between 0 and 64 000. For
    // 333 ms that is 8000 + 10 656 = 18 656; 1750 ms reaches the upper limit exactly, and -1 s
    // would be negative and gives 0.
    EXPECT_EQ(AudioPreRollStream::byteCap(200ms), 14400);
    EXPECT_EQ(AudioPreRollStream::byteCap(0ms), 8000);
    EXPECT_EQ(AudioPreRollStream::byteCap(333ms), 18656);
    EXPECT_EQ(AudioPreRollStream::byteCap(1750ms), 64000);
    EXPECT_EQ(AudioPreRollStream::byteCap(5s), 64000);
    EXPECT_EQ(AudioPreRollStream::byteCap(-1s), 0);
    for (auto ms : {0, 1, 17, 200, 333, 999})
        EXPECT_EQ(AudioPreRollStream::byteCap(std::chrono::milliseconds(ms)) % 2, 0) << "a sample is two bytes";
}

TEST(AudioPreRollStreamTest, OpenGateDeliversNewestKeptAudioThenLiveChunks)
{
    Fixture f(14400);
    f.send(0, 20);
    f.stream->openGate();
    f.send(20, 23);
    const auto out = f.finishAndRead();
    // The cap keeps 14 chunks, 6 to 19, and the live chunks 20 to 22 follow without a gap or a
    // repeat.
    auto expected = range(6, 23);
    EXPECT_EQ(out.ids, expected);
    EXPECT_FALSE(out.error);
}

TEST(AudioPreRollStreamTest, OpeningTwiceDeliversTheKeptAudioOnce)
{
    Fixture f(14400);
    f.send(0, 3);
    f.stream->openGate();
    f.stream->openGate();
    f.send(3, 4);
    f.stream->openGate();
    EXPECT_EQ(f.finishAndRead().ids, range(0, 4));
}

TEST(AudioPreRollStreamTest, ZeroCapStartsWithTheNextLiveChunk)
{
    Fixture f(0);
    f.send(0, 5);
    f.stream->openGate();
    f.send(5, 7);
    EXPECT_EQ(f.finishAndRead().ids, range(5, 7));
}

TEST(AudioPreRollStreamTest, OversizedChunkLeavesNothingKept)
{
    Fixture f(14400);
    f.send(0, 2);
    // A chunk above the cap also pushes out 0 and 1, so the output begins with live chunk 3.
    f.send(2, 3, 20000);
    f.stream->openGate();
    f.send(3, 4);
    EXPECT_EQ(f.finishAndRead().ids, std::vector<int>{3});
}

TEST(AudioPreRollStreamTest, CancelBeforeTheGateEndsWithoutAudioAndStopsReading)
{
    Fixture f(14400);
    f.send(0, 5);
    f.stream->cancel();
    // Opening after a cancel must not release the five kept chunks.
    f.stream->openGate();
    f.send(5, 8);
    const auto out = runToCompletion(readAll(f.stream->stream()));
    EXPECT_TRUE(out.ids.empty());
    EXPECT_FALSE(out.error);
    EXPECT_EQ(f.inputTermination, Termination::Cancelled);
}

TEST(AudioPreRollStreamTest, CancelAfterTheGateEndsAfterWhatWasDelivered)
{
    Fixture f(14400);
    f.send(0, 3);
    f.stream->openGate();
    f.send(3, 5);
    f.stream->cancel();
    f.send(5, 8);
    // Chunks 0 to 4 were delivered before the cancel and stay readable; 5 to 7 came too late.
    EXPECT_EQ(runToCompletion(readAll(f.stream->stream())).ids, range(0, 5));
    EXPECT_EQ(f.inputTermination, Termination::Cancelled);
}

TEST(AudioPreRollStreamTest, InputEndingWhileClosedDropsTheKeptAudio)
{
    Fixture f(14400);
    f.send(0, 5);
    f.input.finish();
    drainEvents();
    // The stream ended together with its input, so the gate has nothing left to release.
    f.stream->openGate();
    EXPECT_TRUE(runToCompletion(readAll(f.stream->stream())).ids.empty());
}

TEST(AudioPreRollStreamTest, InputEndingAfterTheGateEndsAfterTheLastChunk)
{
    Fixture f(14400);
    f.stream->openGate();
    f.send(0, 4);
    EXPECT_EQ(f.finishAndRead().ids, range(0, 4));
    EXPECT_EQ(f.inputTermination, Termination::Finished);
}

TEST(AudioPreRollStreamTest, InputFailureIsPassedOnAfterTheAudio)
{
    Fixture f(14400);
    f.send(0, 2);
    f.stream->openGate();
    f.input.finish(Error{"quillo.audio", 2, ErrorKind::Unavailable, "Audio input changed during capture."});
    const auto out = runToCompletion(readAll(f.stream->stream()));
    EXPECT_EQ(out.ids, range(0, 2));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->description, "Audio input changed during capture.");
}

TEST(AudioPreRollStreamTest, DestroyingTheStreamStopsReadingTheInput)
{
    Fixture f(14400);
    f.send(0, 2);
    f.stream.reset();
    drainEvents();
    EXPECT_EQ(f.inputTermination, Termination::Cancelled);
}

TEST(AudioPreRollStreamTest, GateOpenedFromAnotherThreadKeepsKeptAudioBeforeLiveAudio)
{
    Fixture f(14400);
    // At most 144 chunks of 100 bytes fit under the cap, and how many were pumped when the gate
    // opens depends on timing. The first number delivered therefore varies, and the short sleeps
    // let the two threads interleave.
    std::thread producer([&] {
        for (int i = 0; i < 400; ++i) {
            f.input.send(chunk(i, 100));
            if (i == 200)
                f.stream->openGate();
            if (i % 16 == 0)
                std::this_thread::sleep_for(100us);
        }
        f.input.finish();
    });
    const auto out = runToCompletion(readAll(f.stream->stream()));
    // Joined before the assertions, since a failed ASSERT returns at once and would destroy a
    // thread that is still joinable.
    producer.join();
    ASSERT_FALSE(out.ids.empty());
    EXPECT_EQ(out.ids.back(), 399);
    // Whatever was kept when the gate opened, the output is one unbroken run.
    EXPECT_EQ(out.ids, range(out.ids.front(), 400));
}

} // namespace
