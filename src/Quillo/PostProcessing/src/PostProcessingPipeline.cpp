/*
 * Carries one text through ITN, spacing, replacement and trimming, each stage feeding the next.
 * run() and runAsync() share prepare(), which fixes the plan, and finish(), which does everything
 * after ITN, so they differ in how the normaliser is called. The ITN stage is cut into
 * beginLocalITN() and finishLocalITN() so that an awaited call can sit between them. The incoming
 * state is not modified: finish() copies and updates it in the output, and the caller must pass
 * that copy to the next run.
 */
#include "quillo/postprocessing/PostProcessingPipeline.h"

#include "quillo/async/MainThread.h"
#include "quillo/bridge/NumberFormat.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/domain/ITN/PostProcessingITNOutcome.h"
#include "quillo/domain/PostProcessing/CJKAsciiSpacing.h"
#include "quillo/postprocessing/ITNAsyncNormalizer.h"


namespace quillo::postprocessing {
namespace {

using domain::ITNPolicy;
using domain::ITNStatus;

// Fractional milliseconds: 250 microseconds give 0.25, not 0. The earlier reading goes first, or
// the result is negative.
double msBetween(async::MonotonicTime from, async::MonotonicTime to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Shared by the log lines so that durations look alike; perfSummary() writes a literal 0.00 to
// match when ITN has no time.
std::string ms(double value)
{
    return formatFixed(value, 2);
}

// Returns a C string, so the left side of a + must already be a std::string; two C strings do not
// add.
const char *flag(bool value)
{
    return value ? "1" : "0";
}

// Counts graphemes, not bytes: an "e" followed by a combining acute accent is three UTF-8 bytes
// but counts as 1.
std::string chars(std::string_view text)
{
    return std::to_string(unicode::graphemeCount(text));
}

std::string describeSet(AppliedProcessing set)
{
    return "AppliedProcessing(rawValue: " + std::to_string(set.rawValue()) + ")";
}

// The check makes the logger optional, since calling an empty std::function throws.
void logLine(const PostProcessingEnvironment &env, std::string_view category, std::string_view text)
{
    if (env.log)
        env.log(env.trace.prefix(category) + std::string(text));
}

// Leaves out the trace prefix. Used for hints, parse errors and the ITN-DIAG line, which brings
// its own tag.
void logPlain(const PostProcessingEnvironment &env, std::string_view text)
{
    if (env.log)
        env.log(text);
}

void setSpan(const PostProcessingEnvironment &env, std::string_view key, SpanValue value)
{
    if (env.span)
        env.span->setData(key, std::move(value));
}

// Both readings of a duration must come from the same environment, because a supplied clock need
// not share its origin with steady_clock.
async::MonotonicTime now(const PostProcessingEnvironment &env)
{
    return env.clock ? env.clock->now() : std::chrono::steady_clock::now();
}

// Steps before the ITN stage: the start line, readiness and the plan.
struct Prepared {
    // finish() measures the total from here, so in runAsync() the total includes the wait for the
    // normaliser.
    async::MonotonicTime start;
    double itnReadyMs = 0;
    // Kept beside the plan because finish() needs it again to decide whether the missing-assets
    // flag is cleared.
    bool providerAppliedITN = false;
    domain::PostProcessingPlan plan;
};

Prepared prepare(const PostProcessingPipelineInput &input, const PostProcessingPipelineConfig &config,
                 const PostProcessingEnvironment &env)
{
    Prepared p;
    p.start = now(env);
    logLine(env, "DIAG",
            "postprocess.start in_chars=" + chars(input.text) + " requested_processing=" +
                describeSet(input.requestedProcessing) + " applied_processing=" + describeSet(input.appliedProcessing));
    // The setting and the run must both permit ITN; allowITN can veto the setting but cannot
    // switch ITN on.
    const bool itnEnabled = config.itnEnabled && input.allowITN;

    const auto readyStart = now(env);
    // An install state of ready skips the asset check. Any other kind, unknown included, asks
    // hasAssets, and an empty callback counts as not ready.
    bool localReady = config.itnInstallState.kind == domain::ITNInstallState::Kind::ready;
    if (!localReady)
        localReady = env.hasAssets ? env.hasAssets() : false;
    p.itnReadyMs = msBetween(readyStart, now(env));
    setSpan(env, "itn.ready_ms", p.itnReadyMs);

    // The two sets answer different questions: applied says the provider has already normalised
    // this text, requested says it is able to. The plan needs both.
    p.providerAppliedITN = input.appliedProcessing.contains(AppliedProcessing::itn);
    const bool providerSupportsITN = input.requestedProcessing.contains(AppliedProcessing::itn);
    p.plan = domain::resolvePostProcessingPlan(itnEnabled, providerSupportsITN, p.providerAppliedITN, localReady);
    logLine(env, "DIAG", PostProcessingDiagnosticsFormatter::planSummary(p.plan.itnPolicy, p.plan.shouldRunLocalITN, localReady));
    setSpan(env, "itn.policy", std::string(domain::name(p.plan.itnPolicy)));
    return p;
}

// Lives in the caller's frame until finishLocalITN() returns, which keeps the stripped text valid
// while a synchronous normaliser holds a view of it.
struct ITNPrelude {
    async::MonotonicTime start;
    std::string stripped;
};

// Prepares the text for the normaliser. Only the stripped copy goes there; the caller keeps the
// original input and passes it to finishLocalITN() as the raw text to fall back on.
ITNPrelude beginLocalITN(std::string_view input, const std::optional<std::string> &language,
                         const PostProcessingEnvironment &env)
{
    ITNPrelude prelude;
    // Read before the stripping, so the stage time includes it.
    prelude.start = now(env);
    logLine(env, "DIAG", "postprocess.itn.start chars=" + chars(input) + " lang=" + language.value_or("nil"));
    prelude.stripped = domain::PreITNSpaceStripper::apply(input);
    const bool changed = prelude.stripped != input;
    if (changed) {
        logLine(env, "DIAG",
                "postprocess.itn.pre_strip.applied in_chars=" + chars(input) + " out_chars=" + chars(prelude.stripped));
    }
    // Written for false as well, so a span can tell a text that needed no stripping from a run
    // without local ITN.
    setSpan(env, "itn.pre_strip.changed", changed);
    return prelude;
}

// Reports the stage and settles its output. The result comes by value because its text is moved
// out; the input must be the text before stripping.
PostProcessingLocalITNExecution finishLocalITN(const ITNPrelude &prelude, std::string_view input,
                                               domain::ITNNormalizationResult result,
                                               const PostProcessingEnvironment &env, bool itnMissingLogged)
{
    // Measures the whole stage, including thread hand-over in runAsync(). With 3 ms in the queue
    // and 7 ms of work it is at least 10, while itn.compute_ms is 7.
    const double stageMs = msBetween(prelude.start, now(env));
    // A normaliser may leave computeMs unset; the stage time then stands in for it.
    setSpan(env, "itn.compute_ms", result.computeMs.value_or(stageMs));
    if (const auto &d = result.diagnostics) {
        setSpan(env, "itn.native_ms", d->nativeMs);
        setSpan(env, "itn.stage.compile_ms", d->compileMs);
        setSpan(env, "itn.stage.tagger_ms", d->taggerMs);
        setSpan(env, "itn.stage.project_ms", d->projectMs);
        setSpan(env, "itn.stage.verbalizer_ms", d->verbalizerMs);
        setSpan(env, "itn.stage.print_ms", d->printMs);
        // The cast selects the integer alternative of SpanValue explicitly, whatever integer type
        // the diagnostics use.
        setSpan(env, "itn.segment_total", static_cast<std::int64_t>(d->segmentTotal));
        setSpan(env, "itn.segment_normalized", static_cast<std::int64_t>(d->segmentNormalized));
        setSpan(env, "itn.segment_failed", static_cast<std::int64_t>(d->segmentFailed));
        setSpan(env, "itn.input_chars", static_cast<std::int64_t>(d->inputChars));
        setSpan(env, "itn.output_chars", static_cast<std::int64_t>(d->outputChars));
    }
    logLine(env, "DIAG", PostProcessingDiagnosticsFormatter::itnEndSummary(stageMs, result.status));
    if (result.diagnostics)
        logPlain(env, PostProcessingLocalITNRunner::detailedDiagnosticsLine(stageMs, *result.diagnostics));

    // The reducer gets both the normalised and the raw text with the status, and returns the
    // output together with which messages are due. Passing in the earlier flag is what lets it
    // hold back a hint already given.
    const auto outcome = domain::PostProcessingITNOutcomeReducer::reduceAfterLocalITN(
        result.status, std::move(result.text), std::string(input), itnMissingLogged);
    if (outcome.shouldLogMissingAssetsHint) {
        logPlain(env, "ITN: missing assets (run '" + std::string(kITNAssetInstallCommand) + "' then reinstall, so they reach the installation's share folder)");
    }
    if (outcome.shouldLogNormalizationFailed)
        logPlain(env, "ITN: normalization failed (falling back to raw text)");
    // Only result.text was moved from above, so the status is still valid here.
    return {outcome.output, result.status, stageMs, outcome.itnMissingLogged};
}

// An absent time means more than zero: it leaves replace_ms out of the log lines, the span and the
// metrics, so skipped runs do not look like instant ones.
struct ReplacementExecution {
    std::string output;
    std::optional<double> ms; // absent when the rules did not run
};

// The user's replacement rules, when they are on and parse; a parse error is
// logged once per rule text (`lastLoggedKey` carries which across runs).
ReplacementExecution runReplacement(const std::string &input, const PostProcessingPipelineConfig &config,
                                    const PostProcessingEnvironment &env, std::optional<std::string> &lastLoggedKey)
{
    // The engine pointer is used below without another check, so shouldRunReplacement must imply
    // that an engine exists.
    const auto plan = domain::PostProcessingTextReplacementPlanner::executionPlan(
        config.textReplacementEnabled, config.textReplacementDSL, config.textReplacementEngine != nullptr);
    logLine(env, "DIAG",
            std::string("postprocess.replace.prepare enabled=") + flag(config.textReplacementEnabled) +
                " dsl_chars=" + chars(config.textReplacementDSL));
    if (!plan.shouldRunReplacement)
        return {input, std::nullopt};
    // Parse errors are only reported here. They do not stop the stage: apply() below still runs
    // with the engine.
    const auto logPlan = domain::PostProcessingTextReplacementPlanner::parseErrorLogPlan(
        config.textReplacementEngine->errors(), plan.cacheKey, lastLoggedKey);
    // The key is stored only together with a logged message, so a rule text is not marked as
    // reported before its error was written.
    if (logPlan.shouldLog && logPlan.nextLastLoggedKey && logPlan.message) {
        logPlain(env, *logPlan.message);
        lastLoggedKey = logPlan.nextLastLoggedKey;
    }
    logLine(env, "DIAG", "postprocess.replace.start");
    // Read after the start line is logged, so the time covers apply() and not the logging.
    const auto start = now(env);
    std::string output = config.textReplacementEngine->apply(input);
    return {std::move(output), msBetween(start, now(env))};
}

// Plain-ASCII text loses its surrounding whitespace.
std::string trimASCIIBoundary(const std::string &text, const PostProcessingEnvironment &env)
{
    // Rejected text comes back with its whitespace, so a text of nothing but spaces stays as it is
    // and does not become empty.
    if (!PostProcessingPipeline::shouldTrimBoundaryWhitespaceForASCIIContent(text))
        return text;
    std::string trimmed = unicode::trimmed(text);
    if (trimmed != text)
        logLine(env, "DIAG", "postprocess.ascii_trim.applied in_chars=" + chars(text) + " out_chars=" + chars(trimmed));
    return trimmed;
}

void recordSpanData(const PostProcessingEnvironment &env, const PostProcessingMetricsPayload &timings,
                    std::size_t outputChars)
{
    // setSpan() tolerates a missing span too; leaving early saves building the values.
    if (!env.span)
        return;
    setSpan(env, "total.ms", timings.totalMs);
    // A run without local ITN still records itn.ms, as 0, whereas replace.ms is left out when the
    // rules did not run. Queries on the span must treat the two differently.
    if (timings.itnMs)
        setSpan(env, "itn.ms", *timings.itnMs);
    else
        setSpan(env, "itn.ms", std::int64_t{0});
    setSpan(env, "itn.status", std::string(domain::name(timings.itnStatus)));
    setSpan(env, "replace.enabled", timings.replaceEnabled);
    if (timings.replaceMs)
        setSpan(env, "replace.ms", *timings.replaceMs);
    setSpan(env, "text.output_chars", static_cast<std::int64_t>(outputChars));
}

// Everything after the ITN stage.
PostProcessingPipelineOutput finish(const Prepared &p, const PostProcessingPipelineInput &input,
                                    const PostProcessingPipelineConfig &config, const PostProcessingPipelineState &state,
                                    const PostProcessingEnvironment &env,
                                    const std::optional<PostProcessingLocalITNExecution> &itn)
{
    PostProcessingPipelineOutput out;
    // Starts from the incoming state, so a field that no branch below touches carries over
    // unchanged.
    out.state = state;
    out.context.inputText = input.text;

    // Without local ITN, itnStatus keeps its default skippedLanguage and itnMs stays empty, so
    // read the status together with the policy.
    PostProcessingMetricsPayload timings;
    timings.itnReadyMs = p.itnReadyMs;
    timings.itnPolicy = p.plan.itnPolicy;
    // Reflects the setting, not whether rules ran: it can be true while replaceMs is absent.
    timings.replaceEnabled = config.textReplacementEnabled;

    std::string text = input.text;
    // Three cases for the hint flag: local ITN ran and returns its new value; it did not run and
    // the reducer asks for a reset, so a later run may give the hint again; otherwise the old
    // value stays.
    if (itn) {
        text = itn->output;
        timings.itnStatus = itn->status;
        timings.itnMs = itn->ms;
        out.state.itnMissingLogged = itn->itnMissingLogged;
        out.context.itnOutputText = itn->output;
    } else if (domain::PostProcessingITNOutcomeReducer::shouldResetMissingLoggedWithoutLocalITN(p.plan.itnPolicy,
                                                                                                 p.providerAppliedITN)) {
        out.state.itnMissingLogged = false;
    }

    // Spacing comes before the rules, so they match against spaced text and what they insert is
    // not spaced again.
    const auto spacer = PostProcessingSpacerRunner::run(text, env);
    timings.spacerMs = spacer.ms;
    out.context.spacerOutputText = spacer.output;

    // Passes the key inside out.state by reference, so an update reaches the caller with the
    // output.
    const auto replaced = runReplacement(spacer.output, config, env, out.state.lastLoggedTextReplacementKey);
    timings.replaceMs = replaced.ms;
    out.context.replacementOutputText = replaced.output;

    // Trimming comes last so that it also catches boundary whitespace a replacement rule leaves
    // behind.
    std::string finalText = trimASCIIBoundary(replaced.output, env);
    // Taken before the reporting below, so span, metrics and the closing log lines do not count
    // towards the total.
    timings.totalMs = msBetween(p.start, now(env));
    const std::size_t outputChars = unicode::graphemeCount(finalText);

    recordSpanData(env, timings, outputChars);
    // A null sink is allowed and is replaced by the disabled one, because emit() needs a
    // reference.
    PostProcessingMetricsReporter::emit(timings, env.metrics ? *env.metrics : DisabledMetricsSink::shared());
    // Also covers runAsync(): a custom normaliser must let the coroutine resume on the main
    // thread.
    async::assertMainThread();
    // Without debug tracing, 399.9 ms writes no PERF line and 400.0 ms does.
    if (config.debugTraceEnabled || timings.totalMs >= 400.0) {
        logLine(env, "PERF",
                PostProcessingDiagnosticsFormatter::perfSummary(timings, unicode::graphemeCount(input.text),
                                                                outputChars));
    }
    logLine(env, "DIAG",
            PostProcessingDiagnosticsFormatter::endSummary(timings.totalMs, timings.replaceEnabled, timings.replaceMs,
                                                           outputChars));

    // Copy first, then move: the other order would leave the output with a moved-from string.
    out.output = finalText;
    out.context.finalOutputText = std::move(finalText);
    return out;
}

} // namespace

namespace PostProcessingPipeline {

// Gives the normaliser the exact two-parameter shape of ITNNormalize, so that its address can be
// the default argument of run().
domain::ITNNormalizationResult defaultNormalize(std::string_view text, const std::optional<std::string> &language)
{
    return domain::ITNNormalizer::normalize(text, language);
}

// Blocks the caller until the normaliser returns. When the plan skips local ITN, finish() receives
// an empty optional and works on the raw input.
PostProcessingPipelineOutput run(const PostProcessingPipelineInput &input, const PostProcessingPipelineConfig &config,
                                 const PostProcessingPipelineState &state, const PostProcessingEnvironment &environment,
                                 const ITNNormalize &normalize)
{
    const Prepared p = prepare(input, config, environment);
    std::optional<PostProcessingLocalITNExecution> itn;
    if (p.plan.shouldRunLocalITN)
        itn = PostProcessingLocalITNRunner::run(input.text, input.language, environment, state.itnMissingLogged, normalize);
    return finish(p, input, config, state, environment, itn);
}

// Parameters are taken by value because they live in the coroutine frame across the suspension;
// references could dangle by then. The environment's copied pointers still own nothing.
QCoro::Task<PostProcessingPipelineOutput> runAsync(PostProcessingPipelineInput input, PostProcessingPipelineConfig config,
                                                   PostProcessingPipelineState state,
                                                   PostProcessingEnvironment environment, ITNNormalizeAsync normalize)
{
    const Prepared p = prepare(input, config, environment);
    std::optional<PostProcessingLocalITNExecution> itn;
    if (p.plan.shouldRunLocalITN) {
        const ITNPrelude prelude = beginLocalITN(input.text, input.language, environment);
        domain::ITNNormalizationResult result;
        // Both calls receive their own copies of the stripped text and the language, so the worker
        // never reads this frame.
        if (normalize)
            result = co_await normalize(prelude.stripped, input.language);
        else
            result = co_await ITNAsyncNormalizer::normalizeAsync(prelude.stripped, input.language);
        // The flag is the one this run started with; changes made by another run during the wait
        // are not seen here.
        itn = finishLocalITN(prelude, input.text, std::move(result), environment, state.itnMissingLogged);
    }
    co_return finish(p, input, config, state, environment, itn);
}

// For example " ok " passes. "ok" fails for lack of boundary whitespace, " ... " because it has no
// letter or digit, and " café " because é lies above the ASCII range.
bool shouldTrimBoundaryWhitespaceForASCIIContent(std::string_view text)
{
    if (text.empty())
        return false;
    const auto first = unicode::firstCodePoint(text);
    // Looks at the first code point of the last grapheme, so a closing CR LF, which is a single
    // grapheme, is recognised by its CR.
    const auto last = unicode::firstCodePoint(unicode::graphemeSuffix(text, 1));
    if (!(first && unicode::isWhiteSpaceProperty(*first)) && !(last && unicode::isWhiteSpaceProperty(*last)))
        return false;
    bool hasAlphanumeric = false;
    for (const char32_t c : unicode::toUtf32(text)) {
        // Whitespace is skipped before the ASCII test, so a space character outside ASCII does not
        // disqualify the text; inner whitespace is ignored the same way.
        if (unicode::isWhitespaceOrNewline(c))
            continue;
        if (c >= 0x80)
            return false;
        hasAlphanumeric = hasAlphanumeric || domain::isASCIIAlphanumeric(c);
    }
    return hasAlphanumeric;
}

} // namespace PostProcessingPipeline

namespace PostProcessingDiagnosticsFormatter {

// Logs readiness beside the decision because the plan also weighs the setting and what the
// provider did: ready assets alone do not mean that local ITN runs.
std::string planSummary(ITNPolicy policy, bool shouldRunLocalITN, bool localITNReady)
{
    return "postprocess.plan policy=" + std::string(domain::name(policy)) +
           " should_run_local_itn=" + flag(shouldRunLocalITN) + " local_itn_ready=" + flag(localITNReady);
}

// The parameter cannot be called ms as in the header, since that would hide the ms() formatter
// used in the body.
std::string itnEndSummary(double stageMs, ITNStatus status)
{
    return "postprocess.itn.end ms=" + ms(stageMs) + " status=" + std::string(domain::name(status));
}

// itn_ms appears in every line, replace_ms only when the rules ran. Anything that reads these
// lines should go by key, not by position.
std::string perfSummary(const PostProcessingMetricsPayload &timings, std::size_t inputChars, std::size_t outputChars)
{
    std::string line = "postprocess total_ms=" + ms(timings.totalMs) + " itn_ready_ms=" + ms(timings.itnReadyMs) +
                       " itn_policy=" + std::string(domain::name(timings.itnPolicy)) +
                       " itn_status=" + std::string(domain::name(timings.itnStatus)) +
                       " itn_ms=" + (timings.itnMs ? ms(*timings.itnMs) : std::string("0.00")) +
                       " spacer_ms=" + ms(timings.spacerMs) + " replace_enabled=" + flag(timings.replaceEnabled);
    if (timings.replaceMs)
        line += " replace_ms=" + ms(*timings.replaceMs);
    line += " in_chars=" + std::to_string(inputChars) + " out_chars=" + std::to_string(outputChars);
    return line;
}

std::string endSummary(double totalMs, bool replaceEnabled, std::optional<double> replaceMs, std::size_t outputChars)
{
    std::string line = "postprocess.end total_ms=" + ms(totalMs) + " replace_enabled=" + flag(replaceEnabled);
    if (replaceMs)
        line += " replace_ms=" + ms(*replaceMs);
    line += " out_chars=" + std::to_string(outputChars);
    return line;
}

} // namespace PostProcessingDiagnosticsFormatter

namespace PostProcessingLocalITNRunner {

// The synchronous counterpart of the ITN branch in runAsync(). The same begin and finish steps
// surround the call, so changes to logging or fallback belong in those helpers.
PostProcessingLocalITNExecution run(std::string_view input, const std::optional<std::string> &language,
                                    const PostProcessingEnvironment &environment, bool itnMissingLogged,
                                    const ITNNormalize &normalize)
{
    const ITNPrelude prelude = beginLocalITN(input, language, environment);
    // An empty function falls back to the default normaliser instead of throwing when called.
    auto result = normalize ? normalize(prelude.stripped, language)
                            : PostProcessingPipeline::defaultNormalize(prelude.stripped, language);
    return finishLocalITN(prelude, input, std::move(result), environment, itnMissingLogged);
}

// stageMs is the pipeline's own measurement; the remaining figures come from the normaliser's
// diagnostics, so the stage time can exceed native_ms.
std::string detailedDiagnosticsLine(double stageMs, const domain::ITNDiagnostics &d)
{
    return "[ITN-DIAG] ms=" + ms(stageMs) + " native_ms=" + ms(d.nativeMs) + " compile_ms=" + ms(d.compileMs) +
           " tagger_ms=" + ms(d.taggerMs) + " project_ms=" + ms(d.projectMs) + " verbalizer_ms=" + ms(d.verbalizerMs) +
           " print_ms=" + ms(d.printMs) + " seg_total=" + std::to_string(d.segmentTotal) +
           " seg_norm=" + std::to_string(d.segmentNormalized) + " seg_fail=" + std::to_string(d.segmentFailed) +
           " chars_in=" + std::to_string(d.inputChars) + " chars_out=" + std::to_string(d.outputChars);
}

} // namespace PostProcessingLocalITNRunner

namespace PostProcessingSpacerRunner {

// Both clock readings sit between the two log lines, so spacer.ms covers the spacing alone.
PostProcessingSpacerExecution run(std::string_view input, const PostProcessingEnvironment &environment)
{
    logLine(environment, "DIAG", "postprocess.spacer.start");
    const auto start = now(environment);
    PostProcessingSpacerExecution out;
    out.output = domain::CJKAsciiSpacer::apply(input);
    out.ms = msBetween(start, now(environment));
    logLine(environment, "DIAG", "postprocess.spacer.end ms=" + ms(out.ms) + " out_chars=" + chars(out.output));
    setSpan(environment, "spacer.ms", out.ms);
    return out;
}

} // namespace PostProcessingSpacerRunner

namespace PostProcessingMetricsReporter {

// Keeps to two enum names and a flag. Adding free-form values such as lengths or times would
// multiply the distinct attribute sets.
MetricAttributes metricAttributes(ITNPolicy itnPolicy, ITNStatus itnStatus, bool replaceEnabled)
{
    return {{"itn_policy", std::string(domain::name(itnPolicy))},
            {"itn_status", std::string(domain::name(itnStatus))},
            {"replace_enabled", flag(replaceEnabled)}};
}

// Sends one count and up to five durations, all with the same attributes.
void emit(const PostProcessingMetricsPayload &payload, MetricsSink &sink)
{
    const auto attributes = metricAttributes(payload.itnPolicy, payload.itnStatus, payload.replaceEnabled);
    // count() makes no promise about disabled reporting, so it is guarded here; distributionMs()
    // is documented to ignore that case itself.
    if (sink.isEnabled())
        sink.count("quillo.postprocess.count", 1, attributes);
    sink.distributionMs("quillo.postprocess.total.ms", payload.totalMs, attributes);
    sink.distributionMs("quillo.postprocess.itn_ready.ms", payload.itnReadyMs, attributes);
    sink.distributionMs("quillo.postprocess.spacer.ms", payload.spacerMs, attributes);
    // A stage that did not run sends no sample, which keeps zeros out of its distribution.
    if (payload.itnMs)
        sink.distributionMs("quillo.postprocess.itn.ms", *payload.itnMs, attributes);
    if (payload.replaceMs)
        sink.distributionMs("quillo.postprocess.replace.ms", *payload.replaceMs, attributes);
}

} // namespace PostProcessingMetricsReporter

} // namespace quillo::postprocessing
