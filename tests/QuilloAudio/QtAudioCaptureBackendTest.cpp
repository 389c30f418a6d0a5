// The Qt Multimedia backend against real audio servers: a private PulseAudio
// with a null source as the default input (and a second microphone made the
// default), the same server with no devices at
// all, and no server at all.
// Qt connects to the server once per process, so each case runs in a child
// process of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <unistd.h>

#include "SpeechFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/PCM16AudioConverter.h"
#include "quillo/audio/QtAudioCaptureBackend.h"
#include "quillo/testing/PrivatePulseAudio.h"

using namespace quillo;
using namespace quillo::audio;

namespace {

// Leaves the child at once: Qt Multimedia's audio-server thread may still be
// running, and tearing its main loop down from exit handlers can abort.
[[noreturn]] void leave(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

// Nothing is destroyed on the way out, so the recordings folder goes first.
[[noreturn]] void leave(int code, const std::filesystem::path &folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    leave(code);
}

// Streams about 300 ms from the server's default input; exits 0 when audio came.
[[noreturn]] void streamFromServer()
{
    auto backend = std::make_shared<QtAudioCaptureBackend>();
    // Qt learns the server's devices shortly after it connects.
    if (!audio::testing::spinUntil([&] { return backend->defaultInputDevice().has_value(); }))
        leave(2);
    if (backend->probeMicrophoneAccess() != MicrophoneAccess::granted)
        leave(3);
    AudioRecorder::Environment env;
    env.backend = backend;
    quillo::testing::TempFolder folder;
    const auto dir = folder.path();
    env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> { return dir; };
    AudioRecorder recorder(std::move(env));
    if (recorder.microphonePermission().status() != MicrophonePermission::Status::authorized)
        leave(4, dir);
    auto stream = async::runToCompletion(
        recorder.startStreamingPCM16(AudioRecordingOptions(false, EnergyVADConfig{-42, 0.12, 0.18, 0.12}, 0, false, false)));
    if (!stream)
        leave(5, dir);
    qint64 bytes = 0;
    auto reading = [](PcmChunkStream s, qint64 *total) -> QCoro::Task<> {
        while (auto item = co_await s.next())
            *total += item->size();
    }(std::move(*stream), &bytes);
    audio::testing::spinUntil([&] { return bytes > 3200; });
    recorder.cancelStreaming();
    async::runToCompletion(std::move(reading));
    leave(bytes > 3200 ? 0 : 6, dir);
}

// A server without any input device: the permission is granted and the start
// fails for want of a device. Exits 0 when both hold.
[[noreturn]] void startWithoutInputDevice()
{
    auto backend = std::make_shared<QtAudioCaptureBackend>();
    if (backend->defaultInputDevice())
        leave(2);
    AudioRecorder::Environment env;
    env.backend = backend;
    quillo::testing::TempFolder folder;
    const auto dir = folder.path();
    env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> { return dir; };
    AudioRecorder recorder(std::move(env));
    if (recorder.microphonePermission().status() != MicrophonePermission::Status::authorized)
        leave(3, dir);
    auto stream = async::runToCompletion(
        recorder.startStreamingPCM16(AudioRecordingOptions(false, EnergyVADConfig{-42, 0.12, 0.18, 0.12}, 0, false, false)));
    if (stream || stream.error() != AudioRecordingError::engineStartFailed("No audio input device is available."))
        leave(4, dir);
    leave(0, dir);
}

// The server's default source is a later one of the list, fed with noise,
// while the first one is silent: the backend names the default, and what it
// records is the noise. Exits 0 when both hold.
[[noreturn]] void recordFromTheServersDefaultSource()
{
    auto backend = std::make_shared<QtAudioCaptureBackend>();
    const std::string wanted = quillo::testing::PrivatePulseAudio::kVirtualMicrophone;
    if (!audio::testing::spinUntil([&] { return backend->defaultInputDevice() == wanted; }))
        leave(2);
    if (PulseServerProbe().defaultSourceName() != wanted)
        leave(3);
    QProcess noise;
    noise.setStandardInputFile(QStringLiteral("/dev/urandom"));
    noise.start(QStringLiteral("pacat"), {QStringLiteral("--playback"),
                                          QStringLiteral("--device=") + quillo::testing::PrivatePulseAudio::virtualMicrophoneSink()});
    AudioRecorder::Environment env;
    env.backend = backend;
    quillo::testing::TempFolder folder;
    const auto dir = folder.path();
    env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> { return dir; };
    AudioRecorder recorder(std::move(env));
    auto stream = async::runToCompletion(
        recorder.startStreamingPCM16(AudioRecordingOptions(false, EnergyVADConfig{-42, 0.12, 0.18, 0.12}, 0, false, false)));
    if (!stream)
        leave(4, dir);
    int loud = 0;
    auto reading = [](PcmChunkStream s, int *count) -> QCoro::Task<> {
        while (auto item = co_await s.next()) {
            const auto *samples = reinterpret_cast<const std::int16_t *>(item->constData());
            for (qsizetype i = 0; i < item->size() / 2; ++i)
                *count += std::abs(samples[i]) > 1000;
        }
    }(std::move(*stream), &loud);
    const bool heard = audio::testing::spinUntil([&] { return loud > 1000; });
    recorder.cancelStreaming();
    async::runToCompletion(std::move(reading));
    noise.kill();
    noise.waitForFinished();
    leave(heard ? 0 : 5, dir);
}

// Plays one second of a 1 kHz tone at half scale into the virtual microphone
// and returns once the player has drained it, false when it failed.
bool playTone(const std::filesystem::path &folder)
{
    constexpr int kRate = 48'000;
    const auto tone = folder / "tone.raw";
    {
        std::vector<std::int16_t> samples(kRate);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000.0 * double(i) / kRate));
        std::ofstream out(tone, std::ios::binary);
        out.write(reinterpret_cast<const char *>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
    }
    QProcess player;
    player.setStandardInputFile(QString::fromStdString(tone.string()));
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"),
                  QStringLiteral("--device=") + quillo::testing::PrivatePulseAudio::virtualMicrophoneSink(),
                  QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                  QStringLiteral("--latency-msec=200")});
    // pacat leaves once the server has played all it was given. Its buffer
    // is long enough that the server never runs short of the tone on a busy
    // machine (it would play silence in the middle and stretch the tone).
    return audio::testing::spinUntil([&] { return player.state() == QProcess::NotRunning; }) &&
           player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

// Frames from the first to the last sample above a tenth of full scale.
std::size_t toneFrames(const std::vector<std::int16_t> &samples)
{
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(static_cast<int>(samples[i])) > 3277) {
            first = std::min(first, i);
            last = i;
        }
    return first < samples.size() ? last - first + 1 : 0;
}

// Quiet runs inside the tone longer than a sine's zero crossing (a 1 kHz sine
// at 16 kHz stays below a tenth for at most 2 samples): holes in it.
std::size_t quietRunsInside(const std::vector<std::int16_t> &samples)
{
    std::size_t runs = 0, quiet = 0;
    bool started = false;
    for (const std::int16_t sample : samples) {
        if (std::abs(static_cast<int>(sample)) > 3277) {
            runs += started && quiet > 4 ? 1 : 0;
            started = true;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return runs;
}

// A streaming capture runs while the tone plays and stops as soon as the
// player has drained: the sound server still holds the tone's end then.
// Returns the chunks' 16 kHz samples; exits on a failure.
std::vector<std::int16_t> streamTheTone(AudioRecorder &recorder, const std::filesystem::path &dir)
{
    auto stream = async::runToCompletion(
        recorder.startStreamingPCM16(AudioRecordingOptions(false, EnergyVADConfig{-42, 0.12, 0.18, 0.12}, 0, false, false)));
    if (!stream)
        leave(3, dir);
    std::vector<std::int16_t> recorded;
    bool ended = false;
    auto reading = [](PcmChunkStream s, std::vector<std::int16_t> *into, bool *done) -> QCoro::Task<> {
        while (auto item = co_await s.next()) {
            const auto *samples = reinterpret_cast<const std::int16_t *>(item->constData());
            into->insert(into->end(), samples, samples + item->size() / 2);
        }
        *done = true;
    }(std::move(*stream), &recorded, &ended);
    // The capture is running once its first chunk has come.
    if (!audio::testing::spinUntil([&] { return !recorded.empty(); }))
        leave(4, dir);
    if (!playTone(dir))
        leave(5, dir);
    if (!recorder.stopStreaming())
        leave(6, dir);
    if (!audio::testing::spinUntil([&] { return ended; }))
        leave(7, dir);
    async::runToCompletion(std::move(reading));
    return recorded;
}

// The same through a file recording, whose WAV is read back at 16 kHz.
std::vector<std::int16_t> recordTheTone(AudioRecorder &recorder, const std::filesystem::path &dir)
{
    if (!async::runToCompletion(
            recorder.start(AudioRecordingOptions(false, EnergyVADConfig{-42, 0.12, 0.18, 0.12}, 0, false, false))))
        leave(3, dir);
    // The capture is running once the file has grown past its header.
    const auto spins = audio::testing::spinUntil([&] {
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".wav" && entry.file_size() > 4096)
                return true;
        return false;
    });
    if (!spins)
        leave(4, dir);
    if (!playTone(dir))
        leave(5, dir);
    auto result = recorder.stop();
    if (!result)
        leave(6, dir);
    auto bytes = PCM16AudioConverter::convertFileToPCM16Mono(result->url(), 16'000, 4096);
    if (!bytes)
        leave(7, dir);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes->size() / 2));
    qFromLittleEndian<std::int16_t>(bytes->constData(), static_cast<qsizetype>(samples.size()), samples.data());
    return samples;
}

// Exits 0 when the capture kept the tone to within 20 ms of its full length.
[[noreturn]] void keepTheToneUpToTheStop(AudioCaptureMode mode)
{
    auto backend = std::make_shared<QtAudioCaptureBackend>();
    const std::string wanted = quillo::testing::PrivatePulseAudio::kVirtualMicrophone;
    if (!audio::testing::spinUntil([&] { return backend->defaultInputDevice() == wanted; }))
        leave(2);
    AudioRecorder::Environment env;
    env.backend = backend;
    quillo::testing::TempFolder folder;
    const auto dir = folder.path();
    env.recordingsFolder = [dir]() -> Result<std::filesystem::path, files::FileError> { return dir; };
    AudioRecorder recorder(std::move(env));
    const auto recorded = mode == AudioCaptureMode::streaming ? streamTheTone(recorder, dir) : recordTheTone(recorder, dir);
    const std::size_t frames = toneFrames(recorded);
    std::fprintf(stderr, "tone frames recorded: %zu of 16000, %zu holes inside\n", frames, quietRunsInside(recorded));
    leave(frames >= 16000 - 320 && frames <= 16000 + 320 ? 0 : 8, dir);
}

[[noreturn]] void probeWithoutServer()
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillo/pulse/native");
    auto backend = std::make_shared<QtAudioCaptureBackend>();
    MicrophonePermission permission(backend);
    if (permission.status() != MicrophonePermission::Status::denied)
        leave(2);
    if (backend->makeEngine())
        leave(3);
    if (PulseServerProbe().defaultSourceName())
        leave(4);
    leave(0);
}

TEST(QtAudioCaptureBackendTest, StreamsFromAPrivatePulseAudioServer)
{
    // The child process runs this test again up to EXPECT_EXIT; it uses the
    // parent's server (through the inherited PULSE_SERVER) and starts none.
    quillo::testing::PrivatePulseAudio pulse;
    if (!qEnvironmentVariableIsSet("QUILLO_TEST_PULSE_CHILD")) {
        std::string why;
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(streamFromServer(), ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
}

TEST(QtAudioCaptureBackendTest, AnUnpluggedMicrophoneIsADeviceErrorNotADeniedPermission)
{
    quillo::testing::PrivatePulseAudio pulse;
    if (!qEnvironmentVariableIsSet("QUILLO_TEST_PULSE_CHILD")) {
        std::string why;
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
        // Nothing left to record from, not even a monitor of an output.
        for (const char *module : {"module-null-source", "module-null-sink"})
            ASSERT_TRUE(audio::testing::runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module}));
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutInputDevice(), ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
}

TEST(QtAudioCaptureBackendTest, RecordsFromTheMicrophoneTheServerChose)
{
    quillo::testing::PrivatePulseAudio pulse;
    if (!qEnvironmentVariableIsSet("QUILLO_TEST_PULSE_CHILD")) {
        std::string why;
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
        // A second microphone, listed after the first, made the default.
        ASSERT_TRUE(pulse.addVirtualMicrophone(&why)) << why;
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(recordFromTheServersDefaultSource(), ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
}

TEST(QtAudioCaptureBackendTest, AStopThatKeepsTheAudioKeepsWhatTheServerStillHeld)
{
    quillo::testing::PrivatePulseAudio pulse;
    if (!qEnvironmentVariableIsSet("QUILLO_TEST_PULSE_CHILD")) {
        std::string why;
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(pulse.addVirtualMicrophone(&why)) << why;
        qputenv("QUILLO_TEST_PULSE_CHILD", "1");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto mode : {AudioCaptureMode::streaming, AudioCaptureMode::file}) {
        SCOPED_TRACE(mode == AudioCaptureMode::streaming ? "streaming" : "file");
        EXPECT_EXIT(keepTheToneUpToTheStop(mode), ::testing::ExitedWithCode(0), "");
    }
    qunsetenv("QUILLO_TEST_PULSE_CHILD");
}

TEST(QtAudioCaptureBackendTest, NoAudioServerMeansPermissionDenied)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(probeWithoutServer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
