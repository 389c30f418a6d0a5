#pragma once
// One recognition pass of one dictation: the audio goes to a recogniser, its
// output runs through the HUD pipeline into live text, the latest usable text
// is kept for recovery, the inference is measured into metrics and a span,
// the text is post-processed, the hotkey release is awaited when asked, and
// the final text is inserted. Everything outside recognition is reached
// through the Dependencies record; neither run returns a value or throws, every
// outcome goes through the callbacks. Lives on the main thread, as do all the
// callbacks. The session must outlive the runs it started.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/audio/PCM16AudioConverter.h"
#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/bridge/AudioFormat.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/TranscriptionOptions.h"
#include "quillo/core/AudioChunkStream.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/Logger.h"
#include "quillo/core/RealtimeAttemptFailure.h"
#include "quillo/core/TranscriptionHUDPipeline.h"
#include "quillo/core/TranscriptionPipelineContext.h"

namespace quillo::core {

// Live transcript display.
class TranscriptionSessionHUDPresenting {
public:
    virtual ~TranscriptionSessionHUDPresenting() = default;
    // The confirmed text followed by the provisional tail.
    virtual void showTranscribing(const std::string &confirmed, const std::optional<std::string> &provisional) = 0;
};

// One datum of a span; monostate is "none".
using SpanValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

// The span of one inference inside the dictation's trace.
class TranscriptionTraceSpan {
public:
    virtual ~TranscriptionTraceSpan() = default;
    virtual void setData(const std::string &key, SpanValue value) = 0;
    // A searchable label of the span; dropped where the trace keeps none.
    virtual void setTag(const std::string & /*key*/, const std::string & /*value*/) {}
    virtual void finish() = 0;
    // A span nested in this one; none where the trace has no children.
    virtual std::shared_ptr<TranscriptionTraceSpan> startChild(const std::string & /*operation*/,
                                                               const std::string & /*description*/)
    {
        return nullptr;
    }
};

struct TranscriptionPostProcessOutput {
    std::string output;                 // the text that will be inserted
    PostProcessingStageContext context; // the text after each stage

    friend bool operator==(const TranscriptionPostProcessOutput &, const TranscriptionPostProcessOutput &) = default;
};

// Whatever can end a recognition pass: the recogniser's error, a realtime
// attempt failure, a recording that could not be converted or read.
using TranscriptionSessionError =
    std::variant<InferenceError, RealtimeAttemptFailure, audio::PCM16ConversionFailure, files::FileError>;
std::string describe(const TranscriptionSessionError &error);

using MetricAttributes = std::map<std::string, std::string>;

class TranscriptionSession {
public:
    struct Dependencies {
        Logger *logger = nullptr;
        bool debugTraceEnabled = false;
        TranscriptionSessionHUDPresenting *hud = nullptr;
        TranscriptionPipelineContext::Source source = TranscriptionPipelineContext::Source::pushToTalk;
        std::function<bool()> isActive;
        std::function<QCoro::Task<TranscriptionPostProcessOutput>(std::string text, std::optional<std::string> language,
                                                                  AppliedProcessing applied, AppliedProcessing requested)>
            postProcessText;
        std::function<std::shared_ptr<TranscriptionTraceSpan>(std::string operation, std::optional<std::string> description)>
            startPhaseSpan;
        std::function<QCoro::Task<>(std::string text, std::optional<TranscriptionPipelineContext> context)>
            insertTranscriptionAndFinish;
        std::function<QCoro::Task<>(TranscriptionSessionError error)> handleFailure;
        std::function<void()> handleNoSpeechDetected;
        std::function<void()> handleUsableTranscription;
        std::function<void(std::string text, std::optional<std::string> language)> recordRecoverableTranscript;
        std::function<QCoro::Task<>(std::uint64_t sessionID)> waitForRelease;
        std::function<void(std::string name, std::uint64_t value, MetricAttributes attributes)> metricCount;
        std::function<void(std::string name, double value, MetricAttributes attributes)> metricDistributionMs;
        std::function<void(std::string name, double value, MetricAttributes attributes)> metricGauge;
        // The trace of the dictation; its prefix starts every DIAG and TRACE line.
        InferenceTrace trace;
        // The monotonic clock of the measurements; the system clock when null.
        async::Clock *clock = nullptr;
    };

    explicit TranscriptionSession(Dependencies deps);

    const Dependencies &deps() const { return m_deps; }

    // Live audio. `cancel` stands for the cancellation of the running task.
    QCoro::Task<> runStreaming(AudioChunkStream audio, AudioFormat format, InferenceProvider &provider,
                               TranscriptionOptions options, bool useStreamingHUD,
                               std::optional<std::uint64_t> pushToTalkSessionID, async::CancellationToken cancel = {});

    // A recorded file, deleted when the run ends whatever happens. A provider
    // whose identifier begins with "realtime-" gets it as 16 kHz mono PCM16 in
    // chunks of kFileChunkBytes; the others transcribe the file themselves.
    QCoro::Task<> runFile(std::filesystem::path recordingURL, InferenceProvider &provider, TranscriptionOptions options,
                          bool useStreamingHUD, async::CancellationToken cancel = {});

    static constexpr double kFileSampleRate = 16000;
    static constexpr std::uint32_t kFileInputFrameCapacity = 4096;
    static constexpr qsizetype kFileChunkBytes = 8192;

    // The end of the process's latest successful inference, shared by all sessions.
    static std::optional<async::MonotonicTime> lastSuccessfulInferenceAt();
    static void resetLastSuccessfulInferenceAt(std::optional<async::MonotonicTime> value = std::nullopt);

    // "no_speech", "cancelled" or "error".
    static std::string inferenceOutcome(const TranscriptionSessionError &error);
    static bool hasVisibleHUDText(const std::string &confirmed, const std::optional<std::string> &provisional);
    // The data cut into chunks of `chunkBytes` from its start, the last one shorter.
    static AudioChunkStream chunkedAudioStream(const QByteArray &data, qsizetype chunkBytes);

private:
    struct Run;
    struct Mode;

    QCoro::Task<> runRealtimeFile(std::shared_ptr<Run> run, std::filesystem::path recordingURL, InferenceProvider &provider,
                                  TranscriptionOptions options, bool useStreamingHUD, async::CancellationToken cancel);
    QCoro::Task<> runOffMainFile(std::shared_ptr<Run> run, std::filesystem::path recordingURL, InferenceProvider &provider,
                                 TranscriptionOptions options, async::CancellationToken cancel);
    QCoro::Task<> consumeAndFinish(std::shared_ptr<Run> run, AudioChunkStream audio, AudioFormat format,
                                   InferenceProvider &provider, TranscriptionOptions options, bool useStreamingHUD,
                                   std::optional<std::uint64_t> pushToTalkSessionID, async::CancellationToken cancel);
    QCoro::Task<> postProcessAndInsert(std::shared_ptr<Run> run, TranscriptionResult result,
                                       std::optional<std::string> language, TranscriptionOptions options,
                                       std::optional<std::uint64_t> pushToTalkSessionID, async::CancellationToken cancel);
    QCoro::Task<> failurePath(std::shared_ptr<Run> run, TranscriptionSessionError error);
    void handleItem(Run &run, const TranscriptionHUDPipeline::Item &item, bool useStreamingHUD);
    void logFirstVisibleText(Run &run, const std::string &source, const std::string &text);

    async::Clock &clock() const;
    bool isActive() const;
    void line(const std::string &text) const;
    void diag(const std::string &text) const;
    void traceLine(const Run &run, const std::string &text) const;

    Dependencies m_deps;
};

} // namespace quillo::core
