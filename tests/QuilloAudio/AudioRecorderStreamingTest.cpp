// Streaming capture on the replaying microphone: chunk sizes and content,
// the end of the speech drained from the resampler at stop, generations of
// overlapping starts, stop and cancel.
#include <QtEndian>

#include <cmath>

#include "RecorderFixture.h"
#include "quillo/audio/PCM16AudioConverter.h"

using namespace quillo;
using namespace quillo::audio;
using namespace quillo::audio::testing;

namespace {

// Decodes the little-endian chunks into one run of samples. Each chunk is decoded on its own and
// an odd last byte is dropped: 5 bytes give 2 samples, and a sample split over two chunks would be
// lost rather than joined.
std::vector<std::int16_t> samplesOf(const std::vector<QByteArray> &chunks)
{
    std::vector<std::int16_t> samples;
    for (const auto &chunk : chunks)
        for (qsizetype i = 0; i + 1 < chunk.size(); i += 2)
            samples.push_back(qFromLittleEndian<std::int16_t>(chunk.constData() + i));
    return samples;
}

TEST_F(RecorderTest, StreamedSpeechComesIn341FrameChunksMatchingTheFileConversion)
{
    std::string why;
    auto speech = speech48k(&why);
    if (!speech)
        GTEST_SKIP() << why;
    ASSERT_TRUE(backend->loadRecording(*speech));
    const auto source = readSoundFile(*speech);
    ASSERT_TRUE(source);

    auto stream = startStreaming(plainOptions(0.25));
    ASSERT_TRUE(stream) << describe(stream.error());
    EXPECT_TRUE(recorder->isStreaming());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<CaptureStarted>(events[0]).mode, AudioCaptureMode::streaming);
    // The reader takes over the stream before any audio is fed, and its result is collected only
    // after the stop, because the stop is what ends the stream.
    auto reading = drain(std::move(*stream));
    advanceFrames(source->frames());
    ASSERT_TRUE(recorder->stopStreaming());
    const auto chunks = async::runToCompletion(std::move(reading));

    ASSERT_GT(chunks.size(), 100u);
    // Frames over all chunks. The check after the loop allows 2 frames of error, far less than the
    // 448 or so frames (28 ms at 16 kHz) that an undrained resampler would keep back.
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto frames = static_cast<std::size_t>(chunks[i].size() / 2);
        EXPECT_EQ(chunks[i].size() % 2, 0);
        EXPECT_GT(frames, 0u) << "empty conversions send no chunk";
        // The final chunk is what the stop drained from the resampler.
        if (i + 1 < chunks.size()) {
            EXPECT_LE(frames, 406u) << "one 1024-frame buffer gives at most ceil(341.33) + 64 frames";
        }
        total += frames;
    }
    // A third of the input: the stop drains what the resampler still held.
    EXPECT_NEAR(static_cast<double>(total), source->frames() / 3.0, 2);

    // Chunked conversion equals converting the file in one go, to the last sample.
    auto whole = PCM16AudioConverter::convertFileToPCM16Mono(*speech, 16'000, 4096);
    ASSERT_TRUE(whole);
    // Comparing decoded samples makes the chunk boundaries irrelevant while still requiring the
    // same count and the same values.
    const auto streamed = samplesOf(chunks);
    std::vector<std::int16_t> converted(static_cast<std::size_t>(whole->size() / 2));
    // The count here is in samples, not bytes, and the destination must already have that size,
    // hence the halved byte count above.
    qFromLittleEndian<std::int16_t>(whole->constData(), static_cast<qsizetype>(converted.size()), converted.data());
    EXPECT_EQ(streamed, converted);
}

// One input format for the tail test. The name becomes the suffix of the test's name, so it must
// be unique and use only letters, digits and underscores.
struct TailCase {
    const char *name;
    int rate;
    int channels;
};

// Uses WithParamInterface rather than TestWithParam because RecorderTest already brings in
// testing::Test, and a second copy of that base would be ambiguous.
class StreamingTailTest : public RecorderTest, public ::testing::WithParamInterface<TailCase> {};

// The resampler holds back its filter's delay (about 28 ms); a stop that does not
// drain it loses the end of the last word.
TEST_P(StreamingTailTest, StopDeliversTheLast60MsOfTheInput)
{
    const auto &c = GetParam();
    std::string why;
    auto wav = toneAtTheEnd(c.rate, c.channels, &why);
    if (!wav)
        GTEST_SKIP() << why;
    ASSERT_TRUE(backend->loadRecording(*wav));
    const auto source = readSoundFile(*wav);
    ASSERT_TRUE(source);

    auto stream = startStreaming(plainOptions(0.25));
    ASSERT_TRUE(stream) << describe(stream.error());
    auto reading = drain(std::move(*stream));
    // Frames are counted at the input's own rate, so the rate goes along with them.
    advanceFrames(source->frames(), c.rate);
    ASSERT_TRUE(recorder->stopStreaming());
    const auto chunks = async::runToCompletion(std::move(reading));
    ASSERT_FALSE(chunks.empty());

    const auto samples = samplesOf(chunks);
    // The length follows from frames, not from single samples, so stereo does not double it: 44100
    // stereo frames should give 16000 samples, and 8000 mono frames also 16000.
    EXPECT_NEAR(static_cast<double>(samples.size()), source->frames() * 16'000.0 / c.rate, 2);
    // 60 ms at 16 kHz is 960 frames; the tolerance of 8 frames is half a millisecond.
    EXPECT_NEAR(static_cast<double>(toneFramesAtTheEnd(samples)), 960, 8) << "all 60 ms of the tone";
    // The last 60 ms of the stream are the tone, whole: the final chunk, which
    // the stop drained from the resampler, carries its end.
    const std::vector<std::int16_t> end(samples.end() - std::min<std::ptrdiff_t>(960, std::ssize(samples)),
                                        samples.end());
    // The window above is clamped to the samples there are, so a short stream cannot put its start
    // before begin(). The sum is a double because one full-scale square is already about 1.07e9
    // and a few of them would overflow an int. If the last 10 ms were silent, the RMS would fall
    // to about 0.323 and miss the tolerance.
    double sum = 0;
    for (const auto s : end)
        sum += static_cast<double>(s) * s;
    // A half-scale sine has an RMS of 0.354 of full scale.
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(end.size())) / 32768.0, 0.354, 0.02);
}

// The rates cover an exact 3:1 reduction, a fractional ratio with two channels to mix, no rate
// change at all, and a doubling of the rate.
INSTANTIATE_TEST_SUITE_P(Rates, StreamingTailTest,
                         ::testing::Values(TailCase{"mono_48000", 48'000, 1}, TailCase{"stereo_44100", 44'100, 2},
                                           TailCase{"mono_16000", 16'000, 1}, TailCase{"mono_8000", 8'000, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecorderTest, StopStreamingTooShortStillEndsTheStream)
{
    // 1600 frames at 16 kHz are 0.1 s, below the minimum of 0.25 s asked for in the options.
    backend->setRecording(PcmFormat{16'000, 1, PcmSampleFormat::float32, true}, std::vector<float>(1600, 0.25F));
    auto stream = startStreaming(plainOptions(0.25));
    ASSERT_TRUE(stream);
    auto reading = drain(std::move(*stream));
    advanceFrames(1600, 16'000);
    auto stopped = recorder->stopStreaming();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), AudioRecordingError::Kind::tooShort);
    // Any duration above 800 frames and up to the 1600 fed is accepted, so the check does not
    // depend on an exact frame count.
    EXPECT_LE(stopped.error().actualSeconds(), 0.1);
    EXPECT_GT(stopped.error().actualSeconds(), 0.05);
    EXPECT_DOUBLE_EQ(stopped.error().minSeconds(), 0.25);
    // The chunks do not matter here. The reader can complete only if the failed stop has ended the
    // stream as well.
    async::runToCompletion(std::move(reading)); // ends
    EXPECT_FALSE(recorder->isStreaming());
    EXPECT_EQ(backend->runningEngines(), 0);
}

TEST_F(RecorderTest, OverlappingStreamingStartsKeepOnlyTheLatest)
{
    useTone();
    // Holding the starts in the backend makes the overlap certain: neither can finish before the
    // other has been issued.
    backend->holdStarts();
    auto first = recorder->startStreamingPCM16(plainOptions());
    auto second = recorder->startStreamingPCM16(plainOptions());
    ASSERT_TRUE(spinUntil([&] { return backend->heldStarts() == 2; }));
    backend->releaseStarts();
    auto a = async::runToCompletion(std::move(first));
    auto b = async::runToCompletion(std::move(second));
    // The earlier call is the one that loses, although it was made first; the later start takes
    // over the recorder.
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), AudioRecordingError::Kind::alreadyRecording);
    ASSERT_TRUE(b);
    EXPECT_EQ(backend->enginesMade(), 2);
    EXPECT_EQ(backend->runningEngines(), 1) << "the superseded engine is torn down";
    // Two starts leave a single event, so the superseded one is not announced to listeners.
    EXPECT_EQ(events.size(), 1u);
    auto reading = drain(std::move(*b));
    advanceFrames(4096);
    ASSERT_TRUE(recorder->stopStreaming());
    EXPECT_FALSE(async::runToCompletion(std::move(reading)).empty());
}

TEST_F(RecorderTest, CancelStreamingDuringPendingStartOnlyReleasesTheMute)
{
    useTone();
    backend->holdStarts();
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto pending = recorder->startStreamingPCM16(options);
    ASSERT_TRUE(spinUntil([&] { return backend->heldStarts() == 1; }));
    // The mute is already in force while the engine start is still held, which is why the cancel
    // below has something to restore.
    EXPECT_EQ(muterLog->mutes, 1);
    recorder->cancelStreaming();
    EXPECT_EQ(muterLog->restores, 1);
    backend->releaseStarts();
    auto stream = async::runToCompletion(std::move(pending));
    ASSERT_TRUE(stream) << "the start still completes and its caller owns the capture";
    EXPECT_TRUE(recorder->isStreaming());
    // With the start completed, the same call now finds a running capture and stops its engine.
    recorder->cancelStreaming();
    EXPECT_EQ(backend->runningEngines(), 0);
}

TEST_F(RecorderTest, FileOperationsDuringStreamingOnlyDisarmTheSharedMute)
{
    useTone();
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto stream = startStreaming(options);
    ASSERT_TRUE(stream);
    // stop() looks for a file capture and finds none, yet it restores the system audio before
    // returning its error.
    auto stopped = recorder->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), AudioRecordingError::Kind::notRecording);
    EXPECT_EQ(muterLog->restores, 1);
    // cancel() likewise leaves the stream and its engine alone; ending them takes
    // cancelStreaming().
    recorder->cancel();
    EXPECT_TRUE(recorder->isStreaming());
    EXPECT_EQ(backend->runningEngines(), 1);
    recorder->cancelStreaming();
}

TEST_F(RecorderTest, StreamingStartFailures)
{
    useTone();
    backend->failNextStart("busy");
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto stream = startStreaming(options);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), AudioRecordingError::engineStartFailed("busy"));
    // The mute was taken for a start that then failed, so the failure path has to give it back or
    // the system would stay silent.
    EXPECT_EQ(muterLog->restores, 1);

    // A rate of 0 Hz makes the creation of the converter fail. That failure is reported as an
    // engine start error, with the converter's own message after the usual prefix.
    backend->setRecording(PcmFormat{0, 1, PcmSampleFormat::float32, true}, {});
    stream = startStreaming(plainOptions());
    ASSERT_FALSE(stream);
    EXPECT_EQ(describe(stream.error()), "Failed to start audio engine: Failed to create audio converter (0 Hz, 1 ch, "
                                        "float32, interleaved -> 16000 Hz, 1 ch, int16, planar)");
    EXPECT_EQ(backend->runningEngines(), 0);

    // Neither failed start leaves a capture behind, so the stop reports notRecording rather than a
    // recording that is too short.
    auto stopped = recorder->stopStreaming();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), AudioRecordingError::Kind::notRecording);
}

} // namespace
