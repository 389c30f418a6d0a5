// The on-device recogniser over a fake model on the manual clock: readiness,
// decoding, the diagnostic lines, slow requests, metrics, the stall monitor,
// cancellation, warm-up and eviction, and its session policy.
#include <gtest/gtest.h>

#include <QProcess>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "OnDeviceTestSupport.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::ondevice;
using namespace quillo::inference::transcribe::ondevice::testing;

namespace {

using TranscriptionOutcome = Result<TranscriptionResult, InferenceError>;

class MLXInferenceProviderTest : public ::testing::Test {
protected:
    // Declared before the provider because the provider is made from it; being destroyed in
    // reverse order, the provider also goes first.
    ProviderFixture fx;
    std::unique_ptr<MLXInferenceProvider> provider = fx.makeProvider();

    // Starts the request and moves the manual clock until it ends, so seconds of model time pass
    // without waiting. If the request does not finish, the expectation fails and a timeout error
    // is returned, because there would be no value to read.
    TranscriptionOutcome transcribe(QByteArray audio, TranscriptionOptions options = {},
                                    AudioFormat format = AudioFormat::liveCapture(), async::CancellationToken cancel = {})
    {
        Started<TranscriptionOutcome> started(provider->transcribePCM16(std::move(audio), format, std::move(options), cancel));
        EXPECT_TRUE(advanceUntilDone(fx.clock, started));
        return started.done() ? std::move(started.value()) : fail(InferenceError::timeout());
    }

    // Picks the word after the marker: "[PERF] local-mlx diag request_start req=..." gives
    // "request_start". Lines that do not begin with the marker, such as the budget and slow lines,
    // are passed over. Without a following space the rest of the line is taken.
    std::vector<std::string> diagWords() const
    {
        std::vector<std::string> words;
        for (const auto &line : fx.perfLines) {
            const std::string marker = "[PERF] local-mlx diag ";
            if (line.rfind(marker, 0) == 0)
                words.push_back(line.substr(marker.size(), line.find(' ', marker.size()) - marker.size()));
        }
        return words;
    }
};

// Work ahead of a recording comes from the loaded model only (nothing is
// loaded for it), is begun for the options the transcription will have (its
// prompt opens with them), is fed the transport's chunks and reaches the
// model with the transcription.
TEST_F(MLXInferenceProviderTest, WorkAheadComesFromTheLoadedModelAndReachesItsTranscription)
{
    EXPECT_EQ(provider->beginAudioAhead({}), nullptr);
    EXPECT_TRUE(fx.loadedFolders.empty());
    // A plain request loads the model, which the rest of the test needs. It is also the first
    // entry in the lists the model keeps, so the session's request below has index 1.
    ASSERT_TRUE(transcribe(QByteArray(3200, '\0')));
    ASSERT_EQ(fx.loadedFolders.size(), 1u);

    auto transport = provider->makeSessionTransport();
    TranscriptionOptions options;
    options.language = "en-US";
    options.hotwords = {"Quillo", "libtorch"};
    // Connecting is what begins the work ahead. The options must already be in the model's terms
    // here: "en-US" has become "English" and the hotwords a list in the context.
    ASSERT_TRUE(async::runToCompletion(transport->connect(AudioFormat::liveCapture(), options, {})));
    ASSERT_TRUE(fx.model->handedOut);
    ASSERT_EQ(fx.model->aheadOptions.size(), 1u);
    EXPECT_EQ(fx.model->aheadOptions[0].language, "English");
    ASSERT_TRUE(fx.model->aheadOptions[0].context);
    EXPECT_NE(fx.model->aheadOptions[0].context->find("- Quillo\n- libtorch\n"), std::string::npos);
    ASSERT_TRUE(async::runToCompletion(transport->send(QByteArray(320, '\1'))));
    ASSERT_TRUE(async::runToCompletion(transport->send(QByteArray(160, '\2'))));
    // The chunks arrive unchanged, in order and with their own boundaries, not joined together.
    EXPECT_EQ(fx.model->handedOut->fed, (std::vector<QByteArray>{QByteArray(320, '\1'), QByteArray(160, '\2')}));
    ASSERT_TRUE(async::runToCompletion(transport->endAudio()));
    // The model is loaded already, so one second is ample for an inference that takes 0.1 s by
    // default.
    fx.clock.advance(1s);
    async::drainEvents();
    ASSERT_EQ(fx.model->receivedAhead.size(), 2u);
    EXPECT_EQ(fx.model->receivedAhead[0], nullptr); // the plain request
    EXPECT_EQ(fx.model->receivedAhead[1], fx.model->handedOut);
    // The prompt used ahead and the one of the final request have to be equal, or the work done
    // ahead would belong to a different prompt.
    EXPECT_EQ(fx.model->receivedOptions[1].language, fx.model->aheadOptions[0].language);
    EXPECT_EQ(fx.model->receivedOptions[1].context, fx.model->aheadOptions[0].context);
    // 320 and 160 bytes make 480, which at two bytes a sample is 240 samples: the transcription
    // still gets the whole recording, not just what was not yet fed.
    EXPECT_EQ(fx.model->receivedSamples.back().size(), 240u);
    EXPECT_EQ(fx.loadedFolders.size(), 1u);
}

// One way in which the machine or the package is not ready: arrange changes the fixture before the
// provider is made, and reason is the complete error text expected from it.
struct ReadinessCase {
    const char *name;
    std::function<void(ProviderFixture &)> arrange;
    std::string reason;
};

class ReadinessTest : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(ReadinessTest, RequestFailsWithTheReasonAndLoadsNothing)
{
    ProviderFixture fx;
    GetParam().arrange(fx);
    auto provider = fx.makeProvider("qwen3-asr-0.6b-4bit");
    // The three entry points, isAvailable(), transcribePCM16() and prewarm(), have to agree; the
    // first can only say no, the other two must also give the same reason.
    EXPECT_FALSE(async::runToCompletion(provider->isAvailable()));

    Started<TranscriptionOutcome> started(provider->transcribePCM16(pcm16Silence(16000), AudioFormat::liveCapture(), {}, {}));
    ASSERT_TRUE(advanceUntilDone(fx.clock, started));
    ASSERT_FALSE(started.value());
    EXPECT_EQ(started.value().error().kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_EQ(started.value().error().detail(), GetParam().reason);

    auto prewarm = async::runToCompletion(provider->prewarm(std::nullopt));
    ASSERT_FALSE(prewarm);
    EXPECT_EQ(prewarm.error().detail(), GetParam().reason);
    EXPECT_TRUE(fx.loadedFolders.empty());
    // A request refused before it began must not show up in the timing figures.
    EXPECT_TRUE(fx.metrics.empty());
}

// In the memory case, 8482560409 bytes divided by 1073741824 is 7.9, just below the required 8,
// and the message shows that figure with one decimal. In the package case the missing files are
// listed in the order given.
INSTANTIATE_TEST_SUITE_P(
    Machine, ReadinessTest,
    ::testing::Values(
        ReadinessCase{"no_tensor_backend", [](ProviderFixture &f) { f.backend = false; },
                      "The CPU tensor backend (OpenBLAS) is not available on this machine."},
        ReadinessCase{"memory_below_8_GiB", [](ProviderFixture &f) { f.memory = 8482560409ull; /* 7.9 GiB */ },
                      "Requires at least 8 GB RAM (current: 7.9 GB)."},
        ReadinessCase{"no_compute_library", [](ProviderFixture &f) { f.computeLibrary = false; },
                      "Built-in speech recognition is not available. Please reinstall the app or contact support."},
        ReadinessCase{"incomplete_package",
                      [](ProviderFixture &f) { f.missingFiles = {"tokenizer.json", "merges.txt"}; },
                      "Built-in model is not ready at /models/qwen3-asr-0.6b-4bit. Missing: tokenizer.json, merges.txt."}),
    [](const auto &row) { return std::string(row.param.name); });

// An identifier with a path in it must not lead out of the model folder. As there is no folder to
// name, the message shows the identifier itself and lists all five files as missing, and
// isAvailable() also says no when it is the provider's default model.
TEST_F(MLXInferenceProviderTest, AnIdentifierThatNamesNoFolderIsNotReadyAndLoadsNothing)
{
    TranscriptionOptions options;
    options.modelId = "../outside";
    auto outcome = transcribe(pcm16Silence(1600), options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().detail(), "Built-in model is not ready at ../outside. Missing: config.json, "
                                        "model.safetensors, tokenizer.json, vocab.json, merges.txt.");
    EXPECT_TRUE(fx.loadedFolders.empty());
    auto other = fx.makeProvider("../outside");
    EXPECT_FALSE(async::runToCompletion(other->isAvailable()));
}

TEST_F(MLXInferenceProviderTest, AvailableWhenTheMachineAndThePackageAreReady)
{
    EXPECT_TRUE(async::runToCompletion(provider->isAvailable()));
    EXPECT_EQ(provider->identifier(), "local-mlx");
}

// The times follow from the fixture: 0.2 s for the load and 0.1 s for the inference give a total
// of 0.3 s. 32000 samples are 64000 bytes and, at 16000 a second, 2 s of audio. The text counts as
// 8 characters, two Chinese ones, a space and five letters, although it has 12 bytes in UTF-8.
TEST_F(MLXInferenceProviderTest, ARequestWritesItsDiagnosticLinesInOrder)
{
    fx.model->text = "你好 world";
    auto first = transcribe(pcm16Silence(32000));
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_EQ(first->text, "你好 world");
    EXPECT_DOUBLE_EQ(*first->durationSeconds, 2.0);
    EXPECT_TRUE(first->segments.empty());
    EXPECT_TRUE(first->appliedProcessing.isEmpty());
    EXPECT_EQ(fx.tokenizerRepairs, std::vector<std::string>{"qwen3-asr-0.6b-4bit"});

    // The order is part of what is tested: the audio is decoded before the model is waited for,
    // and the inference starts once the model is ready.
    EXPECT_EQ(diagWords(), (std::vector<std::string>{"request_start", "decode_done", "cache_ready", "infer_start",
                                                     "request_done"}));
    const auto start = fx.perfWith("request_start");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NE(start[0].find(" model=qwen3-asr-0.6b-4bit bytes=64000 format=pcm16@16000Hzx1 idleSinceLastInfer=nil"),
              std::string::npos)
        << start[0];
    // The request's id is read out of its first line, so the following checks can demand the same
    // id in the later lines and tie them to one request.
    const auto req = start[0].substr(start[0].find("req=") + 4, 8);
    EXPECT_EQ(req.size(), 8u);
    for (char c : req)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << req;
    EXPECT_NE(fx.perfWith("decode_done")[0].find("req=" + req + " model=qwen3-asr-0.6b-4bit samples=32000 decodeWall=0.000s"),
              std::string::npos);
    EXPECT_NE(fx.perfWith("cache_ready")[0].find("cacheWait=0.200s"), std::string::npos);
    EXPECT_NE(fx.perfWith("request_done")[0].find("decodeWall=0.000s cacheWait=0.200s inferWall=0.100s total=0.300s chars=8"),
              std::string::npos)
        << fx.perfWith("request_done")[0];
    // The budget line goes to both sinks; the summary to the trace sink.
    EXPECT_EQ(fx.perfWith("local-mlx runtime budget memory=1024.000MiB cache=256.000MiB wired=768.000MiB").size(), 1u);
    ASSERT_EQ(fx.traceLines.size(), 2u);
    EXPECT_EQ(fx.traceLines[0], "[TRACE] local-mlx runtime budget memory=1024.000MiB cache=256.000MiB wired=768.000MiB");
    // The two ratios divide by the 2 s of audio: 0.1 / 2 is 0.050 for the model alone and 0.3 / 2
    // is 0.150 for the whole request, load included.
    EXPECT_EQ(fx.traceLines[1],
              "[TRACE] local-mlx model=qwen3-asr-0.6b-4bit audio=2.000s infer=0.100s e2e=0.300s decode=0.000s "
              "cacheWait=0.200s cache_wait=0.200s inferWall=0.100s infer_wall=0.100s rtf(model/e2e)=0.050/0.150 "
              "idleSinceLastInfer=nil idle_since_last_infer=nil budget(mem/cache/wired)=1024.000/256.000/768.000MiB "
              "mlxMem(active/cache start->end)=100.000/0.000->100.000/0.000MiB chars=8");
    // Diagnostic lines also reach the diagnostics channel, at info level.
    EXPECT_EQ(fx.logLines.front().first, DiagnosticLevel::info);
    EXPECT_EQ(fx.logLines.front().second, start[0]);

    // The next request measures the idle time since the first one ended.
    fx.clock.advance(std::chrono::milliseconds(4500));
    // Only the test moves the clock, so the pause between the end of the first request and the
    // start of this one is exactly the 4.5 s added above.
    ASSERT_TRUE(transcribe(pcm16Silence(32000)));
    EXPECT_NE(fx.perfWith("request_start")[1].find("idleSinceLastInfer=4.500s"), std::string::npos);
    EXPECT_NE(fx.perfWith("cache_ready")[1].find("cacheWait=0.000s"), std::string::npos); // the model stayed loaded
    EXPECT_EQ(fx.loadedFolders.size(), 1u);
}

// The numeric locale of a desktop session that writes decimal commas. The
// application object adopts the user's locale at start, so the lines must not
// depend on it. The locale is compiled into a temporary folder, since a test
// machine need not have one installed.
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        // A null locale only asks for the current one. The text is copied because a later
        // setlocale call may overwrite the storage the pointer refers to.
        const char *current = std::setlocale(LC_NUMERIC, nullptr);
        m_previous = current ? current : "C";
        {
            // The inner block closes the stream, so the whole source is on disk before localedef
            // reads it.
            std::ofstream source(m_folder / "comma.src");
            source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
        }
        // localedef warns about the categories left out (its output is not
        // shown) and exits non-zero; the numeric category is written all the same.
        QProcess localedef;
        localedef.start("localedef", {"-c", "-f", "ANSI_X3.4-1968", "-i", QString::fromStdString((m_folder / "comma.src").string()),
                                      QString::fromStdString((m_folder / "comma").string())});
        // If localedef is missing or fails to write the locale, nothing is thrown; setlocale then
        // does not find "comma", isActive() is false and the test skips itself.
        localedef.waitForFinished();
        ::setenv("LOCPATH", m_folder.path().c_str(), 1);
        // LOCPATH has to be set before this call, since the C library looks there for a locale by
        // that name.
        m_active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    // The body runs before the members are destroyed, so the old locale is back in force before
    // the folder with the compiled one is removed.
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        ::unsetenv("LOCPATH");
    }
    // A copy would restore the process-wide locale a second time, at a moment nobody expects.
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

    bool isActive() const { return m_active; }

private:
    quillo::testing::TempFolder m_folder;
    std::string m_previous;
    bool m_active = false;
};

TEST_F(MLXInferenceProviderTest, NumbersInTheLinesKeepTheirPointUnderADecimalCommaLocale)
{
    DecimalCommaLocale locale;
    if (!locale.isActive())
        GTEST_SKIP() << "localedef could not make a decimal-comma locale";
    char probe[16];
    // snprintf follows the numeric locale; if it still wrote "0.5", the checks below would pass
    // without proving anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5"); // the locale is in force

    // Three seconds take the inference past the monitor's 2 s checkpoint, so that line is written
    // under this locale too. With the 0.2 s load the total is 3.2 s, and over 2 s of audio the
    // ratios are 3 / 2 = 1.500 and 3.2 / 2 = 1.600.
    fx.model->inferTime = std::chrono::seconds(3);
    auto result = transcribe(pcm16Silence(32000));
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_NE(fx.perfWith("request_done")[0].find("inferWall=3.000s total=3.200s"), std::string::npos)
        << fx.perfWith("request_done")[0];
    EXPECT_NE(fx.perfWith("infer_in_flight")[0].find("elapsed=2.000s"), std::string::npos);
    ASSERT_EQ(fx.traceLines.size(), 2u);
    EXPECT_EQ(fx.traceLines[0], "[TRACE] local-mlx runtime budget memory=1024.000MiB cache=256.000MiB wired=768.000MiB");
    EXPECT_NE(fx.traceLines[1].find(" rtf(model/e2e)=1.500/1.600 "), std::string::npos) << fx.traceLines[1];
}

// One timing and the verdict expected for it; an empty reason means that the request does not
// count as slow.
struct SlowCase {
    const char *name;
    async::Duration load; // zero: the model is already loaded
    async::Duration infer;
    std::size_t samples;
    std::optional<std::string> reason;
};

class SlowRequestTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowRequestTest, ReasonLineAndMetricFlag)
{
    const auto &c = GetParam();
    ProviderFixture fx;
    auto provider = fx.makeProvider();
    // Warming up first takes the load out of the request, so what is measured is the inference
    // alone. Otherwise the load time is set and falls into the request.
    if (c.load == async::Duration::zero()) {
        Started<Result<void, InferenceError>> warm(provider->prewarm(std::nullopt));
        ASSERT_TRUE(advanceUntilDone(fx.clock, warm));
    } else {
        fx.loadTime = c.load;
    }
    fx.model->inferTime = c.infer;
    Started<TranscriptionOutcome> started(provider->transcribePCM16(pcm16Silence(c.samples), AudioFormat::liveCapture(), {}, {}));
    ASSERT_TRUE(advanceUntilDone(fx.clock, started));
    ASSERT_TRUE(started.value());

    const auto slowLines = fx.perfWith("local-mlx slow(");
    const RecordedMetric *wall = fx.metric("quillo.asr.mlx.request_wall.ms");
    ASSERT_NE(wall, nullptr);
    // A slow request leaves three traces that have to agree: one line with the reason, the same
    // line at error level in the log, and the flag "1" on the metric. A normal one writes no line
    // and has the flag "0".
    if (c.reason) {
        ASSERT_EQ(slowLines.size(), 1u);
        EXPECT_EQ(slowLines[0].rfind("[PERF] local-mlx slow(" + *c.reason + ") model=", 0), 0u) << slowLines[0];
        EXPECT_EQ(wall->attributes.at("slow_path"), "1");
        bool logged = false;
        for (const auto &[level, line] : fx.logLines)
            logged = logged || (level == DiagnosticLevel::error && line == slowLines[0]);
        EXPECT_TRUE(logged);
    } else {
        EXPECT_TRUE(slowLines.empty());
        EXPECT_EQ(wall->attributes.at("slow_path"), "0");
    }
}

// 16000 samples are 1 s of audio and 160000 are 10 s. The pairs close in on the limits: a short
// clip is slow at 1.1 s but not at 0.9 s. Ten seconds of audio are slow at 8 s, a ratio of 0.8,
// and still at 2.5 s, where the ratio is just 0.25, but not at 1 s.
INSTANTIATE_TEST_SUITE_P(
    Rules, SlowRequestTest,
    ::testing::Values(SlowCase{"load_of_0_9s_is_cache_wait", std::chrono::milliseconds(900), std::chrono::milliseconds(100), 16000, "cache_wait"},
                      SlowCase{"short_clip_taking_1_1s", {}, std::chrono::milliseconds(1100), 16000, "short_clip_slow"},
                      SlowCase{"short_clip_taking_0_9s_is_fine", {}, std::chrono::milliseconds(900), 16000, std::nullopt},
                      SlowCase{"ten_seconds_in_eight", {}, std::chrono::seconds(8), 160000, "rtf_high"},
                      SlowCase{"ten_seconds_in_2_5_total_over_2_2", {}, std::chrono::milliseconds(2500), 160000, "rtf_high"},
                      SlowCase{"ten_seconds_in_one_is_fine", {}, std::chrono::seconds(1), 160000, std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MLXInferenceProviderTest, MetricsOfASuccessfulRequest)
{
    ASSERT_TRUE(transcribe(pcm16Silence(16000)));
    // The three limits are those of the budget line in bytes, 1024, 256 and 768 MiB, and the
    // active memory is 100 MiB both before and after the inference.
    const std::vector<std::pair<std::string, double>> gauges = {
        {"quillo.asr.mlx.memory_limit_bytes", 1024.0 * asr::kMiB}, {"quillo.asr.mlx.cache_limit_bytes", 256.0 * asr::kMiB},
        {"quillo.asr.mlx.wired_limit_bytes", 768.0 * asr::kMiB},   {"quillo.asr.mlx.mem.active.start_bytes", 100.0 * asr::kMiB},
        {"quillo.asr.mlx.mem.active.end_bytes", 100.0 * asr::kMiB}, {"quillo.asr.mlx.mem.cache.start_bytes", 0},
        {"quillo.asr.mlx.mem.cache.end_bytes", 0},                  {"quillo.asr.mlx.mem.peak.end_bytes", 150.0 * asr::kMiB}};
    // In milliseconds: 200 for the load, 0 for decoding and 100 for the inference add up to the
    // 300 of the whole request.
    const std::vector<std::pair<std::string, double>> distributions = {{"quillo.asr.mlx.cache_wait.ms", 200},
                                                                       {"quillo.asr.mlx.request_wall.ms", 300},
                                                                       {"quillo.asr.mlx.decode_wall.ms", 0},
                                                                       {"quillo.asr.mlx.infer_wall.ms", 100}};
    // Eight gauges and four distributions; comparing the number as well makes an additional or
    // repeated metric fail the test.
    ASSERT_EQ(fx.metrics.size(), gauges.size() + distributions.size());
    for (const auto &[key, value] : gauges) {
        const auto *m = fx.metric(key);
        ASSERT_NE(m, nullptr) << key;
        EXPECT_EQ(m->kind, "gauge") << key;
        EXPECT_NEAR(m->value, value, 1e-6) << key;
        EXPECT_EQ(m->attributes, (core::MetricAttributes{{"provider", "local-mlx"}, {"slow_path", "0"}}));
    }
    for (const auto &[key, value] : distributions) {
        const auto *m = fx.metric(key);
        ASSERT_NE(m, nullptr) << key;
        EXPECT_EQ(m->kind, "distribution") << key;
        EXPECT_NEAR(m->value, value, 1e-6) << key;
    }
}

TEST_F(MLXInferenceProviderTest, AFailedInferenceWritesInferFailedAndRecordsNoMetrics)
{
    // The model fails when its 0.1 s are over, hence elapsed=0.100s in the line. The model's own
    // words must survive into the error the caller gets.
    fx.model->failure = asr::Qwen3ASRError{asr::Qwen3ASRErrorKind::GenerationFailed, "logits are NaN"};
    auto outcome = transcribe(pcm16Silence(16000));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), InferenceError::Kind::transcriptionFailed);
    EXPECT_NE(outcome.error().detail().find("logits are NaN"), std::string::npos);
    const auto failed = fx.perfWith("infer_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("elapsed=0.100s err=Transcription failed: "), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find(" mlxMem(active/cache/peak)=100.000/0.000/150.000MiB"), std::string::npos) << failed[0];
    EXPECT_TRUE(fx.metrics.empty());
    EXPECT_TRUE(fx.perfWith("request_done").empty());

    // No success yet: the next request still has no idle time.
    fx.model->failure.reset();
    // Idle time counts from the last successful inference. The failed request has left no such
    // moment, so this one still reports nil and not a time since the failure.
    ASSERT_TRUE(transcribe(pcm16Silence(16000)));
    EXPECT_NE(fx.perfWith("request_start")[1].find("idleSinceLastInfer=nil"), std::string::npos);
}

// Were the failed load kept as the cached result, the second request would get the old error
// without trying. The two entries in loadedFolders are the failed attempt and the good one;
// cache_ready is written for neither when no model came out, so the first request has none.
TEST_F(MLXInferenceProviderTest, ALoadFailureIsNotKeptAndTheNextRequestLoadsAgain)
{
    fx.loadFailure = asr::Qwen3ASRError{asr::Qwen3ASRErrorKind::ModelLoadFailed, "model.safetensors is truncated"};
    auto outcome = transcribe(pcm16Silence(16000));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().detail().find("model.safetensors is truncated"), std::string::npos);
    EXPECT_TRUE(fx.perfWith("cache_ready").empty());
    fx.loadFailure.reset();
    ASSERT_TRUE(transcribe(pcm16Silence(16000)));
    EXPECT_EQ(fx.loadedFolders.size(), 2u);
}

TEST_F(MLXInferenceProviderTest, StallLinesAt2_5And10SecondsForA12SecondInference)
{
    fx.model->inferTime = std::chrono::seconds(12);
    Started<TranscriptionOutcome> started(provider->transcribePCM16(pcm16Silence(16000), AudioFormat::liveCapture(), {}, {}));
    // The clock moves in steps of a quarter second, so the monitor gets its turn at each
    // checkpoint during the inference instead of seeing the 12 s pass in one jump.
    ASSERT_TRUE(advanceUntilDone(fx.clock, started, std::chrono::milliseconds(250)));
    ASSERT_TRUE(started.value());
    // Another 20 s after the result: a monitor still running would have the time to write a
    // further line, and the count of three would not hold.
    fx.clock.advance(std::chrono::seconds(20));
    async::drainEvents();

    const auto stalls = fx.perfWith("infer_in_flight");
    ASSERT_EQ(stalls.size(), 3u);
    const auto req = fx.perfWith("request_start")[0].substr(fx.perfWith("request_start")[0].find("req=") + 4, 8);
    const char *checkpoints[] = {"2", "5", "10"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stalls[i], "[PERF] local-mlx diag infer_in_flight req=" + req + " model=qwen3-asr-0.6b-4bit elapsed=" +
                                 checkpoints[i] + ".000s checkpoint=" + checkpoints[i] + "s");
    }
    // Each comparison adds 0 or 1, so the sum is the number of stall lines that reached the log at
    // error level.
    int errorLines = 0;
    for (const auto &[level, line] : fx.logLines)
        errorLines += level == DiagnosticLevel::error && line.find("infer_in_flight") != std::string::npos;
    EXPECT_EQ(errorLines, 3);
}

TEST_F(MLXInferenceProviderTest, CancellationDuringTheInferenceEndsItAndStopsTheMonitor)
{
    fx.model->inferTime = std::chrono::seconds(30);
    async::CancellationSource cancel;
    Started<TranscriptionOutcome> started(
        provider->transcribePCM16(pcm16Silence(16000), AudioFormat::liveCapture(), {}, cancel.token()));
    // After 3 s the 0.2 s load is over and the inference has run for about 2.8 s: past the
    // checkpoint at 2 s, before the one at 5 s. That gives exactly one stall line.
    fx.clock.advance(std::chrono::seconds(3));
    async::drainEvents();
    ASSERT_EQ(fx.perfWith("infer_in_flight").size(), 1u);
    cancel.cancel();
    async::drainEvents();
    // The clock has not moved since the cancellation, so the request ended because of it and not
    // because the remaining time of the 30 s inference ran out.
    ASSERT_TRUE(started.done());
    ASSERT_FALSE(started.value());
    EXPECT_TRUE(started.value().error().isCancelled());
    EXPECT_EQ(fx.perfWith("infer_failed").size(), 1u);
    // This would carry the inference over the checkpoints at 5 and 10 s; the count staying at one
    // shows that the monitor ended with the request.
    fx.clock.advance(std::chrono::seconds(30));
    async::drainEvents();
    EXPECT_EQ(fx.perfWith("infer_in_flight").size(), 1u);
    // The manager is shared by the whole process, so a ticket left open by a cancelled request
    // would outlive its provider.
    EXPECT_EQ(asr::WiredMemoryManager::shared().openTickets(), 0u);
}

struct PCMCase {
    const char *name;
    QByteArray bytes;
    std::vector<float> samples;
};

class PCM16DecodeTest : public ::testing::TestWithParam<PCMCase> {};

// Looks at the samples that reach the model and not at the text. The request also succeeds when no
// sample is left: the model is then called with an empty list.
TEST_P(PCM16DecodeTest, LittleEndianSamplesOverIgnoringAnOddByte)
{
    ProviderFixture fx;
    auto provider = fx.makeProvider();
    Started<TranscriptionOutcome> started(
        provider->transcribePCM16(GetParam().bytes, AudioFormat::liveCapture(), {}, {}));
    ASSERT_TRUE(advanceUntilDone(fx.clock, started));
    ASSERT_TRUE(started.value());
    ASSERT_EQ(fx.model->receivedSamples.size(), 1u);
    EXPECT_EQ(fx.model->receivedSamples[0], GetParam().samples);
}

// The bytes 00 40 are 0x4000 or 16384, and 16384 / 32768 is 0.5; the third byte, 07, has no
// partner and is dropped. In the extremes 00 80 is -32768, ff 7f is 32767 and ff ff is -1. The
// lengths are given because the data contains zero bytes, at which a plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Bytes, PCM16DecodeTest,
    ::testing::Values(PCMCase{"one_byte_gives_none", QByteArray("\x01", 1), {}},
                      PCMCase{"three_bytes_give_one", QByteArray("\x00\x40\x07", 3), {0.5f}},
                      PCMCase{"extremes", QByteArray("\x00\x80\xff\x7f\xff\xff", 6), {-1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}}),
    [](const auto &row) { return std::string(row.param.name); });

// One format has the wrong rate and the other the wrong number of channels. Read as 16 kHz mono,
// either would give a distorted recording and a plausible but wrong text, so the request is
// refused, and that before the model is loaded.
TEST_F(MLXInferenceProviderTest, PCM16InAnotherRateOrLayoutIsAnErrorNotATranscript)
{
    for (AudioFormat format : {AudioFormat{48000, 1, AudioEncoding::pcm16}, AudioFormat{16000, 2, AudioEncoding::pcm16}}) {
        auto outcome = transcribe(pcm16Silence(4800), {}, format);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), InferenceError::Kind::transcriptionFailed);
        EXPECT_EQ(outcome.error().detail(), "PCM16 audio must be 16000 Hz mono; got " + std::to_string(format.sampleRate) +
                                                " Hz with " + std::to_string(format.channels) + " channels.");
    }
    EXPECT_TRUE(fx.model->receivedSamples.empty());
    EXPECT_TRUE(fx.loadedFolders.empty());
}

TEST(MLXInferenceProviderFileTest, OtherEncodingsAreDecodedFromAPrivateTemporaryFileThatIsRemoved)
{
    quillo::testing::TempFolder temp;
    // Both ways out are tried, because the file has to be removed after a failed decoding just as
    // after a good one.
    for (bool decodeFails : {false, true}) {
        ProviderFixture fx;
        auto env = fx.environment();
        std::vector<std::filesystem::path> seen;
        std::vector<std::string> contents;
        // The test names this folder but does not create it, so the provider has to make it, with
        // access for the owner alone as checked below.
        env.temporaryAudioFolder = [&]() -> Result<std::filesystem::path, files::FileError> { return temp.path() / "quillo-mlx"; };
        env.loadAudioFile = [&](const std::filesystem::path &file) -> Result<std::vector<float>, asr::Qwen3ASRError> {
            seen.push_back(file);
            std::ifstream in(file, std::ios::binary);
            // The content has to be read inside the callback; once the request is over, the file
            // no longer exists.
            contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (decodeFails)
                return fail(asr::Qwen3ASRError{asr::Qwen3ASRErrorKind::AudioLoadFailed, "not a sound file"});
            return std::vector<float>(8000, 0.0f);
        };
        MLXInferenceProvider provider("m", fx.sinks(), env, fx.clock);
        // The bytes need not be a real WAV file, since the loader above does not parse them; they
        // only have to reach the file unchanged.
        Started<TranscriptionOutcome> started(provider.transcribePCM16("RIFF....WAVE", AudioFormat::standard(), {}, {}));
        ASSERT_TRUE(advanceUntilDone(fx.clock, started));

        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].parent_path(), temp.path() / "quillo-mlx");
        EXPECT_EQ(seen[0].extension(), ".wav");
        EXPECT_EQ(seen[0].filename().string().rfind("audio-", 0), 0u);
        EXPECT_EQ(contents[0], "RIFF....WAVE");
        EXPECT_FALSE(std::filesystem::exists(seen[0]));
        // The file type is not part of the comparison; what is left must be exactly read, write
        // and search for the owner, with nothing for group or others.
        EXPECT_EQ(std::filesystem::status(temp.path() / "quillo-mlx").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        if (decodeFails) {
            ASSERT_FALSE(started.value());
            EXPECT_NE(started.value().error().detail().find("not a sound file"), std::string::npos);
        } else {
            ASSERT_TRUE(started.value());
            EXPECT_NE(fx.perfWith("request_start")[0].find("format=wav@16000Hzx1"), std::string::npos);
            // The 8000 samples are those the loader returned, so the count comes from the decoded
            // audio and not from the 12 bytes sent.
            EXPECT_NE(fx.perfWith("decode_done")[0].find("samples=8000"), std::string::npos);
        }
    }
}

// No hint, an empty one and "auto" in any case leave the choice to the model. A Chinese hint, as a
// code, an English name or in Chinese characters, gives "Chinese". Anything else gives "English",
// even "ja" and "fr", so a new language code needs no entry of its own to get a result.
TEST(MLXLanguageHintTest, MapsHintsToTheModelsTwoLanguages)
{
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},          {"auto", std::nullopt},
        {"AuTo", std::nullopt},       {"zh-CN", "Chinese"},         {"ZH", "Chinese"},
        {"Chinese (Simplified)", "Chinese"}, {"中文", "Chinese"},   {"简体中文", "Chinese"},
        {"en-US", "English"},         {"ja", "English"},            {"fr", "English"}};
    for (const auto &[hint, expected] : cases)
        EXPECT_EQ(mlxdiag::languageHint(hint), expected) << hint.value_or("<none>");
}

TEST_F(MLXInferenceProviderTest, OptionsReachTheModel)
{
    TranscriptionOptions options;
    options.language = "zh-TW";
    ASSERT_TRUE(transcribe(pcm16Silence(16000), options));
    ASSERT_EQ(fx.model->receivedOptions.size(), 1u);
    EXPECT_EQ(fx.model->receivedOptions[0].language, "Chinese");
    EXPECT_FALSE(fx.model->receivedOptions[0].context); // no hotwords: no context at all
    // The caller sets neither value; the provider fills in the token limit and a temperature of
    // zero on its own.
    EXPECT_EQ(fx.model->receivedOptions[0].maxTokens, 4096);
    EXPECT_EQ(fx.model->receivedOptions[0].temperature, 0.0f);

    options.hotwords = {"Quillo", "libtorch"};
    ASSERT_TRUE(transcribe(pcm16Silence(16000), options));
    ASSERT_TRUE(fx.model->receivedOptions[1].context);
    EXPECT_NE(fx.model->receivedOptions[1].context->find("- Quillo\n- libtorch\n"), std::string::npos);
}

// The terms "term0" to "term1999" have 14890 characters between them, well over the 8192 bytes
// allowed for the context even before any list marks. The list is therefore cut, and the log says
// how many of the 2000 terms were included, but the request itself goes through.
TEST_F(MLXInferenceProviderTest, HotwordsCutByTheBudgetAreLoggedAndStillTranscribe)
{
    TranscriptionOptions options;
    for (int i = 0; i < 2000; ++i)
        options.hotwords.push_back("term" + std::to_string(i));
    ASSERT_TRUE(transcribe(pcm16Silence(16000), options));
    ASSERT_TRUE(fx.model->receivedOptions[0].context);
    EXPECT_LE(fx.model->receivedOptions[0].context->size(), 8192u);
    bool truncatedLine = false;
    for (const auto &[level, line] : fx.logLines)
        truncatedLine = truncatedLine || (level == DiagnosticLevel::error &&
                                          line.rfind("Hotword context truncated for MLX: included ", 0) == 0 &&
                                          line.find("/2000 terms") != std::string::npos);
    EXPECT_TRUE(truncatedLine);
}

TEST_F(MLXInferenceProviderTest, TheRequestedModelIsUsedAndReplacesTheLoadedOne)
{
    // A missing model id and an empty one both mean the provider's default model, so the two
    // requests share a single load.
    for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("")}) {
        TranscriptionOptions options;
        options.modelId = id;
        ASSERT_TRUE(transcribe(pcm16Silence(16000), options));
    }
    EXPECT_EQ(fx.loadedFolders, std::vector<std::filesystem::path>{"/models/qwen3-asr-0.6b-4bit"});
    TranscriptionOptions other;
    other.modelId = "qwen3-asr-1.7b-8bit";
    ASSERT_TRUE(transcribe(pcm16Silence(16000), other));
    EXPECT_EQ(fx.loadedFolders.back(), "/models/qwen3-asr-1.7b-8bit");
    EXPECT_NE(fx.perfWith("request_start").back().find("model=qwen3-asr-1.7b-8bit"), std::string::npos);
    EXPECT_TRUE(async::runToCompletion(provider->isWarmed("qwen3-asr-1.7b-8bit")));
    // No id asks about the default model, which had to make room for the other one: one model at a
    // time is held.
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));
}

TEST_F(MLXInferenceProviderTest, WarmUpKeepAliveAndEviction)
{
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));
    Started<Result<void, InferenceError>> warm(provider->prewarm(std::nullopt));
    ASSERT_TRUE(advanceUntilDone(fx.clock, warm));
    ASSERT_TRUE(warm.value());
    EXPECT_TRUE(async::runToCompletion(provider->isWarmed("qwen3-asr-0.6b-4bit")));
    EXPECT_TRUE(fx.perfLines.empty()); // prewarm writes no diagnostic line

    // The model is warm, so keepAlive() runs it once without loading; the 0.050 s in the line is
    // that run alone.
    Started<Result<void, InferenceError>> alive(provider->keepAlive(std::nullopt));
    ASSERT_TRUE(advanceUntilDone(fx.clock, alive));
    ASSERT_TRUE(alive.value());
    EXPECT_EQ(fx.loadedFolders.size(), 1u);
    EXPECT_EQ(fx.model->keepAliveRuns, 1);
    ASSERT_EQ(fx.perfLines.size(), 1u);
    EXPECT_EQ(fx.perfLines[0], "[PERF] local-mlx diag keepalive_done model=qwen3-asr-0.6b-4bit elapsed=0.050s");

    // Warm-up is not a recognition: the first request still has no idle time.
    ASSERT_TRUE(transcribe(pcm16Silence(16000)));
    EXPECT_NE(fx.perfWith("request_start")[0].find("idleSinceLastInfer=nil"), std::string::npos);

    // Clears the earlier lines so the three written by the eviction can be checked by position: it
    // opens with "begin" and closes with "done".
    fx.logLines.clear();
    async::runToCompletion(provider->evictResources());
    EXPECT_FALSE(async::runToCompletion(provider->isWarmed(std::nullopt)));
    // The eviction flushes once, in addition to dropping the model that isWarmed() no longer
    // finds.
    EXPECT_EQ(fx.flushes, 1);
    ASSERT_EQ(fx.logLines.size(), 3u);
    EXPECT_EQ(fx.logLines[0].second, "evictResources: begin \xE2\x80\x94 clearing KeepLastAsyncCache");
    EXPECT_EQ(fx.logLines[2].second, "evictResources: done");

    // keepAlive loads again when the model is gone.
    Started<Result<void, InferenceError>> again(provider->keepAlive(std::nullopt));
    ASSERT_TRUE(advanceUntilDone(fx.clock, again));
    EXPECT_EQ(fx.loadedFolders.size(), 2u);
}

TEST_F(MLXInferenceProviderTest, TheStreamCollectsEveryChunkAndYieldsOneCompletePart)
{
    auto [sender, audio] = core::makeAudioChunkStream();
    auto stream = provider->transcribe(std::move(audio), AudioFormat::liveCapture(), {});
    // Two chunks of 100 and 300 samples have to reach the model as one recording of 400, in a
    // single call.
    sender.send(pcm16Silence(100));
    sender.send(pcm16Silence(300));
    async::drainEvents();
    // The events are drained first, so an empty list means that the provider is waiting for the
    // end of the audio and not that it had no chance to run.
    EXPECT_TRUE(fx.model->receivedSamples.empty()); // nothing before the audio ends
    sender.finish();
    Started<StreamOutcome> read(readAll(stream));
    ASSERT_TRUE(advanceUntilDone(fx.clock, read));
    ASSERT_EQ(read.value().parts.size(), 1u);
    EXPECT_TRUE(read.value().parts[0].isComplete());
    EXPECT_FALSE(read.value().error);
    ASSERT_EQ(fx.model->receivedSamples.size(), 1u);
    EXPECT_EQ(fx.model->receivedSamples[0].size(), 400u);
}

TEST_F(MLXInferenceProviderTest, DroppingTheStreamCancelsTheRequest)
{
    fx.model->inferTime = std::chrono::seconds(30);
    {
        auto stream = provider->transcribe(core::singleChunkAudioStream(pcm16Silence(1600)), AudioFormat::liveCapture(), {});
        // One second is past the 0.2 s load, so the stream is dropped in the middle of the
        // inference and not while the model is still loading.
        fx.clock.advance(std::chrono::seconds(1));
        async::drainEvents();
        ASSERT_EQ(fx.perfWith("infer_start").size(), 1u);
    }
    async::drainEvents();
    EXPECT_EQ(fx.perfWith("infer_failed").size(), 1u);
    EXPECT_NE(fx.perfWith("infer_failed")[0].find("err=Request was cancelled."), std::string::npos);
}

// The push-to-talk limit of 12000 ms is taken from the context. The compose limit is absent at
// first, which means unlimited, and becomes a bound as soon as the context has one. The provider's
// own part is the 30 s for finalisation, twice what the fallback policy below gives.
TEST_F(MLXInferenceProviderTest, SessionPolicyKeepsTheCaptureDefaultsWithLongerFinalisation)
{
    using namespace std::chrono_literals;
    session::SessionPolicyContext context{200, 12000, std::nullopt, 8000, 300000};
    const auto policy = provider->sessionPolicy(context);
    EXPECT_EQ(policy.capture.pushToTalkWatchdog, session::CaptureWatchdogPolicy::bounded(12000));
    EXPECT_EQ(policy.capture.composeWatchdog, session::CaptureWatchdogPolicy::unlimited());
    EXPECT_EQ(policy.finalization, (session::SessionFinalizationPolicy{30s, 30s, 30s}));
    EXPECT_EQ(policy.realtimeHealth, session::RealtimeSessionHealthPolicy(3s, 1));
    context.defaultComposeWatchdogMs = 45000;
    EXPECT_EQ(provider->sessionPolicy(context).capture.composeWatchdog, session::CaptureWatchdogPolicy::bounded(45000));
}

TEST(SessionPolicyFallbackTest, BoundsTheWatchdogsByTheContextAndGives15SecondFinalisation)
{
    using namespace std::chrono_literals;
    const auto withoutCompose = session::SessionPolicy::fallbackDefaults({200, 12000, std::nullopt, 8000, 300000});
    EXPECT_EQ(withoutCompose.capture.pushToTalkWatchdog, session::CaptureWatchdogPolicy::bounded(12000));
    EXPECT_EQ(withoutCompose.capture.composeWatchdog, session::CaptureWatchdogPolicy::unlimited());
    EXPECT_EQ(withoutCompose.finalization, (session::SessionFinalizationPolicy{15s, 15s, 15s}));
    EXPECT_EQ(withoutCompose.realtimeHealth.connectTimeout, 3s);
    EXPECT_EQ(withoutCompose.realtimeHealth.maxConnectRetries, 1);
    // The other fields are zero this time, and the bounds still come out as 5000 and 45000: each
    // watchdog depends on its own field alone.
    const auto withCompose = session::SessionPolicy::fallbackDefaults({0, 5000, 45000, 0, 0});
    EXPECT_EQ(withCompose.capture.pushToTalkWatchdog, session::CaptureWatchdogPolicy::bounded(5000));
    EXPECT_EQ(withCompose.capture.composeWatchdog, session::CaptureWatchdogPolicy::bounded(45000));
}

// Audio sent through the transport comes back as the provider's transcript, in one complete part
// with the text the model gives by default.
TEST_F(MLXInferenceProviderTest, MakesAFreshTransportOverItself)
{
    auto transport = provider->makeSessionTransport();
    ASSERT_TRUE(async::runToCompletion(transport->connect(AudioFormat::liveCapture(), {}, {})));
    ASSERT_TRUE(async::runToCompletion(transport->send(pcm16Silence(800))));
    ASSERT_TRUE(async::runToCompletion(transport->endAudio()));
    Started<StreamOutcome> read(readAll(transport->events()));
    ASSERT_TRUE(advanceUntilDone(fx.clock, read));
    ASSERT_EQ(read.value().parts.size(), 1u);
    EXPECT_EQ(read.value().parts[0].completeResult()->text, "hello world");
    // The first transport is still alive at this point, so a different pointer does mean that a
    // second one was made.
    EXPECT_NE(provider->makeSessionTransport().get(), transport.get());
}

} // namespace
