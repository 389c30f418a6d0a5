#pragma once
// One post-processing run turns recognised text into the text that is
// inserted: local ITN when the plan says so, CJK/ASCII spacing, the user's
// replacement rules, and a trim of surrounding whitespace for plain-ASCII
// text. It never fails; every stage falls back to its input. Besides the text
// it returns the stage texts and the state carried to the next run, and writes
// DIAG/PERF log lines, span data and metrics on the way.
//
// Runs on the main thread. run() does everything on the caller's thread;
// runAsync() sends the ITN stage to a worker thread and resumes on the main
// thread for the rest, which keeps long texts from stalling the event loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "quillo/async/Clock.h"
#include "quillo/bridge/AppliedProcessing.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/TranscriptionPipelineContext.h"
#include "quillo/domain/ITN/ITNNormalizer.h"
#include "quillo/domain/PostProcessing/PostProcessingPlan.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/postprocessing/DiagnosticsSinks.h"

namespace quillo::postprocessing {

struct PostProcessingPipelineInput {
    std::string text;
    std::optional<std::string> language; // as the recogniser reported it
    AppliedProcessing appliedProcessing;   // containing itn: the provider normalised already
    AppliedProcessing requestedProcessing; // containing itn: the provider supports ITN
    bool allowITN = true;                  // false forbids ITN for this run
};

// A snapshot of the settings, taken just before the run.
struct PostProcessingPipelineConfig {
    domain::ITNInstallState itnInstallState;
    bool itnEnabled = false;
    bool textReplacementEnabled = false;
    std::string textReplacementDSL;
    std::shared_ptr<const domain::TextReplacementEngine> textReplacementEngine; // absent when replacement is off
    bool debugTraceEnabled = false;
};

// Carried from one run to the next, so two messages are not repeated on every
// dictation.
struct PostProcessingPipelineState {
    bool itnMissingLogged = false;
    std::optional<std::string> lastLoggedTextReplacementKey;

    friend bool operator==(const PostProcessingPipelineState &, const PostProcessingPipelineState &) = default;
};

// The central model's holder of that state for the life of the process.
class PostProcessingRuntimeState {
public:
    PostProcessingPipelineState state;
};

// The text after each stage of one run, as the dictation's pipeline context keeps it.
using PostProcessingStageContext = core::PostProcessingStageContext;

struct PostProcessingPipelineOutput {
    std::string output;
    PostProcessingPipelineState state;
    PostProcessingStageContext context;
};

struct PostProcessingLocalITNExecution {
    std::string output;
    domain::ITNStatus status = domain::ITNStatus::skippedLanguage;
    double ms = 0;
    bool itnMissingLogged = false;
};

struct PostProcessingSpacerExecution {
    std::string output;
    double ms = 0;
};

struct PostProcessingMetricsPayload {
    double totalMs = 0;
    double itnReadyMs = 0;
    std::optional<double> itnMs;
    double spacerMs = 0;
    std::optional<double> replaceMs;
    domain::ITNPolicy itnPolicy = domain::ITNPolicy::off;
    domain::ITNStatus itnStatus = domain::ITNStatus::skippedLanguage;
    bool replaceEnabled = false;
};

// What a run writes to and reads from. The clock and the sinks must outlive
// the run (for runAsync, until its task finishes).
struct PostProcessingEnvironment {
    std::function<void(std::string_view)> log;      // the process logger
    const async::Clock *clock = nullptr;            // monotonic readings only
    TraceSpan *span = nullptr;                      // optional
    MetricsSink *metrics = &DisabledMetricsSink::shared();
    core::InferenceTrace trace;                     // prefixes the DIAG and PERF lines
    std::function<bool()> hasAssets = [] { return domain::ITNNormalizer::hasAssets(); };
};

using ITNNormalize =
    std::function<domain::ITNNormalizationResult(std::string_view text, const std::optional<std::string> &language)>;
using ITNNormalizeAsync = std::function<QCoro::Task<domain::ITNNormalizationResult>(std::string text,
                                                                                   std::optional<std::string> language)>;

// The command the missing-assets hint tells a developer to run.
inline constexpr std::string_view kITNAssetInstallCommand = "cmake --build build --target QuilloItnAssetFiles";

namespace PostProcessingPipeline {

// ITNNormalizer::normalize with the process's asset search.
domain::ITNNormalizationResult defaultNormalize(std::string_view text, const std::optional<std::string> &language);

PostProcessingPipelineOutput run(const PostProcessingPipelineInput &input, const PostProcessingPipelineConfig &config,
                                 const PostProcessingPipelineState &state, const PostProcessingEnvironment &environment,
                                 const ITNNormalize &normalize = &defaultNormalize);

QCoro::Task<PostProcessingPipelineOutput> runAsync(PostProcessingPipelineInput input, PostProcessingPipelineConfig config,
                                                   PostProcessingPipelineState state,
                                                   PostProcessingEnvironment environment,
                                                   ITNNormalizeAsync normalize = {}); // default: on a worker thread

// True for non-empty text that starts or ends with whitespace, whose every
// other scalar is ASCII, and that holds at least one ASCII letter or digit.
bool shouldTrimBoundaryWhitespaceForASCIIContent(std::string_view text);

} // namespace PostProcessingPipeline

namespace PostProcessingDiagnosticsFormatter {
std::string planSummary(domain::ITNPolicy policy, bool shouldRunLocalITN, bool localITNReady);
std::string itnEndSummary(double ms, domain::ITNStatus status);
std::string endSummary(double totalMs, bool replaceEnabled, std::optional<double> replaceMs, std::size_t outputChars);
// "postprocess total_ms=... in_chars=... out_chars=...": the PERF line of a slow or traced run.
std::string perfSummary(const PostProcessingMetricsPayload &timings, std::size_t inputChars, std::size_t outputChars);
} // namespace PostProcessingDiagnosticsFormatter

namespace PostProcessingLocalITNRunner {
PostProcessingLocalITNExecution run(std::string_view input, const std::optional<std::string> &language,
                                    const PostProcessingEnvironment &environment, bool itnMissingLogged,
                                    const ITNNormalize &normalize);
std::string detailedDiagnosticsLine(double ms, const domain::ITNDiagnostics &diagnostics);
} // namespace PostProcessingLocalITNRunner

namespace PostProcessingSpacerRunner {
PostProcessingSpacerExecution run(std::string_view input, const PostProcessingEnvironment &environment);
} // namespace PostProcessingSpacerRunner

namespace PostProcessingMetricsReporter {
MetricAttributes metricAttributes(domain::ITNPolicy itnPolicy, domain::ITNStatus itnStatus, bool replaceEnabled);
void emit(const PostProcessingMetricsPayload &payload, MetricsSink &sink);
} // namespace PostProcessingMetricsReporter

} // namespace quillo::postprocessing
