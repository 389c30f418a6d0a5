// The speech detector against real synthesised speech: an espeak-ng utterance
// after a stretch of silence, with the onset measured independently by sox.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "quillo/audio/PcmChunkStream.h"
#include "quillo/audio/SpeechEnergyDetector.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::audio;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit) {
        result.output = process.readAll();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

QString path(const std::filesystem::path &p) { return QString::fromStdString(p.string()); }

TEST(SpokenOnsetTest, DetectorFiresWithin100MsOfTheMeasuredOnset)
{
    const QString espeak = QStandardPaths::findExecutable("espeak-ng");
    if (espeak.isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed; install it (scripts/install-deps.sh) to run the spoken-onset test";
    const QString sox = QStandardPaths::findExecutable("sox");
    ASSERT_FALSE(sox.isEmpty()) << "sox is needed to prepare and measure the utterance";

    quillo::testing::TempFolder folder;
    const auto spoken = folder / "spoken.wav";
    const auto live = folder / "live.wav";
    const auto trimmed = folder / "trimmed.wav";
    const auto raw = folder / "live.raw";

    auto made = run(espeak, {"-w", path(spoken), "Today we dictate a short sentence."});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Live format, with 700 ms of silence ahead of the voice.
    made = run(sox, {path(spoken), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", path(live),
                     "pad", "0.7", "0.3"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    // The onset as sox sees it: where 20 ms of audio above -42 dB first begins.
    made = run(sox, {path(live), path(trimmed), "silence", "1", "0.02", "-42d"});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    const auto soxi = QStandardPaths::findExecutable("soxi");
    ASSERT_FALSE(soxi.isEmpty());
    const auto total = run(soxi, {"-s", path(live)});
    const auto remaining = run(soxi, {"-s", path(trimmed)});
    ASSERT_EQ(total.exitCode, 0);
    ASSERT_EQ(remaining.exitCode, 0);
    const qint64 onsetSamples = total.output.trimmed().toLongLong() - remaining.output.trimmed().toLongLong();
    const qint64 onsetMs = onsetSamples * 1000 / kLivePcmSampleRate;
    ASSERT_GT(onsetMs, 600) << "the padding should come before the voice";

    // The samples as the live stream carries them: 16-bit little-endian, no header.
    made = run(sox, {path(live), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", path(raw)});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    QFile file(path(raw));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray samples = file.readAll();
    ASSERT_EQ(samples.size(), total.output.trimmed().toLongLong() * 2);

    SpeechEnergyDetector detector(SpeechEnergyDetector::Config::live(-42.0f));
    // 20 ms chunks, each stamped with the time at its end, as a capture would deliver them.
    constexpr qsizetype kChunk = 640;
    for (qsizetype offset = 0; offset < samples.size() && !detector.hasDetectedSpeech(); offset += kChunk) {
        const auto piece = samples.sliced(offset, std::min(kChunk, samples.size() - offset));
        detector.ingest(piece, (offset + piece.size()) * 1000 / kLivePcmBytesPerSecond);
    }
    ASSERT_TRUE(detector.hasDetectedSpeech());
    const auto detectedMs = *detector.firstSpeechAtElapsedMs();
    EXPECT_LE(std::abs(detectedMs - onsetMs), 100) << "detected at " << detectedMs << " ms, sox onset " << onsetMs
                                                   << " ms";
}

} // namespace
