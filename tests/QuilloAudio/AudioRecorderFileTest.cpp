// File recordings on the replaying microphone: what reaches the WAV file, the
// durations that are too short, and what start, stop and cancel leave behind.
#include <sys/stat.h>

#include <cmath>

#include "RecorderFixture.h"
#include "quillo/audio/EnergyVAD.h"
#include "quillo/audio/WavFileWriter.h"

using namespace quillo;
using namespace quillo::audio;
using namespace quillo::audio::testing;

namespace {

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(RecorderTest, GatedSpeechFileHoldsExactlyWhatTheGateLetThrough)
{
    std::string why;
    auto speech = speech48k(&why);
    if (!speech)
        GTEST_SKIP() << why;
    ASSERT_TRUE(backend->loadRecording(*speech));
    auto source = readSoundFile(*speech);
    ASSERT_TRUE(source);
    // The gate computed below is built for this rate, so a file at another rate would make the
    // comparison meaningless.
    ASSERT_EQ(source->sampleRate, 48'000);

    int tapped = 0;
    // Set before the start, because a capture takes the observer it finds then.
    recorder->setTapObserver([&](const PcmBufferView &) { ++tapped; });
    ASSERT_TRUE(startFile(gatedOptions(0.25)));
    EXPECT_TRUE(recorder->isRecording());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<CaptureStarted>(events[0]).mode, AudioCaptureMode::file);
    EXPECT_EQ(std::get<CaptureStarted>(events[0]).snapshot.name, "Fake Microphone");
    // The extra 2048 frames carry the replay past the end, so that a last, partial buffer is
    // delivered too. The tap count further down expects no buffers beyond the recording.
    advanceFrames(source->frames() + 2048);
    auto result = recorder->stop();
    ASSERT_TRUE(result) << describe(result.error());

    // The same gate over the same 1024-frame buffers, computed here.
    EnergyVAD::State gate(EnergyVADConfig{-42.0F, 0.12, 0.18, 0.12}, 48'000);
    std::vector<float> expected;
    int buffers = 0;
    for (std::size_t at = 0; at < source->frames(); at += 1024, ++buffers) {
        // The last buffer may be shorter: 2500 frames would give 1024, 1024 and 452.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(1024, source->frames() - at));
        auto view = PcmBufferView::interleaved(PcmFormat{48'000, 1, PcmSampleFormat::float32, true},
                                               source->samples.data() + at, frames);
        // One buffer can yield several pieces or none, and the gate carries its state from buffer
        // to buffer, so they must go through the same gate in order.
        for (const auto &piece : gate.process(view))
            expected.insert(expected.end(), piece.floatChannelData(0), piece.floatChannelData(0) + piece.frameLength());
    }
    // The observer sees the buffers before the gate, including those that never reach the file.
    EXPECT_EQ(tapped, buffers);
    ASSERT_GT(expected.size(), 0u);
    ASSERT_LT(expected.size(), source->frames()) << "the padding around the speech should be trimmed";

    EXPECT_EQ(result->framesWritten(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(result->sampleRate(), 48'000);
    EXPECT_EQ(result->channels(), 1);
    // The duration counts the frames written, not the time the microphone was open.
    EXPECT_DOUBLE_EQ(result->durationSeconds(), static_cast<double>(expected.size()) / 48'000);
    auto written = readSoundFile(result->url());
    ASSERT_TRUE(written) << "the WAV header must be complete when stop() returns";
    EXPECT_EQ(written->format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Exact equality is possible because the file stores 32-bit floats, so the samples are not
    // rounded on the way.
    EXPECT_EQ(written->samples, expected);
    EXPECT_EQ(modeOf(result->url()), 0600u);
    EXPECT_EQ(modeOf(result->url().parent_path()), 0700u);
    EXPECT_EQ(backend->runningEngines(), 0);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(backend->lastTapBufferFrames(), 1024u);
}

TEST_F(RecorderTest, FileNamesCarryMillisecondsAndNeverCollide)
{
    // The time is written in UTC with hyphens in place of colons, and the milliseconds are padded
    // to three digits, so 1 becomes 001 and names sort by time.
    EXPECT_EQ(recordingFileName(async::WallTime(std::chrono::milliseconds(1'741'064'767'089))),
              "recording-2025-03-04T05-06-07.089Z.wav");
    EXPECT_EQ(recordingFileName(async::WallTime(std::chrono::milliseconds(1'741'064'767'001))),
              "recording-2025-03-04T05-06-07.001Z.wav");

    useTone();
    // Two recordings at the same instant: the second takes a suffix rather than
    // failing or overwriting the first.
    ASSERT_TRUE(startFile(plainOptions()));
    auto first = recorder->stop();
    ASSERT_TRUE(first);
    ASSERT_TRUE(startFile(plainOptions()));
    auto second = recorder->stop();
    ASSERT_TRUE(second);
    EXPECT_NE(first->url(), second->url());
    // The manual clock has not moved, so both recordings ask for this name; the first one gets it
    // unchanged.
    EXPECT_EQ(first->url().filename().string(), recordingFileName(clock.wallNow()));
    EXPECT_EQ(recordings().size(), 2u);
}

struct ShortCase {
    const char *name;
    bool gated;
    bool silent;
    std::size_t frames;
    double minimum;
    bool tooShort;
    // The minimum the error should state. It is compared just in the rows that are too short.
    double reportedMinimum;
};

class RecorderShortTest : public RecorderTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(RecorderShortTest, StopJudgesTheWrittenDuration)
{
    const auto &c = GetParam();
    if (c.silent)
        useSilence();
    else
        useTone();
    ASSERT_TRUE(startFile(c.gated ? gatedOptions(c.minimum) : plainOptions(c.minimum)));
    advanceFrames(c.frames);
    auto result = recorder->stop();
    if (c.tooShort) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AudioRecordingError::Kind::tooShort);
        EXPECT_DOUBLE_EQ(result.error().minSeconds(), c.reportedMinimum);
        // The error gives the written duration. Gated silence writes nothing and so counts as 0.0,
        // however many frames were captured.
        EXPECT_DOUBLE_EQ(result.error().actualSeconds(), c.silent && c.gated ? 0.0 : c.frames / 48'000.0);
        EXPECT_TRUE(recordings().empty()) << "a too-short file is removed";
    } else {
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(recordings().size(), 1u);
    }
}

// Ten buffers are 10 240 / 48 000 = 0.213 s, under the quarter second; twelve are 0.256 s and
// pass. A minimum of -1 accepts an empty file. In the last row a full second is captured, yet the
// gate lets none of it through.
INSTANTIATE_TEST_SUITE_P(
    Durations, RecorderShortTest,
    ::testing::Values(ShortCase{"ten_buffers_under_a_quarter_second", false, false, 10 * 1024, 0.25, true, 0.25},
                      ShortCase{"twelve_buffers_reach_it", false, false, 12 * 1024, 0.25, false, 0.25},
                      ShortCase{"negative_minimum_accepts_nothing_written", false, false, 0, -1, false, 0},
                      ShortCase{"silence_through_the_gate_writes_nothing", true, true, 48'000, 0.25, true, 0.25}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecorderTest, StereoInputGivesStereoFloatFileAtItsRate)
{
    useTone(44'100, 2, 0.5);
    ASSERT_TRUE(startFile(plainOptions()));
    advanceFrames(4096, 44'100);
    auto result = recorder->stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->channels(), 2);
    EXPECT_EQ(result->sampleRate(), 44'100);
    // A frame holds one sample for each channel, so 4096 stereo frames are 8192 samples but still
    // count as 4096.
    EXPECT_EQ(result->framesWritten(), 4096);
    auto written = readSoundFile(result->url());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->channels, 2);
    EXPECT_EQ(written->sampleRate, 44'100);
    EXPECT_EQ(written->frames(), 4096u);
}

TEST_F(RecorderTest, StopAndCancelWithoutRecording)
{
    auto stopped = recorder->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), AudioRecordingError::Kind::notRecording);
    recorder->cancel(); // never fails
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, CancelRemovesTheFileAndReleasesTheMute)
{
    useTone();
    auto options = plainOptions();
    options.muteSystemAudio = true;
    ASSERT_TRUE(startFile(options));
    EXPECT_EQ(muterLog->mutes, 1);
    advanceFrames(4096);
    // The file exists while the capture runs, so finding none after the cancel means it was
    // removed, not that it was never made.
    ASSERT_EQ(recordings().size(), 1u);
    recorder->cancel();
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(muterLog->restores, 1);
    EXPECT_EQ(backend->runningEngines(), 0);
    EXPECT_EQ(recorder->activeCaptureSessionID(), std::nullopt);
}

TEST_F(RecorderTest, SecondStartWhileRecordingFailsAndLeavesTheFirstRunning)
{
    useTone();
    ASSERT_TRUE(startFile(plainOptions()));
    const auto id = recorder->activeCaptureSessionID();
    auto again = startFile(plainOptions());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AudioRecordingError::Kind::alreadyRecording);
    // File and streaming captures exclude each other: a running file recording also refuses a
    // stream.
    auto streaming = startStreaming(plainOptions());
    ASSERT_FALSE(streaming);
    EXPECT_EQ(streaming.error().kind(), AudioRecordingError::Kind::alreadyRecording);
    // The same id and a single running engine show that the refused starts did not disturb the
    // first capture.
    EXPECT_EQ(recorder->activeCaptureSessionID(), id);
    EXPECT_EQ(backend->runningEngines(), 1);
    advanceFrames(2048);
    EXPECT_TRUE(recorder->stop());
}

TEST_F(RecorderTest, PermissionDeniedMakesNoEngineNoMuteNoFile)
{
    backend->setMicrophoneAccess(MicrophoneAccess::denied);
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto started = startFile(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AudioRecordingError::Kind::microphonePermissionDenied);
    // A refused permission must stop the start before it has touched anything that would need
    // undoing.
    EXPECT_EQ(backend->enginesMade(), 0);
    EXPECT_EQ(muterLog->made, 0);
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(recorder->microphonePermission().status(), MicrophonePermission::Status::denied);
    backend->setMicrophoneAccess(MicrophoneAccess::granted);
    // The last answer serves while the server is asked again on a worker.
    QDeadlineTimer deadline(60'000);
    // Asking for the status is what sets off a new probe, and processing events lets its answer
    // arrive, so the loop has to do both.
    while (recorder->microphonePermission().status() != MicrophonePermission::Status::authorized &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(recorder->microphonePermission().status(), MicrophonePermission::Status::authorized)
        << "a denied probe is not remembered forever";
}

TEST_F(RecorderTest, EngineStartFailureRemovesTheFileAndReleasesTheMute)
{
    useTone();
    // Fails when the engine starts, by which time the sound is muted, so the start has to undo the
    // mute and leave no file behind.
    backend->failNextStart("device busy");
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto started = startFile(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), AudioRecordingError::engineStartFailed("device busy"));
    EXPECT_EQ(describe(started.error()), "Failed to start audio engine: device busy");
    EXPECT_TRUE(recordings().empty());
    EXPECT_EQ(muterLog->restores, 1);
    EXPECT_FALSE(recorder->isRecording());

    // This time no engine can be made at all; the caller gets the same kind of error. That it is
    // not alreadyRecording shows the earlier failure left no capture behind.
    backend->failNextMakeEngine("No audio input device is available.");
    started = startFile(plainOptions());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), AudioRecordingError::engineStartFailed("No audio input device is available."));
}

TEST_F(RecorderTest, UnusableFolderFailsTheStart)
{
    useTone();
    // The fixture's folder may exist already, and a plain file cannot take the place of a folder.
    std::filesystem::remove_all(folder.path() / "QuilloRecordings");
    // A plain file where the folder should be.
    ASSERT_TRUE(files::writeFileAtomically(folder.path() / "QuilloRecordings", "x"));
    auto started = startFile(plainOptions());
    ASSERT_FALSE(started);
    // Failing to prepare the file is reported as a failed engine start, so callers cannot tell the
    // two apart by kind.
    EXPECT_EQ(started.error().kind(), AudioRecordingError::Kind::engineStartFailed);
    EXPECT_EQ(backend->runningEngines(), 0);
}

TEST_F(RecorderTest, DeferredMuteArmsOnceAndStopRestores)
{
    useTone();
    auto options = plainOptions();
    options.muteSystemAudio = true;
    options.deferSystemAudioMute = true;
    ASSERT_TRUE(startFile(options));
    // A deferred mute leaves the sound on at the start, although the options ask for muting.
    EXPECT_EQ(muterLog->mutes, 0);
    ASSERT_TRUE(async::runToCompletion(recorder->armSystemAudioMuteIfNeeded()));
    // The second call finds the mute armed and succeeds without muting again, which keeps one
    // restore enough.
    ASSERT_TRUE(async::runToCompletion(recorder->armSystemAudioMuteIfNeeded()));
    EXPECT_EQ(muterLog->mutes, 1);
    advanceFrames(2048);
    ASSERT_TRUE(recorder->stop());
    EXPECT_EQ(muterLog->restores, 1);
}

TEST_F(RecorderTest, MuteFailureFailsTheStartBeforeAnyEngine)
{
    useTone();
    muterLog->failMute = "pactl failed (1) during set-sink-mute.";
    auto options = plainOptions();
    options.muteSystemAudio = true;
    auto started = startFile(options);
    ASSERT_FALSE(started);
    EXPECT_EQ(describe(started.error()), "Failed to mute system audio: pactl failed (1) during set-sink-mute.");
    // Muting comes before the engine is made, so a failed mute leaves no engine to stop, and a
    // muter that failed is not restored.
    EXPECT_EQ(backend->enginesMade(), 0);
    EXPECT_EQ(muterLog->restores, 0);
}

TEST_F(RecorderTest, TapObserverIsTakenAtStart)
{
    useTone();
    int first = 0;
    int second = 0;
    recorder->setTapObserver([&](const PcmBufferView &) { ++first; });
    ASSERT_TRUE(startFile(plainOptions()));
    // Replacing the observer during a capture does not affect that capture: its three buffers all
    // go to the first one.
    recorder->setTapObserver([&](const PcmBufferView &) { ++second; });
    advanceFrames(3 * 1024);
    ASSERT_TRUE(recorder->stop());
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 0);
}

// A stop or cancel while the engine is still coming up: the start gives its
// engine up, so nothing keeps the microphone open.
TEST_F(RecorderTest, CancelOrStopDuringPendingStartLeavesNoCapture)
{
    useTone();
    for (const bool useCancel : {true, false}) {
        backend->holdStarts();
        auto options = plainOptions();
        options.muteSystemAudio = true;
        auto pending = recorder->start(options);
        // Waits until the start is really held inside the backend. Acting earlier would test a
        // start that had not yet reached its engine.
        ASSERT_TRUE(spinUntil([&] { return backend->heldStarts() == 1; }));
        if (useCancel) {
            recorder->cancel();
        } else {
            auto stopped = recorder->stop();
            // Nothing is installed yet, so stop() has no recording to return, but it must still
            // make the pending start give up.
            ASSERT_FALSE(stopped);
            EXPECT_EQ(stopped.error().kind(), AudioRecordingError::Kind::notRecording);
        }
        backend->releaseStarts();
        auto outcome = async::runToCompletion(std::move(pending));
        ASSERT_FALSE(outcome);
        // The abandoned start reports the same kind as one refused by a running capture, though
        // nothing is recording now.
        EXPECT_EQ(outcome.error().kind(), AudioRecordingError::Kind::alreadyRecording);
        EXPECT_EQ(backend->runningEngines(), 0);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_TRUE(recordings().empty());
        // The log runs on through both rounds of the loop, so the two counts are compared with
        // each other rather than with a fixed number.
        EXPECT_EQ(muterLog->mutes, muterLog->restores) << "the mute is not left on";
    }
}

TEST_F(RecorderTest, OverlappingFileStartsKeepOnlyTheLatest)
{
    useTone();
    backend->holdStarts();
    auto first = recorder->start(plainOptions());
    ASSERT_TRUE(spinUntil([&] { return backend->heldStarts() == 1; }));
    // Unlike a start during an installed capture, a start during a pending one is not refused. It
    // replaces the earlier one, which fails once it is released.
    auto second = recorder->start(plainOptions());
    ASSERT_TRUE(spinUntil([&] { return backend->heldStarts() == 2; }));
    backend->releaseStarts();
    auto a = async::runToCompletion(std::move(first));
    auto b = async::runToCompletion(std::move(second));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), AudioRecordingError::Kind::alreadyRecording);
    ASSERT_TRUE(b);
    // Both starts got as far as making an engine; the earlier one has to stop its engine and
    // remove its file, leaving one of each.
    EXPECT_EQ(backend->enginesMade(), 2);
    EXPECT_EQ(backend->runningEngines(), 1);
    EXPECT_EQ(recordings().size(), 1u);
    advanceFrames(1024);
    EXPECT_TRUE(recorder->stop());
}

TEST_F(RecorderTest, SessionIdentifiersCountEveryInstalledCapture)
{
    useTone();
    ASSERT_TRUE(startFile(plainOptions()));
    // Ids begin at 1 and come from one count shared by file and streaming captures. Cancelling
    // clears the active id without giving the number back, so the next capture is 2.
    EXPECT_EQ(recorder->activeCaptureSessionID(), 1u);
    recorder->cancel();
    EXPECT_EQ(recorder->activeCaptureSessionID(), std::nullopt);
    auto stream = startStreaming(plainOptions());
    ASSERT_TRUE(stream);
    EXPECT_EQ(recorder->activeCaptureSessionID(), 2u);
    recorder->cancelStreaming();
}

} // namespace
