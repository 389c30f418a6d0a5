#pragma once
// The on-device recogniser ("local-mlx"): it buffers the audio of one
// utterance and, once the audio ends, transcribes it in one pass with the
// speech model of an installed model package. It yields exactly one complete
// part and never partial text. Around that it checks the machine and the model
// folder, keeps one loaded model, holds a wired-memory ticket per inference,
// writes diagnostic lines and metrics for every request, reports inferences
// that run long, and offers warm-up, a session transport and its session
// policy.
//
// One shared object on the main thread: every member is called there, and it
// must outlive the streams, tasks and transports it hands out. Model loads are
// shared and serialised by the cache; inferences run one at a time on the
// model's worker thread.
#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/asr/RuntimeTuning.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/core/KeepLastAsyncCache.h"
#include "quillo/inference/transcribe/CacheEvictableInferenceProvider.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/inference/transcribe/ondevice/MLXRequestFigures.h"
#include "quillo/inference/transcribe/ondevice/OnDeviceMetrics.h"
#include "quillo/inference/transcribe/ondevice/OnDeviceSpeechModel.h"
#include "quillo/inference/transcribe/session/MLXSessionTranscribing.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"

namespace quillo::inference::transcribe::ondevice {

enum class DiagnosticLevel { info, error };

// The system diagnostic channel (the application log), with a level.
using DiagnosticLogSink = std::function<void(DiagnosticLevel level, const std::string &message)>;
// A sink for trace or performance lines.
using LineSink = std::function<void(const std::string &line)>;

// What the provider reads of the machine and the file system, and how it
// loads models. system() gives the real ones; tests replace single fields.
struct MLXInferenceEnvironment {
    // Whether the tensor backend the model computes on is present.
    std::function<bool()> hasTensorBackend;
    std::function<std::uint64_t()> physicalMemoryBytes;
    // The compute library the backend needs at run time, or none.
    std::function<std::optional<std::filesystem::path>()> locateComputeLibrary;
    // The package folder of a model identifier; none for an identifier that
    // names no folder under the models root.
    std::function<std::optional<std::filesystem::path>(const std::string &modelId)> modelDirectory;
    std::function<void(const std::string &modelId)> ensureTokenizerLinkedIfMissing;
    std::function<std::vector<std::string>(const std::filesystem::path &folder)> missingModelFiles;
    OnDeviceSpeechModelLoader loadModel;
    // The process's memory budget; the call that first computes it writes the
    // "applied" line to the sink.
    std::function<asr::RuntimeBudgetProfile(const DiagnosticLogSink &firstUse)> runtimeBudget;
    std::function<asr::RuntimeMemorySnapshot()> memorySnapshot;
    // Releases the tensor library's cached buffers.
    std::function<void()> flushMemoryPool;
    // The private folder for audio that must be decoded from a file.
    std::function<Result<std::filesystem::path, files::FileError>()> temporaryAudioFolder;
    // Decodes an audio file to 16 kHz mono samples; called off the main thread.
    std::function<Result<std::vector<float>, asr::Qwen3ASRError>(const std::filesystem::path &file)> loadAudioFile;

    static MLXInferenceEnvironment system();
};

class MLXInferenceProvider final : public CacheEvictableInferenceProvider,
                                   public session::MLXSessionTranscribing,
                                   public BuiltinModelLifecycleProviding,
                                   public session::SessionPolicyProviding,
                                   public session::SessionTransportProviding {
public:
    static constexpr const char *kIdentifier = "local-mlx";
    static constexpr std::uint64_t kMinimumPhysicalMemory = 8589934592ull;
    static constexpr std::int64_t kMaxTokens = 4096;
    static constexpr long long kHotwordBudget = 8192;

    struct Sinks {
        LineSink trace;            // "[TRACE] " lines; empty when tracing is off
        LineSink perf;             // "[PERF] " lines
        DiagnosticLogSink diagnostics;
        OnDeviceMetricsSink metrics;
    };

    // `clock` measures every duration and drives the stall monitor; it must
    // outlive the provider.
    MLXInferenceProvider(std::string defaultModel, Sinks sinks, MLXInferenceEnvironment environment,
                         async::Clock &clock);
    MLXInferenceProvider(std::string defaultModel, Sinks sinks);
    ~MLXInferenceProvider() override;

    std::string identifier() const override { return kIdentifier; }
    const std::string &defaultModel() const { return m_defaultModel; }

    // The backend, at least 8 GiB of memory, the compute library and a
    // complete package of the default model.
    QCoro::Task<bool> isAvailable() override;

    core::TranscriptionPartStream transcribe(core::AudioChunkStream audio, AudioFormat format,
                                             TranscriptionOptions options) override;

    // One request over the whole audio. PCM16 must be 16 kHz mono; other
    // encodings are decoded from a temporary file.
    QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribePCM16(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                    async::CancellationToken cancel) override;
    // The loaded model's work ahead of an utterance being recorded (none
    // while the model is not loaded), and the transcription that uses it.
    std::shared_ptr<AudioAhead> beginAudioAhead(const TranscriptionOptions &options) override;
    QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribePCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                             async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead) override;
    // The same, with the dictation's trace on every line the request writes.
    QCoro::Task<Result<TranscriptionResult, InferenceError>>
    transcribeTracedPCM16WithAhead(QByteArray audio, AudioFormat format, TranscriptionOptions options,
                                   async::CancellationToken cancel, std::shared_ptr<AudioAhead> ahead,
                                   core::InferenceTrace trace) override;

    QCoro::Task<Result<void, InferenceError>> prewarm(std::optional<std::string> model) override;
    QCoro::Task<Result<void, InferenceError>> keepAlive(std::optional<std::string> model) override;
    QCoro::Task<bool> isWarmed(std::optional<std::string> model) override;

    // Drops the loaded model, cancels loads in flight, releases cached buffers.
    QCoro::Task<> evictResources() override;

    std::unique_ptr<session::SessionTransporting> makeSessionTransport() override;
    std::unique_ptr<session::SessionTransporting> makeTracedSessionTransport(const core::InferenceTrace &trace) override;

    // Capture watchdogs as the fallback has them, 30 s for each finalisation,
    // a 3 s connect timeout with one retry.
    session::SessionPolicy sessionPolicy(const session::SessionPolicyContext &context) const override;

private:
    using ModelCache = core::KeepLastAsyncCache<OnDeviceSpeechModelPointer, InferenceError>;

    std::string resolveModel(const std::optional<std::string> &model) const;
    Result<void, InferenceError> ensureModelReady(const std::string &modelId);
    QCoro::Task<Result<OnDeviceSpeechModelPointer, InferenceError>> loadModel(std::string modelId,
                                                                              async::CancellationToken token);
    QCoro::Task<Result<std::vector<float>, InferenceError>> decode(QByteArray audio, AudioFormat format);
    // The model's options for a request: language hint, hotword context (with
    // `report`, logging when it nears or passes its budget), token limit,
    // greedy decoding.
    asr::TranscribeOptions modelOptionsFor(const TranscriptionOptions &options, bool report = true);
    void reportBudget(const core::InferenceTrace &trace, const asr::RuntimeBudgetProfile &budget);
    // The trace summary, the done line, the slow-request line and the metrics of a finished request.
    void reportRequest(const core::InferenceTrace &trace, const std::string &tag, const std::string &modelId,
                       const mlxdiag::RequestFigures &figures);
    void emitDiag(const std::string &message) { emitDiag(core::InferenceTrace(), message); }
    void emitDiag(const core::InferenceTrace &trace, const std::string &message);
    void emitPerf(const std::string &line);
    void log(DiagnosticLevel level, const std::string &message);

    std::string m_defaultModel;
    Sinks m_sinks;
    MLXInferenceEnvironment m_env;
    async::Clock &m_clock;
    std::unique_ptr<ModelCache> m_cache;
    std::optional<async::MonotonicTime> m_lastSuccessfulInferenceAt;
};

} // namespace quillo::inference::transcribe::ondevice
