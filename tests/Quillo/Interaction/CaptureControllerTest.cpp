// The capture controller on the real recorder over the replaying fake
// microphone: pre-roll hand-over, a stale pre-roll replaced by a fresh
// stream, leases that refuse a stop of another generation, cancel of a file
// recording, and the adoption race.
#include <gtest/gtest.h>

#include <cmath>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/interaction/CaptureController.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::interaction;

namespace {

// Reports success and changes nothing, so a recording in these tests never mutes the machine's
// real sound output.
class SilentMuter final : public audio::SystemAudioMuting {
public:
    Result<void, std::string> mute() override { return {}; }
    void restore() override {}
};

audio::AudioRecordingOptions options()
{
    return audio::AudioRecordingOptions(false, audio::EnergyVADConfig{-42.0F, 0.12, 0.18, 0.12}, 0, false, false);
}

// Adds up the chunk sizes until next() yields no chunk, which an error does as well as a normal
// end. The stream must be stopped or cancelled first, or the wait has no end.
QCoro::Task<std::int64_t> bytesUntilEnd(audio::PcmChunkStream &stream)
{
    std::int64_t total = 0;
    while (auto chunk = co_await stream.next())
        total += chunk->size();
    co_return total;
}

class CaptureControllerTest : public ::testing::Test {
protected:
    // The backend is built from the clock, which works because the clock is declared, and so
    // constructed, before it. Moving the members around would break this.
    CaptureControllerTest() : backend(std::make_shared<audio::fakes::FakeAudioCaptureBackend>(clock))
    {
        constexpr double rate = 48'000;
        // Two seconds at 48,000 samples per second make 96,000 samples of a 440 Hz tone at half of
        // full scale.
        std::vector<float> tone(static_cast<std::size_t>(rate * 2));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5F * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / rate));
        backend->setRecording(audio::PcmFormat{rate, 1, audio::PcmSampleFormat::float32, true}, std::move(tone));
        audio::AudioRecorder::Environment env;
        env.backend = backend;
        env.makeSystemAudioMuter = [] { return std::make_unique<SilentMuter>(); };
        env.clock = &clock;
        const auto dir = folder.path() / "QuilloRecordings";
        // The folder is created on demand, and a failure goes back to the recorder as an error
        // value. The path is captured by copy, so the lambda doesn't depend on the fixture.
        env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> {
            if (auto made = files::ensurePrivateFolder(dir); !made)
                return fail(made.error());
            return dir;
        };
        recorder = std::make_unique<audio::AudioRecorder>(std::move(env));
        controller = std::make_unique<CaptureController>(*recorder);
    }
    ~CaptureControllerTest() override
    {
        // The controller goes first because it was given a reference to the recorder. Events still
        // queued are then run while the clock, the folder and the backend exist.
        controller.reset();
        recorder.reset();
        async::drainEvents();
    }

    // Builds a start request whose callbacks work on the fixture: one counts the microphone
    // requests and grants them, the other starts a file recording on the real recorder and turns a
    // failure into its description.
    CaptureStartRequest request(std::uint64_t session, std::uint64_t generation, bool streaming)
    {
        return CaptureStartRequest{
            CaptureLease{session, generation, app::InteractionMode::pushToTalk}, options(), streaming,
            [this]() -> QCoro::Task<bool> {
                ++microphoneRequests;
                co_return true;
            },
            [this]() -> QCoro::Task<app::RecordingStartOutcome> {
                auto started = co_await recorder->start(options());
                co_return started ? app::RecordingStartOutcome::started()
                                  : app::RecordingStartOutcome::failed(audio::describe(started.error()));
            }};
    }

    // A pending pre-roll of `session`, holding some audio.
    std::shared_ptr<audio::AudioPreRollStream> adoptPreRoll(std::uint64_t session)
    {
        auto input = async::runToCompletion(controller->startTentativePreRollInput(options()));
        // EXPECT is used because ASSERT returns without a value and can't stand in a function that
        // returns one.
        EXPECT_TRUE(input);
        auto stream = std::make_shared<audio::AudioPreRollStream>(std::move(*input), 14'400);
        async::runToCompletion(
            controller->adoptPendingPreRoll(stream, CaptureLease{session, 1, app::InteractionMode::pushToTalk}));
        // The fake microphone runs on this clock, so moving it on by 300 ms is what gives the
        // pre-roll its audio.
        clock.advance(std::chrono::milliseconds(300));
        return stream;
    }

    std::size_t recordings() const
    {
        std::size_t count = 0;
        // With an error code the iterator doesn't throw: if the folder doesn't exist yet, the loop
        // is skipped and the count is 0.
        std::error_code ec;
        for ([[maybe_unused]] const auto &entry :
             std::filesystem::directory_iterator(folder.path() / "QuilloRecordings", ec))
            ++count;
        return count;
    }

    async::ManualClock clock;
    quillo::testing::TempFolder folder;
    std::shared_ptr<audio::fakes::FakeAudioCaptureBackend> backend;
    std::unique_ptr<audio::AudioRecorder> recorder;
    std::unique_ptr<CaptureController> controller;
    int microphoneRequests = 0;
};

TEST_F(CaptureControllerTest, AStartOfThePreRollsSessionHandsItOver)
{
    auto preRoll = adoptPreRoll(7);
    ASSERT_TRUE(controller->pendingPreRoll());
    // The pre-roll was adopted under generation 1 and the start has generation 3, so the session
    // number alone, 7 in both, makes them match. The active lease then takes the generation of the
    // start.
    auto result = async::runToCompletion(controller->preparePushToTalkStart(request(7, 3, true)));
    auto *ready = std::get_if<capture_start::StreamingReady>(&result);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->input, app::CaptureInput::preRollHandoff);
    EXPECT_EQ(ready->preRoll, preRoll);
    // The hand-over moves the pre-roll from pending to active, so the same stream can't be handed
    // out a second time.
    EXPECT_FALSE(controller->pendingPreRoll());
    EXPECT_EQ(controller->activePreRollBridge(), preRoll);
    EXPECT_EQ(controller->activeLease(), (CaptureLease{7, 3, app::InteractionMode::pushToTalk}));
    EXPECT_EQ(microphoneRequests, 1);

    // The gate is open: the audio held since the press comes out.
    auto stopped = controller->stopCapture(CaptureStopRequest{7, 3});
    EXPECT_TRUE(std::holds_alternative<capture_stop::StreamingStopped>(stopped));
    // The capture must be stopped before this drain, since the count only returns once the stream
    // ends. At least 7,200 bytes have to come out.
    EXPECT_GE(async::runToCompletion(bytesUntilEnd(ready->audioStream)), 14'400 / 2);
    EXPECT_FALSE(controller->activeLease());
}

TEST_F(CaptureControllerTest, AnOlderSessionsPreRollIsCancelledAndAFreshStreamStarts)
{
    auto preRoll = adoptPreRoll(7);
    // Session 8 doesn't match the pre-roll of session 7, so its audio must not leak into the new
    // capture: the input is live and no pre-roll comes with it.
    auto result = async::runToCompletion(controller->preparePushToTalkStart(request(8, 4, true)));
    auto *ready = std::get_if<capture_start::StreamingReady>(&result);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->input, app::CaptureInput::live);
    EXPECT_EQ(ready->preRoll, nullptr);
    EXPECT_FALSE(controller->pendingPreRoll());
    EXPECT_TRUE(recorder->isStreaming());
    // The old pre-roll's input ended with its streaming.
    preRoll->cancel();
    // The pre-roll was given audio before, yet none may come out once it is cancelled.
    EXPECT_EQ(async::runToCompletion(bytesUntilEnd(preRoll->stream())), 0);

    // A stop of a newer generation leaves the capture running.
    EXPECT_TRUE(std::holds_alternative<capture_stop::NotRecording>(controller->stopCapture(CaptureStopRequest{8, 5})));
    EXPECT_TRUE(recorder->isStreaming());
    EXPECT_TRUE(controller->activeLease());
    // Only the exact lease, session 8 with generation 4, ends the capture; the request with
    // generation 5 above got NotRecording.
    EXPECT_TRUE(std::holds_alternative<capture_stop::StreamingStopped>(controller->stopCapture(CaptureStopRequest{8, 4})));
    EXPECT_FALSE(recorder->isStreaming());
}

TEST_F(CaptureControllerTest, CancellingAllOfAFileRecordingCancelsTheRecorder)
{
    auto result = async::runToCompletion(controller->preparePushToTalkStart(request(2, 1, false)));
    auto *file = std::get_if<capture_start::NonStreaming>(&result);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->outcome, app::RecordingStartOutcome::started());
    EXPECT_EQ(microphoneRequests, 1) << "push-to-talk asks for the microphone even for a file";
    ASSERT_TRUE(recorder->isRecording());
    // One file must exist before the cancel, or the count of 0 afterwards would prove nothing.
    ASSERT_EQ(recordings(), 1u);
    controller->cancelAllCapture();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recordings(), 0u) << "cancel() removes the file; cancelStreaming() would leave it";
    EXPECT_FALSE(controller->activeLease());
}

TEST_F(CaptureControllerTest, AFileStopReturnsTheRecordingAndAComposeFileStartAsksNoMicrophone)
{
    auto result = async::runToCompletion(controller->prepareComposeStart(request(3, 1, false)));
    ASSERT_TRUE(std::holds_alternative<capture_start::NonStreaming>(result));
    // A compose start that records to a file skips the microphone callback, unlike the
    // push-to-talk start in the test above.
    EXPECT_EQ(microphoneRequests, 0);
    clock.advance(std::chrono::milliseconds(500));
    auto stopped = controller->stopCapture(CaptureStopRequest{3, 1});
    auto *local = std::get_if<capture_stop::LocalRecording>(&stopped);
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(std::filesystem::exists(local->result.url()));
    // Nothing records any more: a second stop finds nothing.
    EXPECT_TRUE(std::holds_alternative<capture_stop::NotRecording>(controller->stopCapture(CaptureStopRequest{3, 1})));
}

// Forces a change of the pending pre-roll while an adoption is suspended. The second adoption
// waits for the first pre-roll's cancel, the pending one is discarded meanwhile, and the resumed
// adoption must notice this, cancel its own stream and keep nothing.
TEST_F(CaptureControllerTest, APreRollThatLosesTheAdoptionRaceIsCancelledAndNotKept)
{
    std::vector<std::shared_ptr<audio::AudioPreRollStream>> cancelled;
    async::OneShotEvent release;
    // Replaces the fixture's controller with one whose cancel step is under the test's control;
    // this must happen before the first pre-roll is adopted.
    controller = std::make_unique<CaptureController>(
        *recorder, [&](std::shared_ptr<audio::AudioPreRollStream> stream) -> QCoro::Task<> {
            cancelled.push_back(stream);
            // Only the first cancel waits for the event. Later ones finish at once, so the cancel
            // of the second pre-roll can't block the test.
            if (cancelled.size() == 1)
                co_await release.wait();
        });
    auto first = adoptPreRoll(1);
    auto [sender2, input2] = async::makeChannel<QByteArray, async::Error>();
    auto [sender3, input3] = async::makeChannel<QByteArray, async::Error>();
    auto second = std::make_shared<audio::AudioPreRollStream>(std::move(input2), 100);
    auto third = std::make_shared<audio::AudioPreRollStream>(std::move(input3), 100);
    auto lease = CaptureLease{2, 1, app::InteractionMode::pushToTalk};
    // A QCoro task starts running when it is called, so the adoption has already reached the wait
    // when the next line runs.
    auto adoptingSecond = controller->adoptPendingPreRoll(second, lease); // waits on the first's cancel
    controller->discardPendingPreRoll();                                   // the pre-roll changes meanwhile
    release.set();
    async::runToCompletion(std::move(adoptingSecond));
    // The first pre-roll appears once although both the adoption and the discard dealt with it,
    // and the second follows because it lost the race.
    EXPECT_EQ(cancelled, (std::vector<std::shared_ptr<audio::AudioPreRollStream>>{first, second}));
    EXPECT_FALSE(controller->pendingPreRoll());
    // With nothing pending and no change in between, the same lease is adopted normally, so the
    // lost race leaves the controller usable.
    async::runToCompletion(controller->adoptPendingPreRoll(third, lease));
    ASSERT_TRUE(controller->pendingPreRoll());
    EXPECT_EQ(controller->pendingPreRoll()->stream, third);
    sender2.finish();
    sender3.finish();
}

} // namespace
