// The hand-off from the capture thread to the stream, and the per-buffer
// conversion to 16 kHz mono PCM16.
#include <gtest/gtest.h>

#include <thread>

#include "SpeechFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioStreamingCore.h"
#include "quillo/audio/Pcm16StreamConverter.h"

using namespace quillo;
using namespace quillo::audio;

namespace {

// Reads until the stream ends and adds one to the counter at that point. The stream is taken by
// value so that it lives in the coroutine's frame; the counter is only pointed to and must outlive
// the coroutine.
QCoro::Task<std::vector<QByteArray>> readAll(PcmChunkStream stream, int *ends)
{
    std::vector<QByteArray> chunks;
    for (;;) {
        auto item = co_await stream.next();
        if (!item) {
            ++*ends;
            break;
        }
        chunks.push_back(*item);
    }
    co_return chunks;
}

TEST(AudioStreamingCoreTest, ChunksArriveInOrderThenOneEnd)
{
    // The buffer of 128 holds all 100 chunks, so none can be pushed out even if the reader does
    // not run until the capture thread is done.
    auto [sender, stream] = async::makeChannel<QByteArray, async::Error>(async::Buffering::newest(128));
    AudioStreamingCore core(sender, 16'000);
    int ends = 0;
    auto reading = readAll(std::move(stream), &ends);
    std::thread capture([&] {
        for (int i = 0; i < 100; ++i)
            core.enqueue(QByteArray(2, static_cast<char>(i)), 1);
    });
    // Joining first guarantees that all 100 chunks are queued before the end is sent; a chunk
    // arriving after finish() would be dropped.
    capture.join();
    core.finish();
    // Finishing twice is allowed and must neither disturb the queued chunks nor add another end.
    core.finish();
    core.enqueue(QByteArray(2, 'x'), 1); // after the end: dropped, not counted
    const auto chunks = async::runToCompletion(std::move(reading));
    ASSERT_EQ(chunks.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(chunks[static_cast<std::size_t>(i)].at(0), static_cast<char>(i));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(core.framesWritten(), 100);
}

TEST(AudioStreamingCoreTest, RefusedChunksAreNotCountedAndALaggingReaderKeepsTheNewest)
{
    auto [sender, stream] = async::makeChannel<QByteArray, async::Error>(
        async::Buffering::newest(AudioStreamingCore::kBufferedChunks));
    AudioStreamingCore core(sender, 16'000);
    // Nobody reads yet, so the 200 chunks overrun the 128 places and the oldest 72, numbered 0 to
    // 71, are pushed out. That is why the first chunk read below is number 72.
    for (int i = 0; i < 200; ++i)
        core.enqueue(QByteArray::number(i), 10);
    // This closes the intake without ending the stream, which still needs finish() below.
    core.stopAccepting();
    core.enqueue(QByteArray("late"), 10);
    // Accepted frames stay counted even when their chunk is later pushed out: 200 chunks of 10
    // frames make 2000. The late chunk adds nothing.
    EXPECT_EQ(core.framesWritten(), 2000);
    core.finish();
    int ends = 0;
    // Reading starts only after the end was sent, so what is still buffered must be delivered
    // before the end is seen.
    const auto chunks = async::runToCompletion(readAll(std::move(stream), &ends));
    ASSERT_EQ(chunks.size(), 128u);
    EXPECT_EQ(chunks.front(), QByteArray::number(72));
    EXPECT_EQ(chunks.back(), QByteArray::number(199));
}

// One input rate and buffer length, with the bound on the output of one conversion and the size of
// the reused output buffer afterwards. For 1024 frames at 44.1 kHz the bound is ceil(371.52) + 64
// = 436.
struct CapacityCase {
    const char *name;
    double rate;
    std::uint32_t frames;
    std::uint64_t capacity;
    std::uint32_t outputBuffer; // after converting one buffer
};

class ConverterCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(ConverterCapacityTest, OutputBufferIsReusedOrGrownToTheCapacity)
{
    const auto &c = GetParam();
    EXPECT_EQ(Pcm16StreamConverter::outputCapacityFor(16'000, c.rate, c.frames), c.capacity);
    const PcmFormat format{c.rate, 1, PcmSampleFormat::float32, true};
    auto converter = Pcm16StreamConverter::make(format, 16'000);
    ASSERT_TRUE(converter);
    // The converter starts with room for 2048 frames, whatever the input rate.
    EXPECT_EQ((*converter)->outputCapacity(), 2048u);
    std::vector<float> samples(c.frames, 0.1F);
    auto out = (*converter)->convert(PcmBufferView::interleaved(format, samples.data(), c.frames));
    ASSERT_TRUE(out);
    // Bounds of 406 and 436 fit the initial 2048, so the buffer stays as it is. 4096 frames at 8
    // kHz need 8192 + 64 = 8256, so it grows to exactly that.
    EXPECT_EQ((*converter)->outputCapacity(), c.outputBuffer);
    EXPECT_LE(out->size(), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Rates, ConverterCapacityTest,
                         ::testing::Values(CapacityCase{"khz48_1024", 48'000, 1024, 406, 2048},
                                           CapacityCase{"khz44_1_1024", 44'100, 1024, 436, 2048},
                                           CapacityCase{"khz8_4096", 8'000, 4096, 8256, 8256}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Pcm16StreamConverterTest, StereoIsAveragedAndTheRateIsConverted)
{
    // 0.5 s of a 1 kHz tone on the left and its inverse on the right averages to silence.
    const PcmFormat stereo{48'000, 2, PcmSampleFormat::float32, false};
    auto converter = Pcm16StreamConverter::make(stereo, 16'000);
    ASSERT_TRUE(converter);
    std::vector<float> left(1024);
    std::vector<float> right(1024);
    std::vector<float> same(1024);
    std::size_t total = 0;
    std::int16_t loudest = 0;
    for (int block = 0; block < 24; ++block) {
        for (int i = 0; i < 1024; ++i) {
            // The phase runs on from block to block; restarting it in each block would put clicks
            // into the tone.
            const float v = 0.5F * static_cast<float>(std::sin(2 * 3.14159265 * 1000 * (block * 1024 + i) / 48'000.0));
            left[static_cast<std::size_t>(i)] = v;
            right[static_cast<std::size_t>(i)] = -v;
        }
        // Planar input needs one pointer per channel, in channel order.
        const void *planes[2] = {left.data(), right.data()};
        auto out = (*converter)->convert(PcmBufferView::planar(stereo, planes, 1024));
        ASSERT_TRUE(out);
        total += out->size();
        for (auto s : *out)
            loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(s)));
    }
    // 24 blocks of 1024 frames give 8192 frames at 16 kHz. This test never drains the converter,
    // so about 441 of them stay in the resampler and some 7751 come out.
    EXPECT_NEAR(static_cast<double>(total), 24 * 1024 / 3.0 - 441, 60); // less the resampler's delay
    EXPECT_LE(loudest, 2);

    // A buffer of another format is refused rather than misread.
    const PcmFormat mono{48'000, 1, PcmSampleFormat::float32, true};
    EXPECT_FALSE((*converter)->convert(PcmBufferView::interleaved(mono, same.data(), 1024)));
}

TEST(Pcm16StreamConverterTest, IntegerInputIsScaled)
{
    const PcmFormat format{16'000, 1, PcmSampleFormat::int16, true};
    auto converter = Pcm16StreamConverter::make(format, 16'000);
    ASSERT_TRUE(converter);
    // 8192 is a quarter of full scale for int16. It has to come back as about 8192, which shows
    // that the scaling on the way in and on the way out cancel.
    std::vector<std::int16_t> samples(16'000, 8'192);
    std::vector<std::int16_t> out;
    for (int i = 0; i < 4; ++i) {
        auto chunk = (*converter)->convert(PcmBufferView::interleaved(format, samples.data() + i * 4000, 4000));
        ASSERT_TRUE(chunk);
        out.insert(out.end(), chunk->begin(), chunk->end());
    }
    // Makes the index below valid and leaves enough output to look well past the start of the
    // signal, where the level may not have settled yet.
    ASSERT_GT(out.size(), 8000u);
    EXPECT_NEAR(out[out.size() - 100], 8'192, 2);
}

} // namespace
