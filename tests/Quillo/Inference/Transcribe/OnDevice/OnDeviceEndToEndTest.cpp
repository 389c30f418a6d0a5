// The on-device recogniser end to end: speech made by espeak-ng and sox, a
// tiny random model package in a temporary models folder, the real network on
// its worker thread and the real clock. The text is meaningless; the path, the
// timings, the diagnostic lines and the metrics are what is checked.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <iterator>

#include "ModelPackageMaker.h"
#include "OnDeviceTestSupport.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceProvider.h"
#include "quillo/inference/transcribe/ondevice/PCM16Samples.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/testing/TempFolder.h"
#include "TinyTokenizer.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::ondevice;
using namespace quillo::inference::transcribe::ondevice::testing;

namespace {

// This id serves both as the package's folder name under the models root and as the model name
// expected in the trace and keep-alive lines, so the package, the provider and the checks must all
// use it.
constexpr const char *kModel = "qwen3-asr-0.6b-4bit";

// Succeeds only on a normal exit with code 0. A tool that can't start, takes over 60 seconds or
// crashes gives false. Both output channels are merged into output, so a failed assertion can
// print the tool's own error text.
bool runTool(const QString &program, const QStringList &arguments, std::string &output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60'000);
    output = process.readAll().toStdString();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A file that can't be opened gives an empty array rather than an error, so callers have to check
// the size where it matters.
QByteArray readBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

class OnDeviceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString espeak = QStandardPaths::findExecutable("espeak-ng");
        const QString sox = QStandardPaths::findExecutable("sox");
        // The skip returns from SetUp, and the test body is then not run. The same holds for the
        // fatal assertions below, so no test meets a null provider.
        if (espeak.isEmpty() || sox.isEmpty())
            GTEST_SKIP() << "espeak-ng and sox are needed (scripts/install-deps.sh installs them)";
        const auto spoken = QString::fromStdString((temp.path() / "spoken.wav").string());
        std::string output;
        ASSERT_TRUE(runTool(espeak, {"-w", spoken, "Quillo types what you say."}, output)) << output;
        // The microphone's form (raw 16 kHz mono PCM16) and a 16 kHz WAV file.
        ASSERT_TRUE(runTool(sox, {spoken, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                  QString::fromStdString((temp.path() / "speech.raw").string())},
                            output))
            << output;
        // Same rate, channel count and sample width as the raw file, so pcmSeconds() also serves
        // as the expected length of the WAV.
        ASSERT_TRUE(runTool(sox, {spoken, "-r", "16000", "-c", "1", "-b", "16",
                                  QString::fromStdString((temp.path() / "speech.wav").string())},
                            output))
            << output;
        pcm = readBytes(temp.path() / "speech.raw");
        wav = readBytes(temp.path() / "speech.wav");
        ASSERT_GT(pcm.size(), 16000); // at least half a second

        root = temp.path() / "models";
        asr::tools::PackageOptions options;
        // The vocabulary size comes from the same test support as the tokenizer written into this
        // folder, which keeps network and tokenizer in step.
        options.config = asr::tools::tinyConfig(asr::testing::kTinyVocabSize);
        ASSERT_TRUE(asr::tools::writeModelPackage(root / kModel, options));
        asr::testing::writeTinyTokenizer(root / kModel);

        MLXInferenceEnvironment env = MLXInferenceEnvironment::system();
        // Both lambdas read root through the fixture when they are called, so the model lookup and
        // the tokenizer linking work on the temporary folder. The fixture must outlive the
        // provider that is given them.
        env.modelDirectory = [this](const std::string &id) { return models::MLXModelDirectoryResolver::modelDirectory(id, root); };
        env.ensureTokenizerLinkedIfMissing = [this](const std::string &id) {
            models::MLXModelDirectoryResolver::ensureTokenizerLinkedIfMissing(id, root);
        };
        provider = std::make_unique<MLXInferenceProvider>(kModel, fx.sinks(), env, async::SystemClock::shared());
    }

    // Two bytes make one mono sample, so 32000 bytes are 16000 samples, or 1.0 second.
    double pcmSeconds() const { return static_cast<double>(pcm.size() / 2) / 16000.0; }

    // Members are destroyed in reverse order: the provider goes first, while the recording sinks
    // and the temporary folder still exist. Keep provider last and temp first.
    quillo::testing::TempFolder temp;
    std::filesystem::path root;
    QByteArray pcm;
    QByteArray wav;
    ProviderFixture fx; // only its recording sinks are used
    std::unique_ptr<MLXInferenceProvider> provider;
};

TEST_F(OnDeviceEndToEndTest, TranscribesSpeechThroughTheStreamTheTransportAndAFile)
{
    ASSERT_TRUE(async::runToCompletion(provider->isAvailable()));
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));

    // A recording, through the recogniser's own stream.
    TranscriptionOptions options;
    options.language = "en-US";
    options.hotwords = {"Quillo"};
    auto stream = provider->transcribe(core::singleChunkAudioStream(pcm), AudioFormat::liveCapture(), options);
    auto outcome = async::runToCompletion(readAll(stream));
    ASSERT_FALSE(outcome.error) << outcome.error->describe();
    // The whole recording yields a single part, the complete result, with no partial results
    // before it.
    ASSERT_EQ(outcome.parts.size(), 1u);
    ASSERT_TRUE(outcome.parts[0].isComplete());
    const TranscriptionResult &first = *outcome.parts[0].completeResult();
    ASSERT_TRUE(first.durationSeconds);
    // The length follows from the sample count alone, so only floating-point rounding is allowed
    // for.
    EXPECT_NEAR(*first.durationSeconds, pcmSeconds(), 1e-9);
    EXPECT_TRUE(async::runToCompletion(provider->isWarmed(kModel)));
    // Checked once the stream has been read to its end: a finished request must leave no wired
    // memory ticket open.
    EXPECT_EQ(asr::WiredMemoryManager::shared().openTickets(), 0u);

    std::vector<std::string> words;
    // The prefix is 22 characters long, so the event word starts at index 22 and runs to the next
    // space: "[PERF] local-mlx diag infer_start ..." gives "infer_start". The comparison then
    // fixes both the order and the number of the events.
    for (const auto &line : fx.perfLines)
        if (line.rfind("[PERF] local-mlx diag ", 0) == 0)
            words.push_back(line.substr(22, line.find(' ', 22) - 22));
    EXPECT_EQ(words, (std::vector<std::string>{"request_start", "decode_done", "cache_ready", "infer_start", "request_done"}));
    EXPECT_NE(fx.perfWith("request_start")[0].find("bytes=" + std::to_string(pcm.size()) + " format=pcm16@16000Hzx1"),
              std::string::npos);
    EXPECT_NE(fx.perfWith("decode_done")[0].find("samples=" + std::to_string(pcm.size() / 2)), std::string::npos);
    // The summary reports the audio length and the model's own timing.
    char audio[32];
    std::snprintf(audio, sizeof audio, "audio=%.3fs", pcmSeconds());
    // The sinks keep adding up over the test, so the last trace line and the metric count have to
    // be checked before the second request starts.
    ASSERT_FALSE(fx.traceLines.empty());
    EXPECT_NE(fx.traceLines.back().find(std::string("[TRACE] local-mlx model=") + kModel + " " + audio), std::string::npos)
        << fx.traceLines.back();
    const RecordedMetric *wall = fx.metric("quillo.asr.mlx.request_wall.ms");
    const RecordedMetric *infer = fx.metric("quillo.asr.mlx.infer_wall.ms");
    const RecordedMetric *loadWait = fx.metric("quillo.asr.mlx.cache_wait.ms");
    ASSERT_TRUE(wall && infer && loadWait);
    EXPECT_EQ(fx.metrics.size(), 12u);
    EXPECT_GT(infer->value, 0);
    EXPECT_GT(loadWait->value, 0); // the first request loaded the model
    // Waiting for the load and running the model are separate stretches of the request, so
    // together they can't exceed its wall time. The small margin absorbs rounding.
    EXPECT_GE(wall->value, infer->value + loadWait->value - 1e-6);
    EXPECT_EQ(wall->attributes.at("provider"), "local-mlx");

    // Live audio in chunks, through a session transport.
    auto transport = provider->makeSessionTransport();
    ASSERT_TRUE(async::runToCompletion(transport->connect(AudioFormat::liveCapture(), options, {})));
    // 3200 bytes are 1600 samples, a tenth of a second. mid() shortens the last piece when the
    // recording isn't a multiple of that.
    for (qsizetype at = 0; at < pcm.size(); at += 3200)
        ASSERT_TRUE(async::runToCompletion(transport->send(pcm.mid(at, 3200))));
    ASSERT_TRUE(async::runToCompletion(transport->endAudio()));
    // The events are first read after endAudio(), so the result has to wait in the stream for a
    // late reader.
    auto streamed = async::runToCompletion(readAll(transport->events()));
    ASSERT_FALSE(streamed.error) << streamed.error->describe();
    ASSERT_EQ(streamed.parts.size(), 1u);
    EXPECT_NEAR(*streamed.parts[0].completeResult()->durationSeconds, pcmSeconds(), 1e-9);
    EXPECT_EQ(streamed.parts[0].completeResult()->text, first.text); // greedy decoding of the same audio
    // perfWith() returns matches from all requests so far, in order: index 1 is the transport's
    // and index 2 below the WAV file's. A request added in between would shift them.
    const auto starts = fx.perfWith("request_start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].find("idleSinceLastInfer=nil"), std::string::npos); // the second request knows the first

    // The same speech as a WAV file, decoded through a temporary file.
    auto fromFile = async::runToCompletion(provider->transcribePCM16(wav, AudioFormat::standard(), options, {}));
    ASSERT_TRUE(fromFile) << fromFile.error().describe();
    // The tolerance is one millisecond, or 16 samples, wider than for raw PCM because this audio
    // passes through a file decoder.
    EXPECT_NEAR(*fromFile->durationSeconds, pcmSeconds(), 1e-3);
    EXPECT_NE(fx.perfWith("request_start")[2].find("format=wav@16000Hzx1"), std::string::npos);

    // Eviction undoes the warm state that the three requests left behind.
    async::runToCompletion(provider->evictResources());
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));
}

// The model's work ahead fed a recording in chunks of odd byte counts makes
// the stems of its whole chunks, which the transcription of that recording
// keeps (the same text as without); another model's work ahead is not used.
TEST_F(OnDeviceEndToEndTest, TheModelsWorkAheadOfARecordingIsKeptByItsTranscription)
{
    const QByteArray recording = pcm + pcm + pcm; // long enough for whole one-second chunks
    const std::vector<float> samples = decodePCM16Mono(recording); // as the provider decodes the whole recording
    auto loaded = async::runToCompletion(qwen3ASRModelLoader()(root / kModel));
    // A second load of the same folder has equal weights but is a separate object. Any difference
    // in stemsAhead below therefore comes from which model made the work ahead, not from the
    // model's content.
    auto other = async::runToCompletion(qwen3ASRModelLoader()(root / kModel));
    ASSERT_TRUE(loaded && other);
    const OnDeviceSpeechModelPointer model = *loaded;
    const asr::TranscribeOptions options{"English", std::nullopt, 8, 0};

    const auto ahead = model->beginAudioAhead(options);
    const auto foreign = (*other)->beginAudioAhead(options);
    ASSERT_TRUE(ahead && foreign);
    // An odd step splits samples between chunks: the first 3201 bytes hold 1600 samples and half
    // of the next, whose other byte opens the second chunk. Work ahead that dropped or misaligned
    // that byte would hear different audio from samples.
    for (qsizetype at = 0; at < recording.size(); at += 3201) {
        ahead->append(recording.mid(at, 3201));
        foreign->append(recording.mid(at, 3201));
    }
    auto kept = async::runToCompletion(model->transcribeWithAhead(samples, options, {}, ahead));
    auto notMine = async::runToCompletion(model->transcribeWithAhead(samples, options, {}, foreign));
    auto plain = async::runToCompletion(model->transcribe(samples, options, {}));
    ASSERT_TRUE(kept && notMine && plain);
    EXPECT_GE(kept->stats.stemsAhead, 2);
    // Foreign work ahead is ignored rather than rejected: the call succeeds, uses none of its
    // stems and still gives the plain text.
    EXPECT_EQ(notMine->stats.stemsAhead, 0);
    EXPECT_EQ(kept->text, plain->text);
    EXPECT_EQ(notMine->text, plain->text);
}

TEST_F(OnDeviceEndToEndTest, WarmUpLoadsOnceAndKeepAliveRunsOnTheLoadedModel)
{
    ASSERT_TRUE(async::runToCompletion(provider->prewarm(std::nullopt)));
    EXPECT_TRUE(async::runToCompletion(provider->isWarmed(std::nullopt)));
    ASSERT_TRUE(async::runToCompletion(provider->keepAlive(kModel)));
    // A count of one also shows that prewarm() wrote no diagnostic line of its own.
    ASSERT_EQ(fx.perfLines.size(), 1u);
    // rfind() with position 0 tests for a prefix, which leaves out the elapsed time because it
    // varies from run to run.
    EXPECT_EQ(fx.perfLines[0].rfind(std::string("[PERF] local-mlx diag keepalive_done model=") + kModel + " elapsed=", 0), 0u);
}

TEST_F(OnDeviceEndToEndTest, AnIncompletePackageIsReportedAndNotLoaded)
{
    // SetUp has built the provider but nothing is loaded yet, so the gap is found by the checks
    // made on use.
    std::filesystem::remove(root / kModel / "merges.txt");
    EXPECT_FALSE(async::runToCompletion(provider->isAvailable()));
    auto outcome = async::runToCompletion(provider->transcribePCM16(pcm, AudioFormat::liveCapture(), {}, {}));
    ASSERT_FALSE(outcome);
    // The message names the folder and the missing file, and the exact match fixes its wording.
    EXPECT_EQ(outcome.error().detail(),
              "Built-in model is not ready at " + (root / kModel).string() + ". Missing: merges.txt.");
    // The failed request must not leave the model marked as warm.
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));
}

} // namespace
