/*
 * Runs speech recognition on this machine and measures each request. The transcription entry
 * points lead to one coroutine that checks readiness, decodes the audio to samples, fetches the
 * model from the cache and runs it, looking for cancellation between the steps. Prewarming and
 * keep-alive share the same readiness check and cache, so a model they loaded is there for the
 * next request. Platform access goes through an environment of replaceable functions, and log
 * lines and metrics go to sinks, several of which may be empty. The time of the last success is
 * kept between requests to report idle time.
 */
#include "quillo/inference/transcribe/ondevice/MLXInferenceProvider.h"
#include "quillo/inference/transcribe/ondevice/PCM16Samples.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/asr/Qwen3ASRAudio.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/TemporaryAudioFolder.h"
#include "quillo/bridge/NumberFormat.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/WholeRecording.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"
#include "quillo/inference/transcribe/ondevice/InferenceStallMonitor.h"
#include "quillo/inference/transcribe/ondevice/MLXInferenceDiagnostics.h"
#include "quillo/inference/transcribe/ondevice/MLXRequestFigures.h"
#include "quillo/inference/transcribe/session/MLXSessionTransport.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace quillo::inference::transcribe::ondevice {

namespace {

using namespace std::chrono_literals;

double secondsBetween(async::MonotonicTime from, async::MonotonicTime to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Keeps a cancellation apart from a failure, so a request the user gave up is not reported as a
// failed transcription.
InferenceError toInferenceError(const asr::Qwen3ASRError &error)
{
    if (error.kind == asr::Qwen3ASRErrorKind::Cancelled)
        return InferenceError::cancelled();
    return InferenceError::transcriptionFailed(error.description());
}

// The first eight characters of a random UUID: enough to tell the log lines of nearby requests
// apart, but not a guarantee of uniqueness.
std::string newRequestID()
{
    return Uuid::random().toString().substr(0, 8);
}

// Holds a wired-memory ticket of the budget's size while one inference runs;
// gives it back exactly once, at the end or at once on cancellation.
class InferenceWiredScope {
public:
    // Starts the ticket before hooking up the cancellation, so the ticket cannot be ended before
    // it exists. A negative size counts as zero.
    InferenceWiredScope(std::int64_t bytes, const async::CancellationToken &cancel)
        : m_state(std::make_shared<State>())
    {
        asr::WiredMemoryManager::shared().start(m_state->id, std::max<std::int64_t>(bytes, 0),
                                                asr::RuntimeTuning::inferenceWiredPolicy(),
                                                asr::WiredTicketKind::Active);
        // Captures the shared state and not the scope itself, so the callback stays valid even if
        // the scope is going away.
        m_registration = cancel.onCancel([state = m_state] { state->end(); });
    }
    InferenceWiredScope(const InferenceWiredScope &) = delete;
    InferenceWiredScope &operator=(const InferenceWiredScope &) = delete;
    ~InferenceWiredScope()
    {
        // Unhooks the callback, then ends the ticket. If a cancellation has already ended it, the
        // second call does nothing.
        m_registration.reset();
        m_state->end();
    }

private:
    struct State {
        Uuid id = Uuid::random();
        std::atomic<bool> ended{false};
        // Cancellation and the destructor may both get here, possibly from different threads. The
        // atomic exchange lets the first one through, and the other sees true and leaves the
        // ticket alone.
        void end()
        {
            if (!ended.exchange(true))
                asr::WiredMemoryManager::shared().end(id, asr::RuntimeTuning::inferenceWiredPolicy());
        }
    };
    std::shared_ptr<State> m_state;
    async::CancellationRegistration m_registration;
};

// The budget policy is applied once per process and its profile kept. Later calls return the
// stored profile and log nothing, whichever sink they pass. Callers that arrive during the first
// call wait for it to finish, so they do not read a half-filled profile.
asr::RuntimeBudgetProfile processRuntimeBudget(const DiagnosticLogSink &firstUse)
{
    static std::once_flag once;
    static asr::RuntimeBudgetProfile profile;
    std::call_once(once, [&] {
        profile = asr::RuntimeTuning::applyBudgetPolicy([&](std::string_view line) {
            if (firstUse)
                firstUse(DiagnosticLevel::info, std::string(line));
        });
        if (firstUse)
            firstUse(DiagnosticLevel::info, mlxdiag::budgetAppliedLine(profile));
    });
    return profile;
}

// Sends byte figures as gauges and durations as distributions, skipping either kind whose function
// is empty. The figures hold seconds, so 0.25 s is recorded as 250 ms. Both kinds carry the slow
// flag as an attribute, so slow and fast requests can be compared.
void recordRequestMetrics(const OnDeviceMetricsSink &metrics, const mlxdiag::RequestFigures &f, bool slow)
{
    const core::MetricAttributes attributes{{"provider", MLXInferenceProvider::kIdentifier},
                                            {"slow_path", slow ? "1" : "0"}};
    if (const auto &gauge = metrics.metricGauge) {
        gauge("quillo.asr.mlx.memory_limit_bytes", static_cast<double>(f.budget.memoryLimitBytes), attributes);
        gauge("quillo.asr.mlx.cache_limit_bytes", static_cast<double>(f.budget.cacheLimitBytes), attributes);
        gauge("quillo.asr.mlx.wired_limit_bytes", static_cast<double>(f.budget.wiredLimitBytes), attributes);
        gauge("quillo.asr.mlx.mem.active.start_bytes", static_cast<double>(f.memoryAtStart.activeBytes), attributes);
        gauge("quillo.asr.mlx.mem.active.end_bytes", static_cast<double>(f.memoryAtEnd.activeBytes), attributes);
        gauge("quillo.asr.mlx.mem.cache.start_bytes", static_cast<double>(f.memoryAtStart.cacheBytes), attributes);
        gauge("quillo.asr.mlx.mem.cache.end_bytes", static_cast<double>(f.memoryAtEnd.cacheBytes), attributes);
        gauge("quillo.asr.mlx.mem.peak.end_bytes", static_cast<double>(f.memoryAtEnd.peakBytes), attributes);
    }
    if (const auto &distribution = metrics.metricDistributionMs) {
        distribution("quillo.asr.mlx.cache_wait.ms", f.cacheWait * 1000, attributes);
        distribution("quillo.asr.mlx.request_wall.ms", f.total * 1000, attributes);
        distribution("quillo.asr.mlx.decode_wall.ms", f.decodeWall * 1000, attributes);
        distribution("quillo.asr.mlx.infer_wall.ms", f.inferWall * 1000, attributes);
    }
}

} // namespace

// Binds each step the provider takes outside its own code to the real implementation. Another
// environment can be passed to the longer constructor, together with another clock.
MLXInferenceEnvironment MLXInferenceEnvironment::system()
{
    MLXInferenceEnvironment env;
    // This build computes on the CPU tensor backend, which is linked in.
    env.hasTensorBackend = [] { return true; };
    // A size that could not be found, zero or negative, becomes 0. Without this check a negative
    // number would turn into a huge unsigned one and pass the minimum memory test.
    env.physicalMemoryBytes = [] {
        const auto bytes = asr::RuntimeTuning::deviceMemoryInfo().physicalMemoryBytes;
        return bytes > 0 ? static_cast<std::uint64_t>(bytes) : std::uint64_t{0};
    };
    env.locateComputeLibrary = [] { return models::MLXMetalLibraryLocator::locate(); };
    env.modelDirectory = [](const std::string &modelId) {
        return models::MLXModelDirectoryResolver::modelDirectory(modelId);
    };
    env.ensureTokenizerLinkedIfMissing = [](const std::string &modelId) {
        models::MLXModelDirectoryResolver::ensureTokenizerLinkedIfMissing(modelId);
    };
    env.missingModelFiles = [](const std::filesystem::path &folder) {
        return models::MLXModelDirectoryResolver::missingModelFiles(folder);
    };
    env.loadModel = qwen3ASRModelLoader();
    env.runtimeBudget = processRuntimeBudget;
    env.memorySnapshot = [] { return asr::RuntimeTuning::captureMemorySnapshot(); };
    env.flushMemoryPool = [] { asr::Qwen3ASRSTT::flushMemoryPool(); };
    env.temporaryAudioFolder = [] { return audio::privateTemporaryFolder("quillo-mlx"); };
    env.loadAudioFile = [](const std::filesystem::path &file) { return asr::loadAudio(file); };
    return env;
}

MLXInferenceProvider::MLXInferenceProvider(std::string defaultModel, Sinks sinks, MLXInferenceEnvironment environment,
                                           async::Clock &clock)
    : m_defaultModel(std::move(defaultModel)), m_sinks(std::move(sinks)), m_env(std::move(environment)), m_clock(clock)
{
    // The cache calls back into this object to load a model on a miss, so it must not be used once
    // the provider is gone. The provider owns it for that reason.
    m_cache = std::make_unique<ModelCache>(
        [this](std::string key, async::CancellationToken token) { return loadModel(std::move(key), std::move(token)); });
}

MLXInferenceProvider::MLXInferenceProvider(std::string defaultModel, Sinks sinks)
    : MLXInferenceProvider(std::move(defaultModel), std::move(sinks), MLXInferenceEnvironment::system(),
                           async::SystemClock::shared())
{
}

MLXInferenceProvider::~MLXInferenceProvider() = default;

// An empty identifier counts the same as none: both select the default model. Cache keys come from
// here too, so naming the default explicitly finds the same entry.
std::string MLXInferenceProvider::resolveModel(const std::optional<std::string> &model) const
{
    return model && !model->empty() ? *model : m_defaultModel;
}

void MLXInferenceProvider::log(DiagnosticLevel level, const std::string &message)
{
    if (m_sinks.diagnostics)
        m_sinks.diagnostics(level, message);
}

// Adds the trace's prefix once and sends the same line to both the performance sink and the
// diagnostic log.
void MLXInferenceProvider::emitDiag(const core::InferenceTrace &trace, const std::string &message)
{
    const std::string line = trace.prefix("PERF") + "local-mlx diag " + message;
    if (m_sinks.perf)
        m_sinks.perf(line);
    log(DiagnosticLevel::info, line);
}

void MLXInferenceProvider::emitPerf(const std::string &line)
{
    if (m_sinks.perf)
        m_sinks.perf(line);
}

// Answers for the default model only and returns a plain yes or no. The checks follow the order
// used before a request, but nothing is repaired or loaded here.
QCoro::Task<bool> MLXInferenceProvider::isAvailable()
{
    if (!m_env.hasTensorBackend())
        co_return false;
    if (m_env.physicalMemoryBytes() < kMinimumPhysicalMemory)
        co_return false;
    if (!m_env.locateComputeLibrary())
        co_return false;
    const auto folder = m_env.modelDirectory(m_defaultModel);
    co_return folder && m_env.missingModelFiles(*folder).empty();
}

// Runs before each load or inference and explains the first obstacle it finds: tensor backend,
// memory, compute library, then model files. It does not load the model, so success means only
// that a load can be tried.
Result<void, InferenceError> MLXInferenceProvider::ensureModelReady(const std::string &modelId)
{
    using Status = app::MLXCompatibilityStatus;
    if (!m_env.hasTensorBackend())
        return fail(InferenceError::providerUnavailable(Status(Status::NoMetal{}).userMessage()));
    const std::uint64_t memory = m_env.physicalMemoryBytes();
    if (memory < kMinimumPhysicalMemory)
        return fail(InferenceError::providerUnavailable(
            Status(Status::InsufficientMemory{memory, kMinimumPhysicalMemory}).userMessage()));
    if (!m_env.locateComputeLibrary())
        return fail(InferenceError::providerUnavailable(
            "Built-in speech recognition is not available. Please reinstall the app or contact support."));
    // Must come before the file check, so that a tokenizer linked just now is not listed as
    // missing.
    m_env.ensureTokenizerLinkedIfMissing(modelId);
    const std::optional<std::filesystem::path> folder = m_env.modelDirectory(modelId);
    // An identifier that names no folder lacks every file.
    const std::vector<std::string> missing =
        folder ? m_env.missingModelFiles(*folder) : models::MLXModelDirectoryResolver::requiredFiles();
    if (missing.empty())
        return {};
    // Names the folder if there is one, else the identifier, and joins the files with commas, as
    // in "Missing: a, b."
    std::string reason = "Built-in model is not ready at " + (folder ? folder->string() : modelId) + ". Missing: ";
    for (std::size_t i = 0; i < missing.size(); ++i)
        reason += (i ? ", " : "") + missing[i];
    reason += ".";
    return fail(InferenceError::providerUnavailable(std::move(reason)));
}

// The cache's loader. It looks the folder up again, since the readiness check hands on no path and
// the folder may have gone in the meantime.
QCoro::Task<Result<OnDeviceSpeechModelPointer, InferenceError>>
MLXInferenceProvider::loadModel(std::string modelId, async::CancellationToken token)
{
    const auto folder = m_env.modelDirectory(modelId);
    if (!folder)
        co_return fail(InferenceError::providerUnavailable("Built-in model is not ready at " + modelId + "."));
    // The token is not passed on, so a cancellation does not interrupt a load under way. It is
    // looked at afterwards and takes precedence over a load error.
    auto loaded = co_await m_env.loadModel(*folder);
    // An eviction while the model loaded: the model is not handed out.
    if (token.isCancelled())
        co_return fail(InferenceError::cancelled());
    if (!loaded)
        co_return fail(toInferenceError(loaded.error()));
    co_return std::move(*loaded);
}

// Gives the samples the model takes. Raw PCM16 is converted in memory, while the other encodings
// go through a temporary file, because the audio loader reads from a path.
QCoro::Task<Result<std::vector<float>, InferenceError>> MLXInferenceProvider::decode(QByteArray audio,
                                                                                     AudioFormat format)
{
    if (format.encoding == AudioEncoding::pcm16) {
        // Raw samples carry no header: a buffer in another rate or layout
        // would be read as 16 kHz mono and give a wrong transcript.
        if (format.sampleRate != 16000 || format.channels != 1)
            co_return fail(InferenceError::transcriptionFailed(
                "PCM16 audio must be 16000 Hz mono; got " + std::to_string(format.sampleRate) + " Hz with " +
                std::to_string(format.channels) + " channels."));
        co_return decodePCM16Mono(audio);
    }

    auto folder = m_env.temporaryAudioFolder();
    if (!folder)
        co_return fail(InferenceError::transcriptionFailed(folder.error().describe()));
    // The random part keeps requests that decode at the same time from overwriting each other's
    // file, and the extension follows the encoding.
    const std::filesystem::path file =
        *folder / ("audio-" + Uuid::random().toString() + "." + std::string(fileExtension(format.encoding)));
    auto written = files::writeFileAtomically(file, std::string_view(audio.constData(), static_cast<std::size_t>(audio.size())));
    if (!written)
        co_return fail(InferenceError::transcriptionFailed(written.error().describe()));

    // The future is made in a statement of its own: GCC 12 mishandles
    // temporaries (here the lambda and its path) inside a co_await expression.
    auto decoding = QtConcurrent::run([loader = m_env.loadAudioFile, file] { return loader(file); });
    // The file is read and decoded on a pool thread, which keeps the main thread free. The task
    // owns copies of the loader and the path, so it does not touch the provider.
    auto samples = co_await decoding;
    std::error_code ignored; // a temporary file that cannot be removed fails nothing
    // Removed before the result is looked at, so a recording that fails to decode does not leave
    // its file behind either.
    std::filesystem::remove(file, ignored);
    if (!samples)
        co_return fail(toInferenceError(samples.error()));
    co_return std::move(*samples);
}

core::TranscriptionPartStream MLXInferenceProvider::transcribe(core::AudioChunkStream audio, AudioFormat format,
                                                               TranscriptionOptions options)
{
    // The provider, format and options are captured for a call that comes later, when the
    // recording is handed over in one piece. The provider must therefore outlive the stream's
    // work.
    return core::recogniseWholeRecording(
        std::move(audio), [this, format, options](QByteArray data, async::CancellationToken token) {
            return transcribePCM16(std::move(data), format, options, std::move(token));
        });
}

QCoro::Task<Result<TranscriptionResult, InferenceError>>
MLXInferenceProvider::transcribePCM16(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                      async::CancellationToken cancel)
{
    return transcribePCM16WithAhead(std::move(audio), format, std::move(options), std::move(cancel), nullptr);
}

std::shared_ptr<session::MLXSessionTranscribing::AudioAhead>
MLXInferenceProvider::beginAudioAhead(const TranscriptionOptions &options)
{
    async::assertMainThread();
    // Only a model already loaded can work ahead; a load is never started here.
    const std::optional<OnDeviceSpeechModelPointer> model = m_cache->held(resolveModel(options.modelId));
    // The options are built without log lines here, because the transcription that follows builds
    // them again and reports then. Otherwise a hotword warning would appear twice for one
    // utterance. A null result means there is no work ahead, and the transcription runs without
    // it.
    return model && *model ? (*model)->beginAudioAhead(modelOptionsFor(options, false)) : nullptr;
}

QCoro::Task<Result<TranscriptionResult, InferenceError>>
MLXInferenceProvider::transcribePCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                               async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead)
{
    return transcribeTracedPCM16WithAhead(std::move(audio), format, std::move(options), std::move(cancel),
                                          std::move(ahead), core::InferenceTrace());
}

// The path that every transcription takes. Each step that fails ends the request with its error,
// and cancellation is looked at after each wait, so a cancelled request does not go on to the next
// costly step. Failures before the inference return without a summary or metrics.
QCoro::Task<Result<TranscriptionResult, InferenceError>>
MLXInferenceProvider::transcribeTracedPCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                                     async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead,
                                                     core::InferenceTrace trace)
{
    // The last success time and the cache are used without a lock here, so requests have to start
    // on the main thread.
    async::assertMainThread();
    const auto requestStart = m_clock.now();
    mlxdiag::RequestFigures figures;
    if (m_lastSuccessfulInferenceAt)
        figures.idleSinceLastInfer = secondsBetween(*m_lastSuccessfulInferenceAt, requestStart);
    const std::string modelId = resolveModel(options.modelId);
    const std::string req = newRequestID();
    const std::string tag = mlxdiag::requestTag(req, modelId);
    emitDiag(trace, mlxdiag::requestStartLine(tag, audio.size(), format, figures.idleSinceLastInfer));

    // Comes before decoding, so a request that cannot run fails without writing a temporary file
    // or converting samples.
    if (auto ready = ensureModelReady(modelId); !ready)
        co_return fail(ready.error());
    if (cancel.isCancelled())
        co_return fail(InferenceError::cancelled());

    const auto decodeStart = m_clock.now();
    auto samples = co_await decode(std::move(audio), format);
    if (!samples)
        co_return fail(samples.error());
    figures.decodeWall = secondsBetween(decodeStart, m_clock.now());
    emitDiag(trace, mlxdiag::decodeDoneLine(tag, samples->size(), figures.decodeWall));
    if (cancel.isCancelled())
        co_return fail(InferenceError::cancelled());

    // The wait covers whatever the cache has to do: close to zero for a model it holds, the whole
    // load for one it does not.
    const auto cacheStart = m_clock.now();
    auto model = co_await m_cache->get(modelId);
    if (!model)
        co_return fail(model.error());
    figures.cacheWait = secondsBetween(cacheStart, m_clock.now());
    emitDiag(trace, mlxdiag::cacheReadyLine(tag, figures.cacheWait));
    if (cancel.isCancelled())
        co_return fail(InferenceError::cancelled());

    const asr::TranscribeOptions modelOptions = modelOptionsFor(options);
    const auto inferStart = m_clock.now();
    emitDiag(trace, mlxdiag::inferStartLine(tag));
    // Gets its own copy of the trace, since reports come while this coroutine is suspended in the
    // inference. They go out as errors because a normal run ends before the checkpoints matter.
    InferenceStallMonitor stallMonitor(m_clock, [this, trace](const std::string &message) {
        const std::string line = trace.prefix("PERF") + message;
        emitPerf(line);
        log(DiagnosticLevel::error, line);
    });
    // Counts from inferStart, so the first report comes two seconds after that moment, and the
    // budget and snapshot steps below are included.
    stallMonitor.start(req, modelId, inferStart);
    // The first request in the process also applies the budget policy here, and that time counts
    // towards its inference time.
    figures.budget = m_env.runtimeBudget(m_sinks.diagnostics);
    reportBudget(trace, figures.budget);
    figures.memoryAtStart = m_env.memorySnapshot();

    // Starts out as a failure only because a Result needs some content before the block below
    // assigns the real outcome.
    Result<asr::TranscriptionResult, asr::Qwen3ASRError> inferred = fail(asr::Qwen3ASRError{});
    {
        // The braces end the wired-memory ticket as soon as the inference is over. Without them it
        // would be held through the logging and metrics below.
        InferenceWiredScope wired(figures.budget.wiredLimitBytes, cancel);
        inferred = co_await (*model)->transcribeWithAhead(std::move(*samples), modelOptions, cancel, std::move(ahead));
    }
    // Cancellation wins over the outcome: text that was finished after the cancel is dropped and
    // the request reports cancelled. The model's error is read only when there was no
    // cancellation, and in that case the result is known to be a failure.
    if (!inferred || cancel.isCancelled()) {
        const InferenceError error =
            cancel.isCancelled() ? InferenceError::cancelled() : toInferenceError(inferred.error());
        const double elapsed = secondsBetween(inferStart, m_clock.now());
        const auto memory = m_env.memorySnapshot();
        emitDiag(trace, mlxdiag::inferFailedLine(tag, elapsed, error.describe(), memory));
        // Stopped by hand on both ways out. The destructor would also do it, but only when the
        // frame's locals are destroyed.
        stallMonitor.cancel();
        co_return fail(error);
    }

    figures.memoryAtEnd = m_env.memorySnapshot();
    const auto inferEnd = m_clock.now();
    figures.inferWall = secondsBetween(inferStart, inferEnd);
    // Spans decoding, cache wait and inference, so 0.1 s, 0.5 s and 1 s give at least 1.6 s. The
    // reporting below is not part of it.
    figures.total = secondsBetween(requestStart, inferEnd);
    // The floor keeps the ratio of time to audio finite when the model reports a duration of zero.
    figures.audioSeconds = std::max(inferred->audioDuration, 1e-6);
    figures.modelSeconds = inferred->processingTime;
    figures.characters = unicode::graphemeCount(inferred->text);
    reportRequest(trace, tag, modelId, figures);

    // Set on success alone, so the idle time of the next request also spans failed and cancelled
    // ones in between.
    m_lastSuccessfulInferenceAt = m_clock.now();
    stallMonitor.cancel();

    TranscriptionResult result;
    result.text = inferred->text;
    result.language = inferred->language;
    // The duration as the model gave it, without the floor used for the figures.
    result.durationSeconds = inferred->audioDuration;
    co_return result;
}

// Translates the caller's options for the model. Work ahead and the transcription both use it, so
// the same input gives them the same language, hotword context and limits. The report flag affects
// only the log lines.
asr::TranscribeOptions MLXInferenceProvider::modelOptionsFor(const TranscriptionOptions &options, bool report)
{
    asr::TranscribeOptions modelOptions;
    modelOptions.language = mlxdiag::languageHint(options.language);
    const auto hotwords = domain::HotwordPromptBuilder::buildContext(options.hotwords, kHotwordBudget);
    // Warns from 80 percent of the budget on: 800 of 1000 characters is logged, 799 is not. The
    // test for a positive budget guards the division, and truncated lists are left to the error
    // line below.
    if (report && hotwords.truncatedCount == 0 && hotwords.characterBudget > 0 &&
        static_cast<double>(hotwords.characterCount) / static_cast<double>(hotwords.characterBudget) >= 0.8)
        log(DiagnosticLevel::info, "Hotword context near budget for MLX: chars " +
                                       std::to_string(hotwords.characterCount) + "/" +
                                       std::to_string(hotwords.characterBudget));
    if (report && hotwords.truncatedCount > 0)
        log(DiagnosticLevel::error, "Hotword context truncated for MLX: included " +
                                        std::to_string(hotwords.includedTerms.size()) + "/" +
                                        std::to_string(hotwords.normalizedTermCount) + " terms");
    // With no usable hotwords the context stays unset instead of being an empty prompt.
    if (!hotwords.context.empty())
        modelOptions.context = hotwords.context;
    modelOptions.maxTokens = kMaxTokens;
    modelOptions.temperature = 0;
    return modelOptions;
}

// The same line goes to the trace and the performance log, each under its own prefix. It is
// written for each inference, unlike the longer line that marks the one-time application of the
// budget.
void MLXInferenceProvider::reportBudget(const core::InferenceTrace &trace, const asr::RuntimeBudgetProfile &budget)
{
    const std::string line = mlxdiag::budgetLine(budget);
    if (m_sinks.trace)
        m_sinks.trace(trace.prefix("TRACE") + line);
    emitPerf(trace.prefix("PERF") + line);
}

// Writes a finished request's summary to the trace and its full figures to the diagnostic log. A
// slow one also gets an error line with the reason and the same summary, so the two can be
// matched.
void MLXInferenceProvider::reportRequest(const core::InferenceTrace &trace, const std::string &tag,
                                         const std::string &modelId,
                                         const mlxdiag::RequestFigures &figures)
{
    const std::optional<std::string> slow = mlxdiag::slowReason(figures.cacheWait, figures.audioSeconds, figures.total);
    const std::string summary = mlxdiag::requestSummary(modelId, figures);
    if (m_sinks.trace)
        m_sinks.trace(trace.prefix("TRACE") + "local-mlx " + summary);
    emitDiag(trace, mlxdiag::requestDoneLine(tag, figures));
    if (slow) {
        const std::string line = trace.prefix("PERF") + mlxdiag::slowRequestLine(*slow, summary);
        emitPerf(line);
        log(DiagnosticLevel::error, line);
    }
    // Fast requests are recorded too. The reason itself is not sent, only whether there was one.
    recordRequestMetrics(m_sinks.metrics, figures, slow.has_value());
}

// Loads the model and lets its own pointer go. The cache is what keeps the model for the next
// request, so a later eviction undoes the prewarming.
QCoro::Task<Result<void, InferenceError>> MLXInferenceProvider::prewarm(std::optional<std::string> model)
{
    const std::string modelId = resolveModel(model);
    if (auto ready = ensureModelReady(modelId); !ready)
        co_return fail(ready.error());
    auto loaded = co_await m_cache->get(modelId);
    if (!loaded)
        co_return fail(loaded.error());
    co_return Result<void, InferenceError>{};
}

// Runs the model briefly, loading it first if the cache does not hold it. It does not touch the
// time of the last success, so idle times in the log count transcriptions only.
QCoro::Task<Result<void, InferenceError>> MLXInferenceProvider::keepAlive(std::optional<std::string> model)
{
    const std::string modelId = resolveModel(model);
    if (auto ready = ensureModelReady(modelId); !ready)
        co_return fail(ready.error());
    auto loaded = co_await m_cache->get(modelId);
    if (!loaded)
        co_return fail(loaded.error());
    const auto start = m_clock.now();
    auto ran = co_await (*loaded)->keepAlive();
    if (!ran)
        co_return fail(toInferenceError(ran.error()));
    emitDiag("keepalive_done model=" + modelId + " elapsed=" + mlxdiag::seconds(secondsBetween(start, m_clock.now())));
    co_return Result<void, InferenceError>{};
}

// Only asks the cache: no load is started and the model's files are not checked.
QCoro::Task<bool> MLXInferenceProvider::isWarmed(std::optional<std::string> model)
{
    co_return m_cache->isCached(resolveModel(model));
}

QCoro::Task<> MLXInferenceProvider::evictResources()
{
    log(DiagnosticLevel::info, "evictResources: begin \xE2\x80\x94 clearing KeepLastAsyncCache");
    // Must precede the flush, because memory still in use by a cached model cannot be given back
    // by emptying the pool. A request in progress holds its own pointer to the model, so the model
    // lives until that request lets go.
    m_cache->evict();
    log(DiagnosticLevel::info, "evictResources: cache evicted \xE2\x80\x94 flushing MLX memory pool");
    m_env.flushMemoryPool();
    log(DiagnosticLevel::info, "evictResources: done");
    co_return;
}

std::unique_ptr<session::SessionTransporting> MLXInferenceProvider::makeSessionTransport()
{
    // The transport is handed a reference to this provider, which has to stay alive for as long as
    // the transport uses it.
    return std::make_unique<session::MLXSessionTransport>(*this);
}

std::unique_ptr<session::SessionTransporting>
MLXInferenceProvider::makeTracedSessionTransport(const core::InferenceTrace &trace)
{
    return std::make_unique<session::MLXSessionTransport>(*this, trace);
}

// Starts from the shared defaults for the context and replaces only the finalization and health
// settings, so a change to the other defaults takes effect here as well.
session::SessionPolicy MLXInferenceProvider::sessionPolicy(const session::SessionPolicyContext &context) const
{
    session::SessionPolicy policy = session::SessionPolicy::fallbackDefaults(context);
    policy.finalization = session::SessionFinalizationPolicy{30s, 30s, 30s};
    policy.realtimeHealth = session::RealtimeSessionHealthPolicy(3s, 1);
    return policy;
}

} // namespace quillo::inference::transcribe::ondevice
