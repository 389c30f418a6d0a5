/*
 * Gives recorder tests a complete AudioRecorder whose inputs they control and whose side effects
 * they can count. The constructor gathers the backend, clock, muter factory and folder callback
 * into one environment and moves it into the recorder. A test then loads samples with useTone or
 * useSilence, starts through startFile or startStreaming, and advances the clock to move the
 * capture on. Results come back through the shared muter log, the collected events, the files in
 * the folder and, for streams, drain.
 */
#pragma once
// A recorder on the replaying fake microphone, a manual clock, a muter that
// records what it is asked, and a temporary recordings folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SpeechFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"

namespace quillo::audio::testing {

struct MuterLog {
    int made = 0;
    int mutes = 0;
    int restores = 0;
    // While this is set, mute fails with its text and leaves mutes uncounted. It is read at each
    // call, so a test can set it after the muter was made.
    std::optional<std::string> failMute;
};

class RecordingMuter final : public SystemAudioMuting {
public:
    // The log is shared with the fixture, so its counts stay readable after the recorder has
    // destroyed the muter.
    explicit RecordingMuter(std::shared_ptr<MuterLog> log) : m_log(std::move(log)) {}
    Result<void, std::string> mute() override
    {
        if (m_log->failMute)
            return fail(*m_log->failMute);
        ++m_log->mutes;
        return {};
    }
    void restore() override { ++m_log->restores; }

private:
    std::shared_ptr<MuterLog> m_log;
};

inline AudioRecordingOptions plainOptions(double minDuration = 0)
{
    return AudioRecordingOptions(false, EnergyVADConfig{-42.0F, 0.12, 0.18, 0.12}, minDuration, false, false);
}

// Differs from plainOptions only in the first argument, so the same energy settings can be tried
// both ways.
inline AudioRecordingOptions gatedOptions(double minDuration = 0)
{
    return AudioRecordingOptions(true, EnergyVADConfig{-42.0F, 0.12, 0.18, 0.12}, minDuration, false, false);
}

class RecorderTest : public ::testing::Test {
protected:
    RecorderTest()
        : backend(std::make_shared<fakes::FakeAudioCaptureBackend>(clock)),
          muterLog(std::make_shared<MuterLog>())
    {
        auto log = muterLog;
        AudioRecorder::Environment env;
        env.backend = backend;
        env.makeSystemAudioMuter = [log] {
            ++log->made;
            return std::make_unique<RecordingMuter>(log);
        };
        env.clock = &clock;
        // The subfolder is created only when the recorder calls the lambda, and a failure to
        // create it goes back as that call's error.
        const auto dir = folder.path() / "QuilloRecordings";
        env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> {
            if (auto made = files::ensurePrivateFolder(dir); !made)
                return fail(made.error());
            return dir;
        };
        recorder = std::make_unique<AudioRecorder>(std::move(env));
        recorder->setEventObserver([this](const AudioRecordingEvent &event) { events.push_back(event); });
    }

    ~RecorderTest() override
    {
        // The observer writes to events, which is declared after recorder and would be destroyed
        // before it. Resetting here ends the recorder while the other members are still alive; the
        // drain then runs what is left in the queue.
        recorder.reset();
        async::drainEvents();
    }

    // A second of a 440 Hz tone at half scale: loud enough for the gate.
    void useTone(double rate = 48'000, int channels = 1, double seconds = 1.0)
    {
        const auto frames = static_cast<std::size_t>(rate * seconds);
        // Samples are interleaved, with the same value on each channel: for two channels, frame 3
        // fills samples 6 and 7.
        std::vector<float> samples(frames * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    0.5F * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / rate));
        backend->setRecording(PcmFormat{rate, channels, PcmSampleFormat::float32, true}, std::move(samples));
    }

    void useSilence(double rate = 48'000, double seconds = 1.0)
    {
        backend->setRecording(PcmFormat{rate, 1, PcmSampleFormat::float32, true},
                              std::vector<float>(static_cast<std::size_t>(rate * seconds), 0.0F));
    }

    Result<void, AudioRecordingError> startFile(AudioRecordingOptions options)
    {
        return async::runToCompletion(recorder->start(options));
    }

    Result<PcmChunkStream, AudioRecordingError> startStreaming(AudioRecordingOptions options)
    {
        return async::runToCompletion(recorder->startStreamingPCM16(options));
    }

    // Moves the fake microphone on by `frames` at `rate`.
    void advanceFrames(std::size_t frames, double rate = 48'000)
    {
        // 480 frames at 48 kHz move the clock by 10 ms, so the rate has to match the loaded
        // recording's.
        clock.advance(std::chrono::duration_cast<async::Duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate)));
    }

    std::vector<std::filesystem::path> recordings() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception. The order of entries is unspecified.
        for (const auto &entry : std::filesystem::directory_iterator(folder.path() / "QuilloRecordings", ec))
            files.push_back(entry.path());
        return files;
    }

    // Declared before backend because members are initialised in declaration order and the backend
    // is built from the clock.
    async::ManualClock clock;
    quillo::testing::TempFolder folder;
    std::shared_ptr<fakes::FakeAudioCaptureBackend> backend;
    std::shared_ptr<MuterLog> muterLog;
    std::unique_ptr<AudioRecorder> recorder;
    std::vector<AudioRecordingEvent> events;
};

// Reads a stream to its end on the event loop.
inline QCoro::Task<std::vector<QByteArray>> drain(PcmChunkStream stream)
{
    // The stream is a by-value parameter, so the coroutine keeps it alive across its suspensions.
    std::vector<QByteArray> chunks;
    while (auto item = co_await stream.next())
        chunks.push_back(*item);
    co_return chunks;
}

} // namespace quillo::audio::testing
