/*
 * Lets tests run MLXInferenceProvider with no real model and no real waiting. ProviderFixture
 * holds the clock, the model and the settings; the callbacks it hands out read its fields when
 * called, so a field changed later takes effect at the next call, and the fixture must outlive its
 * providers. Loading, transcription and keep-alive sleep on that one ManualClock and finish as the
 * test advances it. Started runs a task and stores its result, and advanceUntilDone alternates
 * clock steps with event draining until the result is there.
 */
#pragma once
// Fakes for the on-device recogniser's tests: a speech model and a loader that
// take their time on a manual clock, an environment of plain fields, sinks that
// record every line and metric, and helpers that drive tasks and streams.
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceProvider.h"
#include "TranscriptionPartReader.h"

namespace quillo::inference::transcribe::ondevice::testing {

using namespace std::chrono_literals;
using session::testing::readAll;
using session::testing::StreamOutcome;

// Takes `inferTime` on the clock per transcription (cancellable), then returns
// the scripted text, or `failure` when set. Records what it was given.
class FakeSpeechModel final : public OnDeviceSpeechModel {
public:
    explicit FakeSpeechModel(async::Clock &clock) : m_clock(clock) {}

    QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribe(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel) override
    {
        // Recorded before the sleep, so cancelled and failing calls leave an entry too. The
        // samples are copied, not moved, because their count is needed below for the duration.
        receivedSamples.push_back(samples);
        receivedOptions.push_back(options);
        const auto slept = co_await async::sleepFor(inferTime, cancel, m_clock);
        // Cancellation is tested before `failure`, so a cancelled call reports Cancelled even when
        // a failure is scripted.
        if (slept == async::SleepOutcome::Cancelled)
            co_return fail(asr::Qwen3ASRError{asr::Qwen3ASRErrorKind::Cancelled, "stopped"});
        if (failure)
            co_return fail(*failure);
        asr::TranscriptionResult result;
        result.text = text;
        result.language = options.language;
        // Counts 16000 samples to the second: 8000 samples give 0.5.
        result.audioDuration = static_cast<double>(samples.size()) / 16000.0;
        // The configured time in seconds, not a measurement: 100ms gives 0.1.
        result.processingTime = std::chrono::duration<double>(inferTime).count();
        co_return result;
    }

    // Work ahead: what it was fed, chunk by chunk.
    struct RecordingAhead final : AudioAhead {
        // Chunks are kept apart, so a test can check where the audio was split as well as its
        // bytes.
        void append(const QByteArray &pcm16) override { fed.push_back(pcm16); }
        std::vector<QByteArray> fed;
    };
    std::shared_ptr<AudioAhead> beginAudioAhead(const asr::TranscribeOptions &options) override
    {
        aheadOptions.push_back(options);
        // Holds the latest one only. Shared ownership keeps its chunks readable after the provider
        // has let go of it.
        handedOut = std::make_shared<RecordingAhead>();
        return handedOut;
    }
    QCoro::Task<Result<asr::TranscriptionResult, asr::Qwen3ASRError>>
    transcribeWithAhead(std::vector<float> samples, asr::TranscribeOptions options, async::CancellationToken cancel,
                        std::shared_ptr<AudioAhead> ahead) override
    {
        // The work ahead is noted but has no effect on the text. This path also adds to
        // receivedSamples through transcribe(), so only receivedAhead tells the two kinds of call
        // apart.
        receivedAhead.push_back(std::move(ahead));
        return transcribe(std::move(samples), std::move(options), std::move(cancel));
    }

    QCoro::Task<Result<void, asr::Qwen3ASRError>> keepAlive() override
    {
        // Counted at the start, so a run still sleeping is already included.
        ++keepAliveRuns;
        // The empty token means this sleep is not tied to any caller's cancellation. `failure` is
        // not consulted here either; a keep-alive ends in success.
        co_await async::sleepFor(keepAliveTime, {}, m_clock);
        co_return Result<void, asr::Qwen3ASRError>{};
    }

    async::Duration inferTime = 100ms;
    async::Duration keepAliveTime = 50ms;
    std::string text = "hello world";
    // Read after the sleep, so setting it while a transcription is waiting still makes that one
    // fail.
    std::optional<asr::Qwen3ASRError> failure;
    std::vector<std::vector<float>> receivedSamples;
    std::vector<asr::TranscribeOptions> receivedOptions;
    std::shared_ptr<RecordingAhead> handedOut;
    std::vector<asr::TranscribeOptions> aheadOptions; // what each work ahead was begun for
    std::vector<std::shared_ptr<AudioAhead>> receivedAhead;
    int keepAliveRuns = 0;

private:
    async::Clock &m_clock;
};

struct RecordedMetric {
    std::string kind; // "gauge" or "distribution"
    std::string key;
    double value = 0;
    core::MetricAttributes attributes;
};

// A provider over fakes: every machine check passes, the model folder is
// complete, loading takes `loadTime` on the manual clock.
struct ProviderFixture {
    // Must stay above `model`: members are initialised in order, and the model takes a reference
    // to this clock.
    async::ManualClock clock;
    std::shared_ptr<FakeSpeechModel> model = std::make_shared<FakeSpeechModel>(clock);
    async::Duration loadTime = 200ms;
    std::vector<std::filesystem::path> loadedFolders;
    std::optional<asr::Qwen3ASRError> loadFailure;
    bool backend = true;
    // 16 GiB. The ull suffix makes the shift 64 bits wide, as the result does not fit in an int.
    std::uint64_t memory = 16ull << 30;
    bool computeLibrary = true;
    std::vector<std::string> missingFiles;
    std::vector<std::string> tokenizerRepairs;
    int flushes = 0;
    std::vector<std::string> perfLines;
    std::vector<std::string> traceLines;
    std::vector<std::pair<DiagnosticLevel, std::string>> logLines;
    std::vector<RecordedMetric> metrics;

    MLXInferenceEnvironment environment()
    {
        // Members not assigned below keep what system() gave them.
        MLXInferenceEnvironment env = MLXInferenceEnvironment::system();
        env.hasTensorBackend = [this] { return backend; };
        env.physicalMemoryBytes = [this] { return memory; };
        env.locateComputeLibrary = [this] {
            return computeLibrary ? std::optional<std::filesystem::path>("/lib/compute") : std::nullopt;
        };
        // An id with a slash has no folder: "org/m" gives nullopt, while "m" gives /models/m.
        env.modelDirectory = [](const std::string &id) -> std::optional<std::filesystem::path> {
            if (id.find('/') != std::string::npos)
                return std::nullopt;
            return std::filesystem::path("/models") / id;
        };
        env.ensureTokenizerLinkedIfMissing = [this](const std::string &id) { tokenizerRepairs.push_back(id); };
        env.missingModelFiles = [this](const std::filesystem::path &) { return missingFiles; };
        env.loadModel = [this](std::filesystem::path folder) { return load(std::move(folder)); };
        env.runtimeBudget = [](const DiagnosticLogSink &) {
            return asr::RuntimeBudgetProfile{1024 * asr::kMiB, 256 * asr::kMiB, 768 * asr::kMiB, 0, 0};
        };
        // The same reading each time, so a snapshot taken before a load equals one taken after it.
        env.memorySnapshot = [] { return asr::RuntimeMemorySnapshot{100 * asr::kMiB, 0, 150 * asr::kMiB}; };
        env.flushMemoryPool = [this] { ++flushes; };
        return env;
    }

    QCoro::Task<Result<OnDeviceSpeechModelPointer, asr::Qwen3ASRError>> load(std::filesystem::path folder)
    {
        // Noted before the wait, so failed and unfinished loads are listed as well.
        loadedFolders.push_back(folder);
        co_await async::sleepFor(loadTime, {}, clock);
        if (loadFailure)
            co_return fail(*loadFailure);
        // Each successful load hands out the same fake, so its records run on across reloads.
        co_return OnDeviceSpeechModelPointer(model);
    }

    MLXInferenceProvider::Sinks sinks()
    {
        MLXInferenceProvider::Sinks s;
        s.perf = [this](const std::string &line) { perfLines.push_back(line); };
        s.trace = [this](const std::string &line) { traceLines.push_back(line); };
        s.diagnostics = [this](DiagnosticLevel level, const std::string &line) { logLines.emplace_back(level, line); };
        // Gauges and distributions share one list in order of arrival; `kind` tells them apart.
        s.metrics.metricGauge = [this](std::string key, double value, core::MetricAttributes attributes) {
            metrics.push_back({"gauge", std::move(key), value, std::move(attributes)});
        };
        s.metrics.metricDistributionMs = [this](std::string key, double value, core::MetricAttributes attributes) {
            metrics.push_back({"distribution", std::move(key), value, std::move(attributes)});
        };
        return s;
    }

    std::unique_ptr<MLXInferenceProvider> makeProvider(std::string defaultModel = "qwen3-asr-0.6b-4bit")
    {
        return std::make_unique<MLXInferenceProvider>(std::move(defaultModel), sinks(), environment(), clock);
    }

    // The perf lines that contain `word`.
    std::vector<std::string> perfWith(const std::string &word) const
    {
        std::vector<std::string> out;
        for (const auto &line : perfLines)
            if (line.find(word) != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Finds the first metric with this key, or null. The pointer goes into the vector, so it may
    // dangle once another metric is recorded.
    const RecordedMetric *metric(const std::string &key) const
    {
        for (const auto &m : metrics)
            if (m.key == key)
                return &m;
        return nullptr;
    }
};

// A task's result once it has finished.
template <class T>
class Started {
public:
    // A QCoro task starts at once, so the work runs up to its first suspension in here. m_state
    // must be declared before m_run, since run() needs the pointer. The coroutine holds its own
    // share of the state, so storing the result does not depend on this object's address.
    explicit Started(QCoro::Task<T> task) : m_state(std::make_shared<std::optional<T>>()), m_run(run(std::move(task), m_state)) {}
    bool done() const { return m_state->has_value(); }
    // Call only once done() is true; before that the optional is empty and dereferencing it is
    // undefined.
    T &value() { return **m_state; }

private:
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> state)
    {
        auto value = co_await std::move(task);
        state->emplace(std::move(value));
    }
    std::shared_ptr<std::optional<T>> m_state;
    QCoro::Task<> m_run;
};

// Advances the clock in steps of `step` until the task is done (at most `limit`).
template <class T>
bool advanceUntilDone(async::ManualClock &clock, Started<T> &started, async::Duration step = 10ms,
                      async::Duration limit = 60s)
{
    // Lets work that is already due finish first, so a task needing no time leaves the clock
    // untouched.
    async::drainEvents();
    // Small steps matter for chained sleeps: the second starts only when the first has resumed,
    // which takes a drain. `step` must be above zero. The limit is tested before each step, so
    // 25ms steps with a 60ms limit move the clock 75ms.
    for (async::Duration passed{}; !started.done() && passed < limit; passed += step) {
        clock.advance(step);
        async::drainEvents();
    }
    return started.done();
}

inline QByteArray pcm16Silence(std::size_t samples)
{
    // Two bytes per sample: 16000 samples make 32000 zero bytes.
    return QByteArray(static_cast<qsizetype>(samples * 2), '\0');
}

} // namespace quillo::inference::transcribe::ondevice::testing
