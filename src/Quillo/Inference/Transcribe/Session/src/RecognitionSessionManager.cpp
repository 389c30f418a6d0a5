#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <utility>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/SharedTask.h"
#include "quillo/async/Sleep.h"
#include "quillo/async/TaskScope.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"
#include "quillo/inference/transcribe/session/SessionDeadlines.h"
#include "quillo/inference/transcribe/session/SessionRecoveredTranscript.h"

namespace quillo::inference::transcribe::session {

using EventName = RecognitionSessionLifecycleEventName;
using ErrorCode = RecognitionSessionErrorCode;

namespace {

std::int64_t wholeMilliseconds(async::Duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

bool isCancellation(const RecognitionSessionFailure &error)
{
    const auto *inference = std::get_if<InferenceError>(&error);
    return inference && inference->isCancelled();
}

bool isManagerError(const RecognitionSessionFailure &error, RecognitionSessionManagerError which)
{
    const auto *manager = std::get_if<RecognitionSessionManagerError>(&error);
    return manager && *manager == which;
}

QCoro::Task<> closeTransport(std::shared_ptr<SessionTransporting> transport)
{
    co_await transport->close();
}

// What the session has seen of the recogniser's parts, and the best text it
// could rebuild a final result from.
struct StreamProgress {
    bool sawPart = false;
    bool sawProviderEvent = false;
    bool sawASRText = false;
    // Partial pieces add up (since the last complete result); streaming and
    // segment parts replace the text; a blank part keeps what was there.
    std::optional<SessionRecoveredTranscript> kept;
    std::optional<std::string> lastLanguage;
    AppliedProcessing accumulatedProcessing;

    void updateRecoveredText(const TranscriptionPart &part)
    {
        kept = SessionRecoveredTranscript::record(part, kept);
        if (const auto *result = part.completeResult()) {
            if (result->language) {
                auto language = unicode::trimmed(*result->language);
                if (!language.empty())
                    lastLanguage = std::move(language);
            }
            accumulatedProcessing = accumulatedProcessing.unioned(result->appliedProcessing);
        }
    }

    std::optional<TranscriptionPart> recoveredCompletePart() const
    {
        if (!kept || kept->text.empty())
            return std::nullopt;
        TranscriptionResult result;
        result.text = kept->text;
        result.language = lastLanguage;
        result.appliedProcessing = accumulatedProcessing;
        return TranscriptionPart::complete(std::move(result));
    }
};

// Where the session's first visible text came from, for the summary line.
struct SessionTextPathDiagnostics {
    struct FirstVisibleText {
        std::string stage;
        TranscriptionPart part;
        bool endAudioCalled;
    };

    std::string currentStage = "starting";
    bool endAudioCalled = false;
    bool sawProviderEvent = false;
    bool sawASRText = false;
    bool sawVisibleText = false;
    std::optional<std::string> firstVisibleStage;
    std::optional<std::string> firstVisiblePartKind;
    bool completed = false;
    bool recovered = false;

    // The first part that shows any text, once per session.
    std::optional<FirstVisibleText> notePart(const TranscriptionPart &part, bool fromProviderEvent)
    {
        if (fromProviderEvent)
            sawProviderEvent = true;
        if (part.isComplete())
            completed = true;
        if (RealtimeDiagnosticsSupport::partMetrics(part).displayChars == 0)
            return std::nullopt;
        if (fromProviderEvent)
            sawASRText = true;
        sawVisibleText = true;
        if (firstVisibleStage)
            return std::nullopt;
        firstVisibleStage = currentStage;
        firstVisiblePartKind = std::string(RealtimeDiagnosticsSupport::partKindName(part));
        return FirstVisibleText{currentStage, part, endAudioCalled};
    }
};

} // namespace

struct RecognitionSessionManager::Core {
    explicit Core(async::Clock &c) : clock(c) {}

    async::Clock &clock;
    SessionState state;
    // The current session's task, as the source that cancels it.
    std::optional<async::CancellationSource> currentTask;
    std::shared_ptr<SessionTransporting> currentTransport;
    bool released = false;
    std::uint64_t releaseGeneration = 0;
    // Set by the release of the key; the session waiting for it holds a copy.
    std::optional<async::OneShotEvent> releaseSignal;
    // The sessions, their watchdogs and the closing of dropped transports.
    // Each session has its own cancellation source, which the manager
    // cancels (also when it goes), so these tasks need not read the scope's
    // tokens.
    async::TaskScope tasks;

    bool isCurrent(std::uint64_t generation) const { return generation == state.generation; }

    void cancelCurrentSession()
    {
        auto task = std::move(currentTask);
        currentTask.reset();
        auto transport = std::move(currentTransport);
        currentTransport.reset();
        if (task)
            task->cancel();
        // Closing is never cancelled: the transport must always be let go.
        if (transport)
            tasks.start([transport](async::CancellationToken) { return closeTransport(transport); });
    }

    void clearReleaseSignal()
    {
        if (releaseSignal) {
            auto signal = std::move(*releaseSignal);
            releaseSignal.reset();
            signal.set();
        }
        releaseGeneration = 0;
    }
};

namespace {

using Core = RecognitionSessionManager::Core;

struct StageFailure {
    RecognitionSessionFailure error;
    SessionRunStage stage;
};
using Step = std::optional<StageFailure>;

StageFailure cancelledIn(SessionRunStage stage)
{
    return {InferenceError::cancelled(), stage};
}

// Everything one session owns. The session's coroutines share it; the
// manager is reached only through the weak pointer.
struct SessionRun {
    SessionRun(std::weak_ptr<Core> m, async::Clock &c, std::uint64_t g, RecognitionSessionRequest r,
               RecognitionSessionCallbacks cb, async::CancellationSource t)
        : manager(std::move(m)), clock(c), generation(g), request(std::move(r)), callbacks(std::move(cb)),
          task(std::move(t)), events(task.token()), watchdog(task.token()), audio(task.token())
    {
    }

    std::weak_ptr<Core> manager;
    async::Clock &clock;
    const std::uint64_t generation;
    RecognitionSessionRequest request;
    RecognitionSessionCallbacks callbacks;

    // The session task; the three below are cancelled with it, and on their
    // own when the session is done with them.
    async::CancellationSource task;
    async::CancellationSource events;
    async::CancellationSource watchdog;
    async::CancellationSource audio;

    async::MonotonicTime start{};
    StreamProgress progress;
    bool sentFirstAudioFrame = false;
    // The failure the first-audio watchdog recorded.
    std::optional<RecognitionSessionFailure> attemptFailure;
    SessionTextPathDiagnostics diagnostics;

    std::shared_ptr<SessionTransporting> transport;
    // With a transport's audio lane the chunks go out on the thread that
    // delivers them, and the audio loop only follows: a chunk read from the
    // stream went out by the lane when fewer chunks were read before it than
    // the lane has sent (the lane stops for good at its first failure).
    struct LaneProgress {
        std::atomic<std::int64_t> sent{0};
        std::atomic<bool> broken{false};
    };
    std::shared_ptr<LaneProgress> lane;
    core::AudioChunkStream::Relay laneRelay;
    std::int64_t chunksRead = 0;
    async::SharedTask<EventsOutcome> eventsTask;
    // Set when the recogniser's parts end with an error (the connection is
    // gone), with that error.
    async::OneShotEvent eventsFailed;
    std::optional<RecognitionSessionFailure> eventsFailure;
    async::SharedTask<std::optional<QByteArray>> chunkTask;
    async::OneShotEvent releaseWait;

    std::int64_t elapsedMs() const { return wholeMilliseconds(clock.now() - start); }

    bool isCurrent() const
    {
        const auto core = manager.lock();
        return core && core->isCurrent(generation);
    }
    // Cancelled, superseded, or the manager is gone: the session reports nothing more.
    bool isStopped() const { return task.isCancelled() || !isCurrent(); }

    void setCurrentTransport()
    {
        if (auto core = manager.lock(); core && core->isCurrent(generation))
            core->currentTransport = transport;
    }

    // Stops the helper tasks: the events reader, the watchdog, a chunk fetch.
    void finishTasks()
    {
        events.cancel();
        watchdog.cancel();
        audio.cancel();
        laneRelay.stop();
    }

    // Whether the chunk just read has already gone out by the lane.
    bool nextChunkWentByLane()
    {
        const bool sent = lane && chunksRead < lane->sent.load();
        ++chunksRead;
        return sent;
    }
};

using Run = std::shared_ptr<SessionRun>;

QCoro::Task<> report(Run run, EventName name, std::optional<ErrorCode> code = std::nullopt,
                     std::optional<std::int64_t> thresholdMs = std::nullopt)
{
    if (run->isStopped() || !run->callbacks.onLifecycleEvent)
        co_return;
    co_await run->callbacks.onLifecycleEvent(RecognitionSessionLifecycleEvent{name, run->elapsedMs(), code, thresholdMs});
}

// A refused change fails the session; a stale session changes nothing.
std::optional<RecognitionSessionFailure> transitionIfCurrent(SessionRun &run, SessionPhase to)
{
    const auto core = run.manager.lock();
    if (!core || !core->isCurrent(run.generation))
        return std::nullopt;
    auto changed = transition(core->state, to);
    if (!changed)
        return RecognitionSessionFailure(normalize(RecognitionSessionFailure(changed.error())));
    return std::nullopt;
}

void logFirstVisibleText(const SessionRun &run, const std::optional<SessionTextPathDiagnostics::FirstVisibleText> &first)
{
    if (!first || !run.request.diagnosticLog)
        return;
    run.request.diagnosticLog(RealtimeDiagnosticsSupport::makeSessionFirstVisibleTextMessage(
        first->stage, first->part, first->endAudioCalled, run.request.trace));
}

void emitTextPathSummary(const SessionRun &run)
{
    if (!run.request.diagnosticLog)
        return;
    const auto &d = run.diagnostics;
    const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
    const auto &trace = run.request.trace;
    std::string line = trace.prefix("DIAG");
    line += "session.text_path_summary provider=" + RealtimeDiagnosticsSupport::provider(trace);
    line += " sid=" + RealtimeDiagnosticsSupport::sessionID(trace);
    line += " generation=" + RealtimeDiagnosticsSupport::generation(trace);
    line += " saw_provider_event=" + flag(d.sawProviderEvent);
    line += " saw_asr_text=" + flag(d.sawASRText);
    line += " saw_visible_text=" + flag(d.sawVisibleText);
    line += " first_visible_stage=" + d.firstVisibleStage.value_or("none");
    line += " first_visible_part_kind=" + d.firstVisiblePartKind.value_or("none");
    line += " completed=" + flag(d.completed);
    line += " recovered=" + flag(d.recovered);
    run.request.diagnosticLog(line);
}

QCoro::Task<> closeTransportAndFinish(Run run)
{
    auto transport = run->transport;
    if (transport)
        co_await transport->close();
    if (auto core = run->manager.lock(); core && core->isCurrent(run->generation)) {
        core->clearReleaseSignal();
        core->currentTask.reset();
        core->currentTransport.reset();
    }
}

// Reads the connected transport's parts until they end; answers whether a
// complete part was among them.
QCoro::Task<EventsOutcome> readEvents(Run run, std::shared_ptr<SessionTransporting> transport,
                                      async::CancellationToken token)
{
    if (run->manager.expired())
        co_return false;
    bool sawComplete = false;
    for (;;) {
        auto item = co_await transport->events().next(token);
        if (token.isCancelled())
            co_return fail(RecognitionSessionFailure(InferenceError::cancelled()));
        if (item.isEnd())
            co_return sawComplete;
        if (item.isError()) {
            run->eventsFailure = RecognitionSessionFailure(item.error());
            run->eventsFailed.set();
            co_return fail(RecognitionSessionFailure(item.error()));
        }
        if (!run->isCurrent())
            co_return sawComplete;

        auto part = std::move(item.get());
        auto &progress = run->progress;
        progress.sawPart = true;
        const bool firstEvent = !progress.sawProviderEvent;
        progress.sawProviderEvent = true;
        const bool firstText = !progress.sawASRText && !unicode::trimmed(part.displayText()).empty();
        if (firstText)
            progress.sawASRText = true;
        progress.updateRecoveredText(part);
        logFirstVisibleText(*run, run->diagnostics.notePart(part, true));

        if (firstEvent)
            co_await report(run, EventName::firstProviderEvent);
        if (firstText)
            co_await report(run, EventName::firstASRText);
        const bool complete = part.isComplete();
        if (!run->isStopped() && run->callbacks.onPart)
            co_await run->callbacks.onPart(std::move(part));
        if (complete)
            sawComplete = true;
    }
}

QCoro::Task<std::optional<QByteArray>> nextChunk(Run run, async::CancellationToken token)
{
    auto item = co_await run->request.audio.next(token);
    if (item.hasValue())
        co_return std::move(item.get());
    co_return std::nullopt;
}

// Fails the session when no chunk has gone out within `timeout`: records the
// failure for the audio loop and closes the transport.
QCoro::Task<> firstAudioWatchdog(Run run, async::Duration timeout, std::shared_ptr<SessionTransporting> transport,
                                 async::CancellationToken token)
{
    if (run->manager.expired())
        co_return;
    const auto slept = co_await async::sleepFor(timeout, token, run->clock);
    if (slept == async::SleepOutcome::Cancelled)
        co_return;
    if (!run->isCurrent() || run->sentFirstAudioFrame)
        co_return;
    if (!run->attemptFailure)
        run->attemptFailure = RecognitionSessionFailure(core::RealtimeAttemptFailure::noAudioFrameSent);
    co_await transport->close();
}

// Puts the transport's audio lane in front of the audio loop: each chunk is
// handed to the lane as it arrives, then passed on to the loop, which sends
// through the transport only what the lane could not.
void attachAudioLane(SessionRun &run, std::shared_ptr<SessionAudioLane> lane)
{
    auto progress = std::make_shared<SessionRun::LaneProgress>();
    auto [sender, followed] = core::makeAudioChunkStream();
    run.laneRelay = run.request.audio.relay(
        [lane, progress, sender = sender](QByteArray chunk) {
            if (!progress->broken.load()) {
                if (lane->sendChunk(chunk))
                    progress->sent.fetch_add(1);
                else
                    progress->broken.store(true);
            }
            sender.send(std::move(chunk));
        },
        [sender = sender](std::optional<core::NoAudioFailure>) { sender.finish(); });
    run.request.audio = std::move(followed);
    run.lane = std::move(progress);
}

void startChunkTask(SessionRun &run, const Run &shared)
{
    run.chunkTask = async::SharedTask<std::optional<QByteArray>>(nextChunk(shared, run.audio.token()));
}

// Hands the rebuilt final part on; false when there is no usable text.
QCoro::Task<bool> deliverRecovered(Run run, ErrorCode code)
{
    auto part = run->progress.recoveredCompletePart();
    if (!part)
        co_return false;
    if (run->callbacks.onPart)
        co_await run->callbacks.onPart(*part);
    run->diagnostics.completed = true;
    run->diagnostics.recovered = true;
    logFirstVisibleText(*run, run->diagnostics.notePart(*part, false));
    co_await report(run, EventName::finalizeRecovered, code);
    co_return true;
}

// Registers the release wait; false when there is nothing to wait for.
bool registerReleaseWait(SessionRun &run)
{
    const auto core = run.manager.lock();
    if (!core || !core->isCurrent(run.generation) || core->released)
        return false;
    core->clearReleaseSignal();
    run.releaseWait = async::OneShotEvent();
    core->releaseGeneration = run.generation;
    core->releaseSignal = run.releaseWait;
    return true;
}

// A release wait woken by cancellation leaves no signal behind.
void dropReleaseWait(SessionRun &run)
{
    if (auto core = run.manager.lock();
        core && core->isCurrent(run.generation) && core->releaseGeneration == run.generation)
        core->releaseSignal.reset();
}

// Steps from the first connection attempt to the completed session. Returns
// the failure and its stage, or nothing when the session has ended.
QCoro::Task<Step> driveSession(Run run)
{
    using S = SessionRunStage;
    auto &request = run->request;

    run->start = run->clock.now();
    run->diagnostics.currentStage = "starting";
    run->transport = request.transportSupplier();
    Q_ASSERT(run->transport);
    run->setCurrentTransport();
    co_await report(run, EventName::sessionStart);
    if (auto refused = transitionIfCurrent(*run, SessionPhase::preparing))
        co_return StageFailure{*refused, S::starting};

    const auto connectTimeout = request.healthPolicy.connectTimeout;
    const auto retries = std::clamp<std::int64_t>(request.healthPolicy.maxConnectRetries, 0,
                                                  std::numeric_limits<std::int64_t>::max() - 1);
    const std::int64_t attempts = retries + 1;
    for (std::int64_t attempt = 1;; ++attempt) {
        co_await report(run, EventName::wsConnectStart, std::nullopt, wholeMilliseconds(connectTimeout));
        auto connected = co_await connectWithTimeout(*run->transport, request.format, request.options, connectTimeout,
                                                     run->clock, run->task.token());
        if (connected)
            break;
        co_await run->transport->close();
        if (attempt >= attempts || run->isStopped())
            co_return StageFailure{connected.error(), S::connecting};
        run->transport = request.transportSupplier();
        Q_ASSERT(run->transport);
        run->setCurrentTransport();
    }

    co_await report(run, EventName::wsConnected);
    if (auto refused = transitionIfCurrent(*run, SessionPhase::streaming))
        co_return StageFailure{*refused, S::connecting};
    run->diagnostics.currentStage = "streaming";

    // Without the manager nothing is left to watch.
    if (const auto core = run->manager.lock()) {
        core->tasks.start([run, connectTimeout](async::CancellationToken) {
            return firstAudioWatchdog(run, connectTimeout, run->transport, run->watchdog.token());
        });
    }
    run->eventsTask = async::SharedTask<EventsOutcome>(readEvents(run, run->transport, run->events.token()));
    if (auto lane = run->transport->audioLane())
        attachAudioLane(*run, std::move(lane));
    startChunkTask(*run, run);
    if (run->isStopped())
        co_return cancelledIn(S::streaming);

    // The audio loop. Before the first frame the chunk fetch is polled, so a
    // failure the watchdog records stops the session before anything is sent.
    for (;;) {
        std::optional<QByteArray> chunk;
        if (!run->sentFirstAudioFrame) {
            for (;;) {
                if (run->attemptFailure) {
                    run->audio.cancel();
                    co_return StageFailure{*run->attemptFailure, S::streaming};
                }
                auto polled = co_await pollAudioTask(run->chunkTask, RecognitionSessionManager::audioLoopPollInterval,
                                                     run->clock);
                if (polled.kind == PolledAudioChunk::Kind::finished) {
                    chunk = std::move(polled.chunk);
                    break;
                }
                if (run->isStopped())
                    co_return cancelledIn(S::streaming);
            }
        } else {
            // Audio that went out by the lane gives no send to fail, so a lost
            // connection ends the loop as soon as the parts report it.
            auto next = co_await awaitAudioTaskUnless(run->chunkTask, run->eventsFailed);
            if (next.kind == PolledAudioChunk::Kind::pending && run->eventsFailure)
                co_return StageFailure{*run->eventsFailure, S::streaming};
            chunk = std::move(next.chunk);
        }
        if (!chunk)
            break;

        if (request.speechDetector)
            request.speechDetector->ingest(*chunk, run->elapsedMs());
        if (!run->sentFirstAudioFrame && run->attemptFailure)
            co_return StageFailure{*run->attemptFailure, S::streaming};
        if (!run->nextChunkWentByLane()) {
            auto sent = co_await run->transport->send(*chunk);
            if (!sent)
                co_return StageFailure{sent.error(), S::streaming};
        }
        if (!run->sentFirstAudioFrame) {
            run->sentFirstAudioFrame = true;
            run->watchdog.cancel();
            co_await report(run, EventName::firstAudioFrameSent);
        }
        startChunkTask(*run, run);
        if (run->isStopped())
            co_return cancelledIn(S::streaming);
    }

    // The end of the audio.
    if (run->isStopped())
        co_return cancelledIn(S::streaming);
    if (!run->sentFirstAudioFrame && run->attemptFailure)
        co_return StageFailure{*run->attemptFailure, S::streaming};
    auto ended = co_await run->transport->endAudio();
    if (!ended)
        co_return StageFailure{ended.error(), S::streaming};
    run->diagnostics.endAudioCalled = true;
    co_await report(run, EventName::endAudioCalled);
    run->watchdog.cancel();
    if (auto refused = transitionIfCurrent(*run, SessionPhase::finalizing))
        co_return StageFailure{*refused, S::streaming};
    run->diagnostics.currentStage = "finalizing";

    // Finalisation.
    const auto wait = run->progress.sawPart
                          ? request.finalizationTimeout
                          : std::min(request.finalizationTimeout, RecognitionSessionManager::noASRFinalizationTimeoutCap);
    co_await report(run, EventName::finalizeStart);
    const auto noUsableText = request.speechDetector && request.speechDetector->hasDetectedSpeech()
                                  ? RecognitionSessionFailure(core::RealtimeAttemptFailure::providerUnresponsiveFinalize)
                                  : RecognitionSessionFailure(core::RealtimeAttemptFailure::noSpeechDetected);
    auto outcome = co_await waitForCompletionWithTimeout(run->eventsTask, run->events, wait, run->clock, run->task.token());
    // A cancelled or superseded session rebuilds nothing: its caller has moved on.
    if (run->isStopped())
        co_return cancelledIn(S::finalizing);
    if (outcome) {
        if (*outcome) {
            co_await report(run, EventName::finalizeSuccess);
        } else {
            const bool recovered = co_await deliverRecovered(run, ErrorCode::missingCompletePart);
            if (!recovered)
                co_return StageFailure{noUsableText, S::finalizing};
        }
    } else if (isManagerError(outcome.error(), RecognitionSessionManagerError::finalizationTimeout)) {
        const bool recovered = co_await deliverRecovered(run, ErrorCode::finalizationTimeout);
        if (!recovered) {
            co_await report(run, EventName::finalizeTimeout, ErrorCode::finalizationTimeout);
            co_return StageFailure{noUsableText, S::finalizing};
        }
    } else {
        co_return StageFailure{outcome.error(), S::finalizing};
    }

    // The release wait.
    if (request.waitForRelease && registerReleaseWait(*run)) {
        // Released or cancelled: the checks below tell which.
        const bool released = co_await run->releaseWait.wait(run->task.token());
        (void)released;
        dropReleaseWait(*run);
    }
    if (run->task.isCancelled())
        co_return cancelledIn(S::finalizing);
    if (!run->isCurrent()) {
        run->finishTasks();
        co_return std::nullopt;
    }

    run->diagnostics.currentStage = "completed";
    if (auto refused = transitionIfCurrent(*run, SessionPhase::done))
        co_return StageFailure{*refused, S::completing};
    if (run->callbacks.onComplete)
        co_await run->callbacks.onComplete();
    emitTextPathSummary(*run);
    co_await closeTransportAndFinish(run);
    run->finishTasks();
    co_return std::nullopt;
}

QCoro::Task<> failSession(Run run, StageFailure failure)
{
    if (!isCancellation(failure.error) && !run->isStopped()) {
        const auto code = lifecycleErrorCode(failure.error, failure.stage);
        if (code != ErrorCode::noSpeechDetected) {
            if (failure.stage != SessionRunStage::finalizing)
                co_await report(run, EventName::sessionError, code);
            else if (!isManagerError(failure.error, RecognitionSessionManagerError::finalizationTimeout))
                co_await report(run, EventName::finalizeError, code);
        }
        // The report is awaited: the session may have been cancelled meanwhile.
        if (!run->isStopped()) {
            if (auto core = run->manager.lock())
                core->state.phase = SessionPhase::failed;
            if (run->callbacks.onFailure)
                co_await run->callbacks.onFailure(failure.error);
            emitTextPathSummary(*run);
        }
    }
    co_await closeTransportAndFinish(run);
    run->finishTasks();
}

QCoro::Task<> runSession(Run run)
{
    // The session starts after startSession() has returned.
    co_await async::resumeOnMainThread();
    if (run->isStopped()) {
        run->finishTasks();
        co_return;
    }
    auto failure = co_await driveSession(run);
    if (failure)
        co_await failSession(run, std::move(*failure));
}

} // namespace

RecognitionSessionManager::RecognitionSessionManager(async::Clock &clock) : m_core(std::make_shared<Core>(clock)) {}

RecognitionSessionManager::~RecognitionSessionManager()
{
    m_core->cancelCurrentSession();
    m_core->clearReleaseSignal();
}

void RecognitionSessionManager::startSession(RecognitionSessionRequest request, RecognitionSessionCallbacks callbacks)
{
    m_core->cancelCurrentSession();
    m_core->clearReleaseSignal();
    const auto generation = m_core->state.generation + 1;
    m_core->state = SessionState{SessionPhase::idle, generation};
    m_core->released = false;
    async::CancellationSource task;
    m_core->currentTask = task;
    auto run = std::make_shared<SessionRun>(m_core, m_core->clock, generation, std::move(request), std::move(callbacks),
                                            std::move(task));
    m_core->tasks.start([run](async::CancellationToken) { return runSession(run); });
}

void RecognitionSessionManager::signalRelease()
{
    if (!m_core->currentTask)
        return;
    m_core->released = true;
    if (m_core->releaseGeneration == m_core->state.generation && m_core->releaseSignal) {
        auto signal = std::move(*m_core->releaseSignal);
        m_core->releaseSignal.reset();
        signal.set();
    }
}

void RecognitionSessionManager::cancel()
{
    m_core->cancelCurrentSession();
    m_core->released = true;
    m_core->clearReleaseSignal();
}

SessionState RecognitionSessionManager::snapshot() const
{
    return m_core->state;
}

} // namespace quillo::inference::transcribe::session
