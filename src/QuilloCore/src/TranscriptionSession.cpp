/*
 * Takes one transcription from audio to inserted text and reports it through log lines, a span and
 * metrics. Live audio, and recordings for providers whose identifier starts with "realtime-", are
 * read item by item in consumeAndFinish; other recordings need a single transcribeFile call. Both
 * routes share postProcessAndInsert for success and failurePath for errors, with a Run carrying
 * the state between them. beginInference has to come first, because the later measurements
 * subtract its start values. Activity is tested again after awaits, since a session can end while
 * it is suspended.
 */
#include "quillo/core/TranscriptionSession.h"

#include <chrono>
#include <system_error>

#include "quillo/bridge/NumberFormat.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/ProcessResourceSnapshot.h"
#include "quillo/core/TranscriptTextJoiner.h"
#include "quillo/core/TranscriptionHUDPipeline.h"

namespace quillo::core {

namespace {

// Shared by all sessions in the process and empty until the first success. successMeasurement
// writes it and beginInference reads it to work out the idle time.
std::optional<async::MonotonicTime> g_lastSuccessfulInferenceAt;

std::string ms(async::Duration d) { return formatFixed(async::toMilliseconds(d), 1); }
// Counts graphemes, not bytes, so an accented letter stored in two bytes counts as one character.
std::string count(std::string_view text) { return std::to_string(unicode::graphemeCount(text)); }
std::string orText(const std::optional<std::string> &value, std::string_view fallback)
{
    return value ? *value : std::string(fallback);
}

// Readings taken when an inference ends. pageinsDelta stays empty when either snapshot lacks the
// counter or the counter went down.
struct Measurement {
    async::MonotonicTime end;
    double inferenceMs = 0;
    ProcessResourceSnapshot endSnapshot;
    std::optional<std::uint64_t> pageinsDelta;
};

} // namespace

std::string describe(const TranscriptionSessionError &error)
{
    return std::visit(
        [](const auto &e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The last branch catches whatever alternatives remain, so a new error type needs
            // either a describe() member or a branch of its own.
            if constexpr (std::is_same_v<E, InferenceError>)
                return e.describe();
            else if constexpr (std::is_same_v<E, RealtimeAttemptFailure>)
                return std::string(core::describe(e));
            else if constexpr (std::is_same_v<E, audio::PCM16ConversionFailure>)
                return audio::describe(e);
            else
                return e.describe();
        },
        error);
}

// The state of one run, local to the call.
struct TranscriptionSession::Run {
    // Log keys and measurement mode.
    std::string mode;             // "streaming" or "file"
    std::string itemKeyPrefix;    // "runStreaming" or "runFile.realtime"
    // Set later than the other prefixes for file runs: "runFile.realtime" or "runFile", depending
    // on the route taken.
    std::string postprocessPrefix;
    std::string insertPrefix;     // "runStreaming" or "runFile"
    bool fileRun = false;         // no TRACE lines, no first-visible-text line

    std::string providerIdentifier;
    std::shared_ptr<TranscriptionTraceSpan> span;
    // Start of the whole inference and base of the reported duration. streamStart is later, taken
    // once the item stream exists, and is the base of the item waits.
    async::MonotonicTime startedAt;
    ProcessResourceSnapshot startSnapshot;
    std::optional<double> idleSinceLastInferMs;

    // Counts items of every kind, including segments that change nothing else in the run.
    std::uint64_t itemCount = 0;
    async::MonotonicTime streamStart;
    std::optional<async::MonotonicTime> firstItemAt;
    std::optional<async::MonotonicTime> lastItemAt;
    std::string accumulated;
    AppliedProcessing appliedUnion;
    std::optional<std::string> lastLanguage;
    // Latest complete result merged with the running totals above. If it is still empty when the
    // stream ends, the run counts as failed.
    std::optional<TranscriptionResult> kept;
    bool firstVisibleLogged = false;
    std::optional<TranscriptionPipelineContext> pipelineContext;

    // Dropping the pointer makes a second call harmless and turns later setData calls into no-ops,
    // so span data must be set before this.
    void finishSpan()
    {
        if (span) {
            span->finish();
            span.reset();
        }
    }
    void setData(const std::string &key, SpanValue value) const
    {
        if (span)
            span->setData(key, std::move(value));
    }
};

TranscriptionSession::TranscriptionSession(Dependencies deps) : m_deps(std::move(deps)) {}

std::optional<async::MonotonicTime> TranscriptionSession::lastSuccessfulInferenceAt() { return g_lastSuccessfulInferenceAt; }
// Passing nullopt makes the next inference report no idle time.
void TranscriptionSession::resetLastSuccessfulInferenceAt(std::optional<async::MonotonicTime> value)
{
    g_lastSuccessfulInferenceAt = value;
}

async::Clock &TranscriptionSession::clock() const
{
    return m_deps.clock ? *m_deps.clock : async::SystemClock::shared();
}

// Without a callback the session counts as active.
bool TranscriptionSession::isActive() const { return !m_deps.isActive || m_deps.isActive(); }

void TranscriptionSession::line(const std::string &text) const
{
    if (m_deps.logger)
        m_deps.logger->log(text);
}

void TranscriptionSession::diag(const std::string &text) const { line(m_deps.trace.prefix("DIAG") + text); }

void TranscriptionSession::traceLine(const Run &run, const std::string &text) const
{
    if (m_deps.debugTraceEnabled && !run.fileRun)
        line(m_deps.trace.prefix("TRACE") + text);
}

// Gives the outcome attribute of the metrics for a failed run. Silence is recognised in its
// RealtimeAttemptFailure form, which consumeAndFinish substitutes when a stream error says there
// was no speech.
std::string TranscriptionSession::inferenceOutcome(const TranscriptionSessionError &error)
{
    if (const auto *failure = std::get_if<RealtimeAttemptFailure>(&error);
        failure && *failure == RealtimeAttemptFailure::noSpeechDetected)
        return "no_speech";
    if (const auto *inference = std::get_if<InferenceError>(&error); inference && inference->isCancelled())
        return "cancelled";
    return "error";
}

// White space alone does not count as visible, so it neither updates the HUD nor triggers the
// first-visible-text line.
bool TranscriptionSession::hasVisibleHUDText(const std::string &confirmed, const std::optional<std::string> &provisional)
{
    return !unicode::isBlank(confirmed) || (provisional && !unicode::isBlank(*provisional));
}

// Queues the whole buffer before returning: 10 bytes with chunkBytes 4 become chunks of 4, 4 and
// 2, since mid() stops at the end of the data. chunkBytes must be positive or the loop would not
// advance. Empty data gives a stream that finishes without a chunk.
AudioChunkStream TranscriptionSession::chunkedAudioStream(const QByteArray &data, qsizetype chunkBytes)
{
    auto [sender, stream] = makeAudioChunkStream();
    for (qsizetype offset = 0; offset < data.size(); offset += chunkBytes)
        sender.send(data.mid(offset, chunkBytes));
    sender.finish();
    return std::move(stream);
}

namespace {

// Opens the span of an inference and takes its runtime context.
template <class RunT>
void beginInference(RunT &run, const TranscriptionSession::Dependencies &deps, async::Clock &clock,
                    const TranscriptionOptions &options)
{
    // One reading serves both the idle time and the start time. With the last success at 10 s and
    // a start at 12.5 s, the idle time is 2500 ms.
    const auto now = clock.now();
    if (g_lastSuccessfulInferenceAt)
        run.idleSinceLastInferMs = async::toMilliseconds(now - *g_lastSuccessfulInferenceAt);
    run.startSnapshot = ProcessResourceSnapshot::captureCurrentProcess();
    run.startedAt = now;

    if (deps.startPhaseSpan)
        run.span = deps.startPhaseSpan("quillo.asr.infer", run.mode + " provider=" + run.providerIdentifier);
    // Covers both an unset callback and one that returned no span. Only the span data is skipped;
    // the start time and snapshot are already in place for the metrics.
    if (!run.span)
        return;
    run.setData("provider.identifier", run.providerIdentifier);
    run.setData("mode", run.mode);
    if (options.modelId && !options.modelId->empty())
        run.setData("provider.model", *options.modelId);
    if (options.language && !options.language->empty())
        run.setData("language.requested", *options.language);
    if (run.idleSinceLastInferMs)
        run.setData("idle_since_last_infer_ms", *run.idleSinceLastInferMs);
    // A reading the platform did not supply gets no key, which keeps it distinct from a real zero.
    const auto &s = run.startSnapshot;
    if (s.residentBytes)
        run.setData("mem.start.resident_bytes", *s.residentBytes);
    if (s.physFootprintBytes)
        run.setData("mem.start.phys_footprint_bytes", *s.physFootprintBytes);
    if (s.compressedBytes)
        run.setData("mem.start.compressed_bytes", *s.compressedBytes);
    if (s.pageins)
        run.setData("pageins.start", *s.pageins);
}

template <class RunT>
Measurement measure(RunT &run, async::Clock &clock)
{
    Measurement m;
    m.end = clock.now();
    m.inferenceMs = async::toMilliseconds(m.end - run.startedAt);
    m.endSnapshot = ProcessResourceSnapshot::captureCurrentProcess();
    // The counters are unsigned, so the order is checked before subtracting: 5 to 8 gives 3, while
    // 8 to 5 would wrap to a huge number and is left empty.
    if (run.startSnapshot.pageins && m.endSnapshot.pageins && *m.endSnapshot.pageins >= *run.startSnapshot.pageins)
        m.pageinsDelta = *m.endSnapshot.pageins - *run.startSnapshot.pageins;
    return m;
}

template <class RunT>
void attachEndData(RunT &run, const Measurement &m)
{
    const auto &s = m.endSnapshot;
    if (s.residentBytes)
        run.setData("mem.end.resident_bytes", *s.residentBytes);
    if (s.physFootprintBytes)
        run.setData("mem.end.phys_footprint_bytes", *s.physFootprintBytes);
    if (s.compressedBytes)
        run.setData("mem.end.compressed_bytes", *s.compressedBytes);
    if (m.pageinsDelta)
        run.setData("pageins.delta", *m.pageinsDelta);
}

// Takes the attributes by value so that the phase can be added without changing the caller's map,
// which is used for both the start and the end snapshot.
void emitMemoryMetrics(const TranscriptionSession::Dependencies &deps, const ProcessResourceSnapshot &snapshot,
                       const std::string &phase, MetricAttributes attributes)
{
    if (!deps.metricGauge)
        return;
    attributes["phase"] = phase;
    if (snapshot.residentBytes)
        deps.metricGauge("quillo.asr.infer.mem.resident_bytes", static_cast<double>(*snapshot.residentBytes), attributes);
    if (snapshot.physFootprintBytes)
        deps.metricGauge("quillo.asr.infer.mem.phys_footprint_bytes", static_cast<double>(*snapshot.physFootprintBytes),
                         attributes);
    if (snapshot.compressedBytes)
        deps.metricGauge("quillo.asr.infer.mem.compressed_bytes", static_cast<double>(*snapshot.compressedBytes), attributes);
}

template <class RunT>
void emitMetrics(RunT &run, const TranscriptionSession::Dependencies &deps, const Measurement &m, const std::string &outcome)
{
    // The same three attributes go on every metric of the run, so counts, durations and memory can
    // be filtered alike.
    const MetricAttributes attributes{{"mode", run.mode}, {"provider", run.providerIdentifier}, {"outcome", outcome}};
    if (deps.metricCount)
        deps.metricCount("quillo.asr.infer.count", 1, attributes);
    if (deps.metricDistributionMs)
        deps.metricDistributionMs("quillo.asr.infer.ms", m.inferenceMs, attributes);
    if (deps.metricGauge)
        deps.metricGauge("quillo.asr.infer.last_ms", m.inferenceMs, attributes);
    if (run.idleSinceLastInferMs && deps.metricDistributionMs)
        deps.metricDistributionMs("quillo.asr.infer.idle_since_last_ms", *run.idleSinceLastInferMs, attributes);
    emitMemoryMetrics(deps, run.startSnapshot, "start", attributes);
    emitMemoryMetrics(deps, m.endSnapshot, "end", attributes);
    if (m.pageinsDelta && deps.metricGauge)
        deps.metricGauge("quillo.asr.infer.pageins.delta", static_cast<double>(*m.pageinsDelta), attributes);
}

// Closes the books on a successful inference. The span is finished last because setData has no
// effect afterwards.
template <class RunT>
void successMeasurement(RunT &run, const TranscriptionSession::Dependencies &deps, async::Clock &clock,
                        const TranscriptionResult &result)
{
    const auto m = measure(run, clock);
    run.setData("chars.raw", static_cast<std::int64_t>(unicode::graphemeCount(result.text)));
    run.setData("infer.ms", m.inferenceMs);
    run.setData("processing.applied", "AppliedProcessing(rawValue: " + std::to_string(result.appliedProcessing.rawValue()) + ")");
    attachEndData(run, m);
    emitMetrics(run, deps, m, "success");
    // Idle time runs from the end of the inference, not from the end of post-processing or
    // insertion. Failed runs leave this value unchanged.
    g_lastSuccessfulInferenceAt = m.end;
    run.finishSpan();
}

// The language a result carries when it names one, else the requested one.
std::optional<std::string> chooseLanguage(const TranscriptionResult &result, const TranscriptionOptions &options,
                                          const std::function<void(const std::string &)> &line)
{
    if (result.language) {
        auto trimmed = unicode::trimmed(*result.language);
        // A blank language is treated as none, and the requested one is used. Trimming serves this
        // test and the log line; the result's own string is returned as it came.
        if (!trimmed.empty()) {
            line((options.language ? "Transcription language: " : "Transcription detected language: ") + trimmed);
            return result.language;
        }
    }
    return options.language;
}

} // namespace

// Entry point for live audio. The provider is held by reference across suspensions, so it must
// stay alive until the returned task has finished.
QCoro::Task<> TranscriptionSession::runStreaming(AudioChunkStream audio, AudioFormat format, InferenceProvider &provider,
                                                 TranscriptionOptions options, bool useStreamingHUD,
                                                 std::optional<std::uint64_t> pushToTalkSessionID,
                                                 async::CancellationToken cancel)
{
    auto run = std::make_shared<Run>();
    run->mode = "streaming";
    run->itemKeyPrefix = "runStreaming";
    run->postprocessPrefix = "runStreaming";
    run->insertPrefix = "runStreaming";
    run->providerIdentifier = provider.identifier();

    diag("runStreaming.start provider=" + run->providerIdentifier + " use_streaming_hud=" + (useStreamingHUD ? "1" : "0") +
         " sid=" + (pushToTalkSessionID ? std::to_string(*pushToTalkSessionID) : std::string("nil")));
    // Has to run before the options are moved into consumeAndFinish, and before any measurement of
    // this run.
    beginInference(*run, m_deps, clock(), options);
    traceLine(*run, "stream start provider=" + run->providerIdentifier + " model=" + orText(options.modelId, "(nil)") +
                        " lang=" + orText(options.language, "(nil)"));
    co_await consumeAndFinish(run, std::move(audio), format, provider, std::move(options), useStreamingHUD,
                              pushToTalkSessionID, std::move(cancel));
}

// Reads the item stream to its end, then chooses between failurePath and postProcessAndInsert. An
// error or cancellation wins over complete results that arrived earlier: their text is not
// inserted by this run.
QCoro::Task<> TranscriptionSession::consumeAndFinish(std::shared_ptr<Run> run, AudioChunkStream audio, AudioFormat format,
                                                     InferenceProvider &provider, TranscriptionOptions options,
                                                     bool useStreamingHUD, std::optional<std::uint64_t> pushToTalkSessionID,
                                                     async::CancellationToken cancel)
{
    // The options are passed without a move because language choice and post-processing still read
    // them after the stream ends.
    auto items = TranscriptionHUDPipeline::stream(provider.transcribe(std::move(audio), format, options));
    run->streamStart = clock().now();
    std::optional<TranscriptionSessionError> failure;
    for (;;) {
        auto item = co_await items.next(cancel);
        // Tested before the item itself, so a cancelled wait is reported as cancelled whatever
        // next() returned, and not mistaken for a normal end.
        if (cancel.isCancelled()) {
            failure = InferenceError::cancelled();
            break;
        }
        if (item.isEnd())
            break;
        if (item.isError()) {
            // Silence that a recogniser reports through its stream is still
            // silence, not a failure.
            if (item.error().isNoSpeech())
                failure = RealtimeAttemptFailure::noSpeechDetected;
            else
                failure = item.error();
            break;
        }
        // An inactive session stops quietly: the span is closed, but no metrics are sent and no
        // failure handler runs.
        if (!isActive()) {
            run->finishSpan();
            co_return;
        }
        handleItem(*run, *item, useStreamingHUD);
    }
    if (failure) {
        co_await failurePath(run, std::move(*failure));
        co_return;
    }

    const auto &key = run->itemKeyPrefix;
    // handleItem sets firstItemAt and lastItemAt together, so this one test also covers the use of
    // lastItemAt below.
    if (!run->firstItemAt)
        diag(key + ".parts_done count=0");
    else
        diag(key + ".parts_done count=" + std::to_string(run->itemCount) + " first_wait_ms=" +
             ms(*run->firstItemAt - run->streamStart) + " stream_span_ms=" + ms(*run->lastItemAt - run->streamStart));
    // The loop tests for the end before it tests isActive(), so a session that became inactive
    // just before the end is caught here.
    if (cancel.isCancelled() || !isActive()) {
        run->finishSpan();
        co_return;
    }
    // A stream that ends cleanly but delivered only HUD text or segments has no final result. The
    // shown text is not promoted to one.
    if (!run->kept) {
        traceLine(*run, "stream end without any .complete parts");
        co_await failurePath(run, InferenceError::transcriptionFailed("No complete result received"));
        co_return;
    }
    auto result = std::move(*run->kept);
    auto language = chooseLanguage(result, options, [this](const std::string &text) { line(text); });
    // Called before post-processing, so the reported inference time leaves out rewriting, waiting
    // for release and insertion.
    successMeasurement(*run, m_deps, clock(), result);
    co_await postProcessAndInsert(run, std::move(result), std::move(language), std::move(options), pushToTalkSessionID,
                                  std::move(cancel));
}

// Times every item, then acts on its kind: HUD text is recorded and perhaps shown, while a
// complete part is merged into the run's totals. A segment matches neither branch and affects only
// the count and the timing.
void TranscriptionSession::handleItem(Run &run, const TranscriptionHUDPipeline::Item &item, bool useStreamingHUD)
{
    ++run.itemCount;
    const auto now = clock().now();
    if (!run.firstItemAt) {
        run.firstItemAt = now;
        diag(run.itemKeyPrefix + ".first_part wait_ms=" + ms(now - run.streamStart));
    }
    // Logs stalls between items: a gap of 499 ms passes silently, one of 500 ms is logged. The
    // first item has no predecessor and is covered by first_part.
    if (run.lastItemAt && now - *run.lastItemAt >= std::chrono::milliseconds(500))
        diag(run.itemKeyPrefix + ".part_gap ms=" + ms(now - *run.lastItemAt));
    run.lastItemAt = now;

    if (const auto *hud = item.hud()) {
        // A trimmed, joined copy for recovery and logging; the HUD itself receives the two parts
        // unchanged.
        const auto joined =
            TranscriptTextJoiner::append(unicode::trimmed(hud->confirmed), unicode::trimmed(hud->provisional.value_or("")));
        // Recorded even when the streaming HUD is off, so that the text can still be recovered. No
        // language is known at this stage.
        if (m_deps.recordRecoverableTranscript)
            m_deps.recordRecoverableTranscript(joined, std::nullopt);
        if (useStreamingHUD && hasVisibleHUDText(hud->confirmed, hud->provisional)) {
            logFirstVisibleText(run, "hud", joined);
            traceLine(run, "hud confirmed=" + count(hud->confirmed) +
                               " provisional=" + (hud->provisional ? count(*hud->provisional) : std::string("0")));
            if (m_deps.hud)
                m_deps.hud->showTranscribing(hud->confirmed, hud->provisional);
        }
    } else if (const auto *r = item.complete()) {
        if (m_deps.recordRecoverableTranscript)
            m_deps.recordRecoverableTranscript(r->text, r->language);
        if (!r->text.empty()) {
            // Complete parts add up: "good" followed by "morning" gives "good morning". An empty
            // part skips this step but still contributes its language and applied processing
            // below.
            run.accumulated = TranscriptTextJoiner::append(run.accumulated, r->text);
            if (useStreamingHUD) {
                logFirstVisibleText(run, "complete", run.accumulated);
                if (m_deps.hud)
                    m_deps.hud->showTranscribing(run.accumulated, std::nullopt);
            }
        }
        traceLine(run, "part complete piece=" + count(r->text) + " accumulated=" + count(run.accumulated) +
                           " lang=" + orText(r->language, "(nil)"));
        if (r->language) {
            auto trimmed = unicode::trimmed(*r->language);
            // A later part without a usable language does not erase one found earlier.
            if (!trimmed.empty())
                run.lastLanguage = std::move(trimmed);
        }
        run.appliedUnion = run.appliedUnion.unioned(r->appliedProcessing);
        // Starts from the newest part and overwrites text, language and processing with the
        // running totals, so kept describes the stream so far and not just its last piece.
        TranscriptionResult kept = *r;
        if (!run.accumulated.empty())
            kept.text = run.accumulated;
        if (run.lastLanguage)
            kept.language = run.lastLanguage;
        kept.appliedProcessing = run.appliedUnion;
        run.kept = std::move(kept);
    }
}

// Logs at most once per run, whichever of the HUD or complete branches shows text first. Provider,
// session and generation come from the trace context when there is one; otherwise the run's
// provider and "nil" are used.
void TranscriptionSession::logFirstVisibleText(Run &run, const std::string &source, const std::string &text)
{
    if (run.fileRun || run.firstVisibleLogged)
        return;
    std::string provider = run.providerIdentifier, sid = "nil", generation = "nil";
    if (const auto &context = m_deps.trace.context()) {
        provider = context->provider;
        sid = context->parsedSessionID().value_or("nil");
        generation = context->parsedGeneration().value_or("nil");
    }
    diag("hud.first_visible_text provider=" + provider + " sid=" + sid + " generation=" + generation + " source=" + source +
         " text_chars=" + count(text));
    run.firstVisibleLogged = true;
}

// Post-processes the text, waits for release if a session id was given, and inserts. Each stage
// may suspend for long, so the activity test is repeated between them.
QCoro::Task<> TranscriptionSession::postProcessAndInsert(std::shared_ptr<Run> run, TranscriptionResult result,
                                                         std::optional<std::string> language, TranscriptionOptions options,
                                                         std::optional<std::uint64_t> pushToTalkSessionID,
                                                         async::CancellationToken cancel)
{
    // The early returns in this function need not close the span, because successMeasurement has
    // already finished it.
    if (!isActive() || cancel.isCancelled())
        co_return;
    diag(run->postprocessPrefix + ".postprocess.await_start chars=" + count(result.text));
    const auto postStart = clock().now();
    const auto raw = unicode::trimmed(result.text);
    // Default when no post-processing callback is set: the trimmed text passes through unchanged.
    TranscriptionPostProcessOutput output{raw, {}};
    if (m_deps.postProcessText)
        output = co_await m_deps.postProcessText(raw, language, result.appliedProcessing, options.requestedProcessing);
    TranscriptionPipelineContext context;
    context.source = m_deps.source;
    context.rawASRText = raw;
    context.asrLanguage = language;
    context.requestedProcessing = options.requestedProcessing;
    context.appliedProcessing = result.appliedProcessing;
    // For other sources the stage details are left at their default, though the processed text is
    // still used as the final text.
    if (m_deps.source == TranscriptionPipelineContext::Source::pushToTalk)
        context.postProcessing = output.context;
    context.finalText = output.output;
    run->pipelineContext = context;
    diag(run->postprocessPrefix + ".postprocess.await_end ms=" + ms(clock().now() - postStart) +
         " out_chars=" + count(output.output));

    if (!isActive())
        co_return;
    // Applies to silence and to text that post-processing reduced to nothing. Either way nothing
    // is inserted and the run ends as no speech.
    if (output.output.empty()) {
        if (m_deps.handleNoSpeechDetected)
            m_deps.handleNoSpeechDetected();
        co_return;
    }
    // File runs pass no id and skip this block, which is why the log key below is fixed to
    // runStreaming.
    if (pushToTalkSessionID) {
        const auto id = std::to_string(*pushToTalkSessionID);
        traceLine(*run, "waiting for release sid=" + id);
        const auto waitStart = clock().now();
        if (m_deps.waitForRelease)
            co_await m_deps.waitForRelease(*pushToTalkSessionID);
        diag("runStreaming.wait_release ms=" + ms(clock().now() - waitStart) + " sid=" + id);
        traceLine(*run, "release observed sid=" + id);
    }
    // Last chance to stop before the text is delivered; cancellation during the wait for release
    // takes effect here.
    if (!isActive() || cancel.isCancelled())
        co_return;
    if (m_deps.handleUsableTranscription)
        m_deps.handleUsableTranscription();
    diag(run->insertPrefix + ".insert.await_start chars=" + count(output.output));
    const auto insertStart = clock().now();
    if (m_deps.insertTranscriptionAndFinish)
        co_await m_deps.insertTranscriptionAndFinish(output.output, run->pipelineContext);
    diag(run->insertPrefix + ".insert.await_end ms=" + ms(clock().now() - insertStart));
    diag(run->insertPrefix + ".end");
}

// Reports a failed run and hands the error to the right handler. If the session is no longer
// active, it only closes the span.
QCoro::Task<> TranscriptionSession::failurePath(std::shared_ptr<Run> run, TranscriptionSessionError error)
{
    if (!isActive()) {
        run->finishSpan();
        co_return;
    }
    const auto description = describe(error);
    line("Transcription failed: " + description);
    traceLine(*run, "stream failed: " + description);
    // Measured before the handlers run, so time spent presenting the failure is not counted as
    // inference time.
    const auto m = measure(*run, clock());
    attachEndData(*run, m);
    emitMetrics(*run, m_deps, m, inferenceOutcome(error));
    // Points into error, so it must be used before error is moved into handleFailure.
    const auto *attempt = std::get_if<RealtimeAttemptFailure>(&error);
    // Only live runs send silence to the no-speech handler; a file run passes it to handleFailure
    // like other errors.
    if (!run->fileRun && attempt && *attempt == RealtimeAttemptFailure::noSpeechDetected) {
        if (m_deps.handleNoSpeechDetected)
            m_deps.handleNoSpeechDetected();
    } else if (m_deps.handleFailure) {
        co_await m_deps.handleFailure(std::move(error));
    }
    // Finished after the handler has been awaited, so the span stays open while the failure is
    // being handled.
    run->finishSpan();
}

// Entry point for a recording, which it deletes once the chosen route returns, whether the run
// succeeded, failed or was dropped. useStreamingHUD affects only the realtime route beyond the
// start line.
QCoro::Task<> TranscriptionSession::runFile(std::filesystem::path recordingURL, InferenceProvider &provider,
                                            TranscriptionOptions options, bool useStreamingHUD,
                                            async::CancellationToken cancel)
{
    auto run = std::make_shared<Run>();
    run->mode = "file";
    run->fileRun = true;
    run->insertPrefix = "runFile";
    run->providerIdentifier = provider.identifier();
    diag("runFile.start provider=" + run->providerIdentifier + " use_streaming_hud=" + (useStreamingHUD ? "1" : "0"));
    beginInference(*run, m_deps, clock(), options);
    if (run->providerIdentifier.starts_with("realtime-"))
        co_await runRealtimeFile(run, recordingURL, provider, std::move(options), useStreamingHUD, std::move(cancel));
    else
        co_await runOffMainFile(run, recordingURL, provider, std::move(options), std::move(cancel));
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, and the failure is ignored: a
    // file left behind does not change the outcome of the run.
    std::filesystem::remove(recordingURL, ignored);
}

QCoro::Task<> TranscriptionSession::runRealtimeFile(std::shared_ptr<Run> run, std::filesystem::path recordingURL,
                                                    InferenceProvider &provider, TranscriptionOptions options,
                                                    bool useStreamingHUD, async::CancellationToken cancel)
{
    // Both keys must be set before consumeAndFinish, which builds its log lines from them.
    run->itemKeyPrefix = "runFile.realtime";
    run->postprocessPrefix = "runFile.realtime";
    // On a worker thread: a long recording must not hold the main thread.
    auto converting = audio::PCM16AudioConverter::convertFileToPCM16MonoAsync(recordingURL, kFileSampleRate,
                                                                             kFileInputFrameCapacity);
    auto data = co_await std::move(converting);
    // The span is already open at this point, so a conversion error goes through failurePath to be
    // measured, reported and closed like an inference error.
    if (!data) {
        co_await failurePath(run, data.error());
        co_return;
    }
    auto stream = chunkedAudioStream(*data, kFileChunkBytes);
    // The format must match the converted bytes, so 16000 has to equal kFileSampleRate. Mono PCM16
    // at that rate is 32000 bytes per second. No session id is passed, so insertion does not wait
    // for release.
    co_await consumeAndFinish(run, std::move(stream), AudioFormat{16000, 1, AudioEncoding::pcm16}, provider,
                              std::move(options), useStreamingHUD, std::nullopt, std::move(cancel));
}

// Transcribes a recording in one call, with no item stream and no HUD updates. Its result joins
// the same success and failure steps as the streamed routes.
QCoro::Task<> TranscriptionSession::runOffMainFile(std::shared_ptr<Run> run, std::filesystem::path recordingURL,
                                                   InferenceProvider &provider, TranscriptionOptions options,
                                                   async::CancellationToken cancel)
{
    run->postprocessPrefix = "runFile";
    const auto t0 = clock().now();
    diag("runFile.offmain.await_start");
    diag("offMain.submit provider=" + run->providerIdentifier);
    const auto start = clock().now();
    auto transcribing = provider.transcribeFile(recordingURL, options, cancel);
    auto result = co_await std::move(transcribing);
    if (!result) {
        // The file call has its own error variant; visiting it rebuilds the held alternative as
        // the session's error type.
        TranscriptionSessionError error = std::visit([](auto e) -> TranscriptionSessionError { return e; }, result.error());
        co_await failurePath(run, std::move(error));
        co_return;
    }
    diag("offMain.complete provider=" + run->providerIdentifier + " wait_ms=" + ms(clock().now() - start));
    diag("runFile.offmain.await_end ms=" + ms(clock().now() - t0) + " chars=" + count(result->text));
    // Language and measurement both read the result, so they come before it is moved into
    // post-processing.
    auto language = chooseLanguage(*result, options, [this](const std::string &text) { line(text); });
    successMeasurement(*run, m_deps, clock(), *result);
    co_await postProcessAndInsert(run, std::move(*result), std::move(language), std::move(options), std::nullopt,
                                  std::move(cancel));
}

} // namespace quillo::core
