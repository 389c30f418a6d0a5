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
