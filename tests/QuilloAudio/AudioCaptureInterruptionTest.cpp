// The session monitor: device and engine changes stop the running capture once,
// report it to the observer at once and to the caller at its next stop.
#include "RecorderFixture.h"

using namespace quillo;
using namespace quillo::audio;
using namespace quillo::audio::testing;

namespace {

// The interruption expected below carries this as the device the capture started on, so it has to
// equal the default input the fixture's backend reports, in name, id, rate and channel count.
const AudioInputDeviceSnapshot kStart("Fake Microphone", std::string("fake-mic-1"), 48'000, 1);
const AudioInputDeviceSnapshot kHeadset("USB Headset", std::string("usb-1"), 48'000, 1);

std::vector<CaptureInterrupted> interruptions(const std::vector<AudioRecordingEvent> &events)
{
    // Keeps the order of the events, so the first entry is the first interruption the observer was
    // told of.
    std::vector<CaptureInterrupted> found;
    for (const auto &event : events)
        if (const auto *i = std::get_if<CaptureInterrupted>(&event))
            found.push_back(*i);
    return found;
}

struct ChangeCase {
    const char *name;
    std::optional<AudioInputDeviceSnapshot> newDefault;
    AudioCaptureInterruptionReason reason;
};

class InterruptionTest : public RecorderTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(InterruptionTest, DeviceChangeStopsTheFileRecordingOnce)
{
    const auto &c = GetParam();
    useTone();
    auto options = plainOptions();
    options.muteSystemAudio = true;
    ASSERT_TRUE(startFile(options));
    advanceFrames(2048);
    // The first change decides the reported reason and device. In the unplugged row the headset
    // that follows must not replace the missing device in the report.
    backend->changeDefaultInput(c.newDefault);
    backend->changeDefaultInput(kHeadset); // a second report is ignored
    async::drainEvents();

    const auto found = interruptions(events);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (CaptureInterrupted{c.reason, kStart, c.newDefault}));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recordings().empty()) << "the interrupted file is removed";
    EXPECT_EQ(muterLog->restores, 1);
    EXPECT_EQ(backend->runningEngines(), 0);
    EXPECT_EQ(backend->activeObservations(), 0);
    // Asked twice because the interruption is not used up by the first stop(): both calls have to
    // give the same error, until a new start clears it.
    for (int i = 0; i < 2; ++i) {
        auto stopped = recorder->stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), AudioRecordingError::captureInterrupted(c.reason));
    }
    // A new start forgets the interruption.
    backend->setDefaultInput(kStart);
    ASSERT_TRUE(startFile(plainOptions()));
    advanceFrames(1024);
    EXPECT_TRUE(recorder->stop());
}

// The middle row keeps name and id and changes just the rate, from 48 000 to 44 100, so a
// comparison by id alone would miss it. The last row has no new device at all and therefore
// expects a different reason.
INSTANTIATE_TEST_SUITE_P(
    Changes, InterruptionTest,
    ::testing::Values(
        ChangeCase{"other_device", kHeadset, AudioCaptureInterruptionReason::defaultInputDeviceChanged},
        ChangeCase{"same_device_new_rate",
                   AudioInputDeviceSnapshot("Fake Microphone", std::string("fake-mic-1"), 44'100, 1),
                   AudioCaptureInterruptionReason::defaultInputDeviceChanged},
        ChangeCase{"unplugged", std::nullopt, AudioCaptureInterruptionReason::defaultInputDeviceUnavailable}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(RecorderTest, UnchangedDefaultDeviceIsNoInterruption)
{
    useTone();
    ASSERT_TRUE(startFile(plainOptions()));
    // The backend reports a change, but the snapshot equals the one taken at the start, so the
    // capture has to go on.
    backend->changeDefaultInput(kStart);
    async::drainEvents();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(interruptions(events).empty());
    recorder->cancel();
}

TEST_F(RecorderTest, EngineChangeThenDeviceChangeGivesOneInterruption)
{
    useTone();
    auto stream = startStreaming(plainOptions());
    ASSERT_TRUE(stream);
    auto reading = drain(std::move(*stream));
    advanceFrames(2048);
    // Both reports are made before the events are drained. The engine change comes first, so its
    // reason is the one kept and the device change after it adds no second event.
    backend->triggerConfigurationChange();
    backend->changeDefaultInput(kHeadset);
    async::drainEvents();
    const auto found = interruptions(events);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].reason, AudioCaptureInterruptionReason::engineConfigurationChanged);
    // The default is already the headset when the queued report is handled. Finding kStart here
    // means the snapshot was taken when the engine change was reported, not when the main thread
    // got to it.
    EXPECT_EQ(found[0].newDefaultSnapshot, kStart) << "the default device at the moment of the report";
    const auto chunks = async::runToCompletion(std::move(reading));
    EXPECT_FALSE(chunks.empty()) << "audio before the interruption was delivered, then the stream ended";
    EXPECT_FALSE(recorder->isStreaming());

    // The interruption belongs to the streaming capture. The file side has nothing to tell and
    // answers notRecording, while stopStreaming() returns the interruption.
    auto fileStop = recorder->stop();
    ASSERT_FALSE(fileStop);
    EXPECT_EQ(fileStop.error().kind(), AudioRecordingError::Kind::notRecording);
    auto streamStop = recorder->stopStreaming();
    ASSERT_FALSE(streamStop);
    EXPECT_EQ(describe(streamStop.error()), "Audio engine configuration changed during capture.");
}

TEST_F(RecorderTest, ReportsAfterTheCaptureEndedAreIgnored)
{
    useTone();
    ASSERT_TRUE(startFile(plainOptions()));
    advanceFrames(1024);
    // The report is queued for the main thread, then the capture stops first.
    backend->triggerConfigurationChange();
    ASSERT_TRUE(recorder->stop());
    // The queued report is handled now, after its capture has gone. It must neither reach the
    // observer nor leave an error behind for the next stop(), which is why that stop has to say
    // notRecording.
    async::drainEvents();
    EXPECT_TRUE(interruptions(events).empty());
    auto again = recorder->stop();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AudioRecordingError::Kind::notRecording);
}

TEST_F(RecorderTest, WithoutADeviceListenerTheCaptureIsWatchedForEngineChanges)
{
    useTone();
    // Failing to observe the devices does not fail the start. The headset change then passes
    // unnoticed, and the engine's own report is what ends the capture.
    backend->setObservationFails(true);
    ASSERT_TRUE(startFile(plainOptions()));
    backend->changeDefaultInput(kHeadset);
    async::drainEvents();
    EXPECT_TRUE(recorder->isRecording());
    backend->triggerConfigurationChange();
    async::drainEvents();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(interruptions(events).size(), 1u);
}

TEST_F(RecorderTest, NoDefaultInputAtStartIsDescribedFromTheEngine)
{
    useTone(44'100, 2);
    backend->setDefaultInput(std::nullopt);
    ASSERT_TRUE(startFile(plainOptions()));
    ASSERT_EQ(events.size(), 1u);
    // Without a default snapshot the name falls back to a fixed text and the id stays empty, while
    // rate and channels come from the running engine, here the 44 100 Hz stereo tone.
    EXPECT_EQ(std::get<CaptureStarted>(events[0]).snapshot,
              AudioInputDeviceSnapshot("Unknown Default Input", std::nullopt, 44'100, 2));
    recorder->cancel();
}

} // namespace
