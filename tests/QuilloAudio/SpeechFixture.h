#pragma once
// Real speech for the recorder tests: an espeak-ng utterance resampled by sox to
// 48 kHz mono float with silence around it, made once per test run in a
// temporary folder. Also small helpers to read sound files and to run the
// event loop until something happens.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/testing/TempFolder.h"

namespace quillo::audio::testing {

struct SoundFile {
    int sampleRate = 0;
    int channels = 0;
    int format = 0; // libsndfile format word
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

inline std::optional<SoundFile> readSoundFile(const std::filesystem::path &path)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    SoundFile sound;
    sound.sampleRate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, sound.samples.data(), info.frames);
    sound.samples.resize(static_cast<std::size_t>(read) * static_cast<std::size_t>(info.channels));
    sf_close(file);
    return sound;
}

inline bool runTool(const QString &program, const QStringList &arguments, std::string *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60'000);
    if (output)
        *output = process.readAll().toStdString();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The 48 kHz utterance, or none (with `why`) when espeak-ng or sox is missing.
inline std::optional<std::filesystem::path> speech48k(std::string *why)
{
    static std::unique_ptr<quillo::testing::TempFolder> folder;
    static std::optional<std::filesystem::path> made;
    static std::string failure;
    if (!folder) {
        folder = std::make_unique<quillo::testing::TempFolder>();
        const QString espeak = QStandardPaths::findExecutable("espeak-ng");
        const QString sox = QStandardPaths::findExecutable("sox");
        const auto spoken = *folder / "spoken.wav";
        const auto target = *folder / "speech-48k.wav";
        std::string output;
        if (espeak.isEmpty() || sox.isEmpty())
            failure = "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
        else if (!runTool(espeak, {"-w", QString::fromStdString(spoken.string()), "Quillo records this sentence."},
                          &output))
            failure = "espeak-ng failed: " + output;
        else if (!runTool(sox, {QString::fromStdString(spoken.string()), "-r", "48000", "-c", "1", "-b", "32", "-e",
                                "floating-point", QString::fromStdString(target.string()), "pad", "0.6", "0.6"},
                          &output))
            failure = "sox failed: " + output;
        else
            made = target;
    }
    if (!made && why)
        *why = failure;
    return made;
}

// A WAV made by sox at `rate` Hz with `channels` channels: half a second of
// silence, then as its last 60 ms a 1 kHz tone at half scale, so any audio lost
// at the end of a capture or a conversion shows as a shorter tone. Made once per
// format in a temporary folder; none (with `why`) when sox is missing.
inline std::optional<std::filesystem::path> toneAtTheEnd(int rate, int channels, std::string *why)
{
    static quillo::testing::TempFolder folder;
    const QString sox = QStandardPaths::findExecutable("sox");
    if (sox.isEmpty()) {
        *why = "sox is needed (scripts/install-deps.sh installs it)";
        return std::nullopt;
    }
    const auto target = folder / ("tail-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
    if (std::filesystem::exists(target))
        return target;
    std::string output;
    if (!runTool(sox, {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", "32", "-e",
                       "floating-point", QString::fromStdString(target.string()), "synth", "0.06", "sine", "1000",
                       "vol", "0.5", "pad", "0.5", "0"},
                 &output)) {
        *why = "sox failed: " + output;
        return std::nullopt;
    }
    return target;
}

// Frames of 16 kHz PCM16 from the first one above a tenth of full scale to the
// end: 960 when all 60 ms of the tone above came through.
inline std::size_t toneFramesAtTheEnd(const std::vector<std::int16_t> &samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(static_cast<int>(samples[i])) > 3277)
            return samples.size() - i;
    return 0;
}

// Processes events until `done` holds or about five seconds have passed.
inline bool spinUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 5000; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        QThread::msleep(1);
    }
    return done();
}

} // namespace quillo::audio::testing
