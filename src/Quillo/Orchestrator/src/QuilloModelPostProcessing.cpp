// Post-processing with context: the model's one way into the post-processing
// pipeline. Each run takes the settings as they are at the call, the state the
// previous run left, a child span of the pass's trace and the reporting
// client's metrics, and writes the carried state back when it ends. Runs never
// overlap: a run waits for the one before it, so the carried state is read and
// written by one run at a time. The normalisation itself runs on a worker
// thread, so a long text does not stall the main thread.
#include "quillo/orchestrator/QuilloModel.h"

#include <cmath>

#include "quillo/async/MainThread.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/Logger.h"
#include "quillo/postprocessing/PostProcessingSettings.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// The pipeline's span data written to a span of the pass's trace.
class TraceSpanData final : public postprocessing::TraceSpan {
public:
    explicit TraceSpanData(core::TranscriptionTraceSpan &span) : m_span(span) {}
    void setData(std::string_view key, postprocessing::SpanValue value) override
    {
        m_span.setData(std::string(key), std::visit([](auto &&v) { return core::SpanValue(v); }, std::move(value)));
    }

private:
    core::TranscriptionTraceSpan &m_span;
};

// The pipeline's metrics sent through the error-reporting client, only while
// it runs.
class ReportingMetricsSink final : public postprocessing::MetricsSink {
public:
    explicit ReportingMetricsSink(reporting::ErrorReporting *reporting) : m_reporting(reporting) {}
    bool isEnabled() const override { return m_reporting && m_reporting->isStarted(); }
    void count(std::string_view key, std::int64_t value, const postprocessing::MetricAttributes &attributes) override
    {
        if (isEnabled())
            m_reporting->metricCount(std::string(key), static_cast<double>(value), attributes);
    }
    void distributionMs(std::string_view key, double valueMs,
                        const postprocessing::MetricAttributes &attributes) override
    {
        if (isEnabled() && std::isfinite(valueMs))
            m_reporting->metricDistributionMs(std::string(key), valueMs, attributes);
    }

private:
    reporting::ErrorReporting *m_reporting;
};

// Sets the event when the run ends, however it ends, so the next run goes on.
struct RunEnd {
    async::OneShotEvent event;
    ~RunEnd() { event.set(); }
};

std::int64_t characterCount(const std::string &text)
{
    return static_cast<std::int64_t>(unicode::graphemeCount(text));
}

} // namespace

QCoro::Task<postprocessing::PostProcessingPipelineOutput> QuilloModel::postProcessTextWithContext(
    std::string text, std::optional<std::string> language, AppliedProcessing appliedProcessing,
    AppliedProcessing requested, bool allowITN, std::shared_ptr<core::TranscriptionTraceSpan> trace,
    core::InferenceTrace inferenceTrace)
{
    async::assertMainThread();
    // Holds the model until the run ends, so the state is written back.
    auto self = shared_from_this();
    const auto previous = m_postProcessingTail;
    RunEnd end;
    m_postProcessingTail = end.event;

    std::shared_ptr<core::TranscriptionTraceSpan> child;
    if (trace)
        child = trace->startChild("quillo.postprocess", "itn + spacing + replacements");
    if (child) {
        child->setData("text.input_chars", characterCount(text));
        if (language && !language->empty())
            child->setData("language", *language);
    }

    postprocessing::PostProcessingPipelineInput input{std::move(text), std::move(language), appliedProcessing, requested,
                                                      allowITN};
    auto config = postprocessing::makePostProcessingConfig(m_settings);

    if (previous)
        co_await previous->wait();

    std::optional<TraceSpanData> spanData;
    if (child)
        spanData.emplace(*child);
    ReportingMetricsSink metrics(m_env.errorReporting);
    postprocessing::PostProcessingEnvironment environment;
    environment.log = [&logger = m_logger](std::string_view line) { logger.log(line); };
    environment.clock = &m_clock;
    environment.span = spanData ? &*spanData : nullptr;
    environment.metrics = &metrics;
    environment.trace = std::move(inferenceTrace);
    if (m_itnHasAssets)
        environment.hasAssets = m_itnHasAssets;

    auto output = co_await postprocessing::PostProcessingPipeline::runAsync(
        std::move(input), std::move(config), m_postProcessingRuntimeState.state, environment, m_itnNormalize);
    if (!async::isMainThread())
        co_await async::resumeOnMainThread();

    m_postProcessingRuntimeState.state.itnMissingLogged = output.state.itnMissingLogged;
    m_postProcessingRuntimeState.state.lastLoggedTextReplacementKey = output.state.lastLoggedTextReplacementKey;
    if (child)
        child->finish();
    co_return output;
}

} // namespace quillo::orchestrator
