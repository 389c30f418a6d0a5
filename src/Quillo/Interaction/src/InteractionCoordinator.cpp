/*
 * Runs the hotkey session: key events, timers and reports become events for a store, whose reducer
 * returns the next state and a list of effects. dispatch is the single path through it; it
 * compares the states before and after, tears down a session that ended, runs the effects and then
 * releases the microphone. Effects start timers, call the bridge or schedule recording tasks on
 * the current runtime, and these in turn dispatch further events. At most one runtime is current,
 * and work for another session id finds none and is dropped.
 */
#include "quillo/interaction/InteractionCoordinator.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <utility>

#include "quillo/app/InteractionPolicySnapshot.h"
#include "quillo/app/PushToTalkHotkeyText.h"
#include "quillo/async/Sleep.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::interaction {

namespace he = app::hotkey_event;
namespace fx = app::hotkey_effect;
using Kind = app::PushToTalkPhase::Kind;

namespace {

constexpr const char *kTag = "InteractionCoordinator: ";

} // namespace

std::shared_ptr<InteractionCoordinator> InteractionCoordinator::make(std::shared_ptr<InteractionBoundary> bridge,
                                                                     audio::AudioRecording &recorder,
                                                                     Store::Config config, async::Clock &clock)
{
    // Timers and tasks call weak_from_this, which works once a shared_ptr owns the object, so
    // instances are made here.
    return std::shared_ptr<InteractionCoordinator>(
        new InteractionCoordinator(std::move(bridge), recorder, config, clock));
}

InteractionCoordinator::InteractionCoordinator(std::shared_ptr<InteractionBoundary> bridge,
                                               audio::AudioRecording &recorder, Store::Config config,
                                               async::Clock &clock)
    : m_bridge(std::move(bridge)), m_clock(clock), m_captureController(recorder), m_store(Store::State{}, config),
      m_config(config)
{
}

InteractionCoordinator::~InteractionCoordinator()
{
    // Tasks of the last session are told to stop; their weak references then find no coordinator.
    if (m_currentRuntime)
        m_currentRuntime->cancelAllTasks();
}

std::uint64_t InteractionCoordinator::nowMs() const
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned value.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void InteractionCoordinator::log(const std::string &message)
{
    m_bridge->log(kTag + message);
}

// Key down and up.

std::uint64_t InteractionCoordinator::releaseStamp(std::optional<std::uint64_t> eventTimeMs)
{
    // The press is used up here, so a second release without a new press falls back to the current
    // time.
    const auto press = std::exchange(m_pressTime, std::nullopt);
    if (!eventTimeMs || !press)
        return nowMs();
    // The counter wraps at 2^32 milliseconds (about 49 days).
    const auto between = (*eventTimeMs - press->eventTimeMs) & 0xffffffffULL;
    // The length of the hold comes from the event times, so a delay in handling the release does
    // not make a tap look like a hold.
    return press->stampMs + between;
}

void InteractionCoordinator::onDown(bool isRepeat, std::optional<std::uint64_t> eventTimeMs)
{
    const auto now = nowMs();
    // Repeats keep the time of the first press. A new press without an event time clears the old
    // one, so its release cannot be measured against the wrong press.
    if (!isRepeat)
        m_pressTime = eventTimeMs ? std::optional<PressTime>(PressTime{*eventTimeMs, now}) : std::nullopt;
    const auto &state = m_store.state();
    // A fresh press during compose arms the stop for this session, and onUp then acts on the
    // release. This has to be read before the dispatch below changes the state.
    if (state.phase.kind == Kind::composing && !state.hotkeyIsDown) {
        m_composeStopArmedSessionID = state.sessionID;
        log("compose stop armed sid=" + std::to_string(state.sessionID));
    }
    const bool ready = m_bridge->ensureReadyForTranscription();
    // Resolved even when not ready, since the log line names the policy in both cases.
    auto policy = m_bridge->resolveFrozenSessionPolicy(nullptr);
    log("policy.resolve sid=" + std::to_string(m_store.state().sessionID) +
        " preflight_ready=" + (ready ? "true" : "false") + " policy_id=" + policy.policyID);
    if (ready) {
        // Copied out first because the policy itself is moved away in the same call that needs the
        // capture settings.
        const auto capture = policy.capture;
        dispatch(he::HotkeyDown{isRepeat, now, capture, app::InteractionPolicySnapshot::make(m_config, capture)},
                 std::move(policy));
        return;
    }
    // With no session running there is nothing to undo, so the press is just dropped.
    const auto &phase = m_store.state().phase;
    if (phase.kind == Kind::idle || phase.kind == Kind::disabled) {
        log("preflight not ready; ignoring hotkeyDown");
        return;
    }
    log("preflight blocked while active; forcing cancel phase=" + phase.logText());
    // An active session cannot go on without its preconditions, so the press cancels it instead of
    // reaching the reducer as a key down.
    dispatch(he::CancelAll{"startupGated"});
}

void InteractionCoordinator::onUp(std::optional<std::uint64_t> eventTimeMs)
{
    // Taken before any early return, so an ignored release also uses up its press time.
    const auto now = releaseStamp(eventTimeMs);
    const auto &state = m_store.state();
    if (state.phase.kind == Kind::composing) {
        // The release of the press that led into compose arrives unarmed and is ignored. The next
        // press arms the session and its release ends the compose.
        if (!m_composeStopArmedSessionID || *m_composeStopArmedSessionID != state.sessionID) {
            log("compose onUp ignored (not armed) sid=" + std::to_string(state.sessionID));
            return;
        }
        m_composeStopArmedSessionID.reset();
        dispatch(he::ComposeTapToggle{now});
        return;
    }
    dispatch(he::HotkeyUp{now});
}

// The dispatch path.

void InteractionCoordinator::dispatch(const Event &event, std::optional<app::FrozenSessionPolicy> pendingPolicy)
{
    // Both states are copies, because effects can dispatch again and change the store while this
    // call still needs them.
    const auto previous = m_store.state();
    const auto effects = m_store.dispatch(event);
    const auto next = m_store.state();
    // Filed under the id after the reduction, since the press may just have opened a new session.
    // It must be in place before the effects run, as beginInteraction looks it up.
    if (pendingPolicy)
        m_pendingPoliciesBySessionID.insert_or_assign(next.sessionID, std::move(*pendingPolicy));
    m_bridge->recordHotkeyReducerStep(previous, event, effects, next);
    if (!(previous.phase == next.phase)) {
        log(previous.phase.logText() + " -> " + app::eventText(event) + " -> " + next.phase.logText() +
            " sid=" + std::to_string(next.sessionID));
        m_bridge->handleHotkeyPhaseChanged(next.phase);
    }
    // The armed mark survives only while the same session is still composing, so it cannot stop a
    // later one.
    if (!(next.phase.kind == Kind::composing && m_composeStopArmedSessionID == next.sessionID))
        m_composeStopArmedSessionID.reset();

    if (const auto *finished = std::get_if<he::InteractionFinished>(&event)) {
        // A late finish for another session leaves the current runtime alone.
        if (finished->sessionID == previous.sessionID) {
            emitComposeSummaryIfNeeded(finished->sessionID);
            tearDownRuntime(finished->sessionID);
        }
    } else if (std::holds_alternative<he::CancelAll>(event) || std::holds_alternative<he::AppWillResignActive>(event)) {
        // The id comes from the state before the event, which names the session being cancelled. A
        // cancel that does not lead to idle tears nothing down here.
        if (previous.sessionID != 0 && next.phase.kind == Kind::idle) {
            emitComposeSummaryIfNeeded(previous.sessionID);
            tearDownRuntime(previous.sessionID);
        }
    }
    // Effects run after the teardown, so a task effect for the ended session finds no runtime and
    // schedules nothing.
    for (const auto &effect : effects)
        runEffect(effect);
    // The exchange makes each release happen once, even when effects dispatch in between. The mute
    // is cancelled just when the controller reports that it let a capture go.
    if (const auto ended = std::exchange(m_captureReleasePending, std::nullopt);
        ended && m_captureController.releaseSessionCapture(*ended)) {
        m_bridge->cancelDeferredSystemAudioMuteTask();
        log("capture released with the session sid=" + std::to_string(*ended));
    }
}

bool InteractionCoordinator::dropInjectedFault(const Effect &effect)
{
    using Fault = InteractionBoundary::FaultKind;
    std::optional<Fault> fault;
    if (std::holds_alternative<fx::StartRecording>(effect))
        fault = Fault::startRecording;
    else if (std::holds_alternative<fx::StopRecording>(effect))
        fault = Fault::stopRecording;
    else if (std::holds_alternative<fx::BeginCompose>(effect))
        fault = Fault::beginCompose;
    else if (std::holds_alternative<fx::StopCompose>(effect))
        fault = Fault::stopCompose;
    // The bridge is asked for these four effects alone, so timers, cancels and logs cannot use up
    // an injected fault.
    if (!fault || !m_bridge->consumeInjectedEffectFault(*fault))
        return false;
    log("drop effect=" + app::effectText(effect) + " reason=injected_fault." + std::string(app::rawValue(*fault)));
    return true;
}

void InteractionCoordinator::runEffect(const Effect &effect)
{
    if (dropInjectedFault(effect))
        return;
    // Timers, cancels and begin calls take effect before visit returns; starting and stopping a
    // recording become tasks on the session's runtime.
    std::visit(Overloaded{
                   [&](const fx::ScheduleHoldThreshold &e) { scheduleHoldThreshold(e.sessionID, e.delayMs); },
                   [&](const fx::CancelHoldThreshold &) { cancelTimer(m_holdTask); },
                   [&](const fx::ScheduleWatchdog &e) { scheduleWatchdog(e.sessionID, e.delayMs); },
                   [&](const fx::CancelWatchdog &) { cancelTimer(m_watchdogTask); },
                   [&](const fx::BeginInteraction &e) { beginInteraction(e.sessionID, app::InteractionMode::pushToTalk); },
                   [&](const fx::StartRecording &e) {
                       scheduleSessionTask(ActiveSessionTaskKind::interactionStart, e.sessionID,
                                           &InteractionCoordinator::startPushToTalkRecordingThenRelease);
                   },
                   [&](const fx::StopRecording &e) {
                       scheduleSessionTask(ActiveSessionTaskKind::interactionStop, e.sessionID,
                                           &InteractionCoordinator::stopPushToTalkRecording);
                   },
                   [&](const fx::BeginCompose &e) {
                       // The runtime must exist before the task is scheduled, because
                       // scheduleSessionTask returns without a word when it finds none.
                       beginInteraction(e.sessionID, app::InteractionMode::compose);
                       scheduleSessionTask(ActiveSessionTaskKind::interactionStart, e.sessionID,
                                           &InteractionCoordinator::startComposeRecording);
                   },
                   [&](const fx::StopCompose &e) {
                       scheduleSessionTask(ActiveSessionTaskKind::interactionStop, e.sessionID,
                                           &InteractionCoordinator::stopComposeRecording);
                   },
                   [&](const fx::CancelInteraction &e) {
                       noteTerminalOutcome(e.sessionID, rewrite::composeTerminalOutcome(e.reason));
                       m_bridge->pushToTalkCancelInteraction(e.sessionID, e.reason);
                   },
                   [&](const fx::CancelCompose &e) {
                       noteTerminalOutcome(e.sessionID, rewrite::composeTerminalOutcome(e.reason));
                       m_bridge->composeCancelInteraction(e.sessionID, e.reason);
                   },
                   [&](const fx::Log &e) { log(e.message); },
               },
               effect);
}

app::FrozenSessionPolicy InteractionCoordinator::resolvedPolicy(std::uint64_t sessionID)
{
    // The policy frozen at key down wins over a new one, so a settings change between press and
    // start does not alter the session. The entry stays until the teardown, which lets later
    // lookups give the same answer.
    if (auto found = m_pendingPoliciesBySessionID.find(sessionID); found != m_pendingPoliciesBySessionID.end())
        return found->second;
    return m_bridge->resolveFrozenSessionPolicy(nullptr);
}

void InteractionCoordinator::beginInteraction(std::uint64_t sessionID, app::InteractionMode mode)
{
    const bool compose = mode == app::InteractionMode::compose;
    auto policy = resolvedPolicy(sessionID);
    // The runtime goes in with generation 0 because the real one is known only after the bridge
    // has begun the interaction.
    activateRuntime(sessionID, 0, mode, policy, std::nullopt);
    auto focus = compose ? m_bridge->composeBeginInteraction(sessionID, policy)
                         : m_bridge->pushToTalkBeginInteraction(sessionID, policy);
    const auto generation = m_bridge->currentInteractionGeneration();
    // Looked up again instead of kept, so nothing is written if the session was replaced during
    // the bridge call. Tasks scheduled afterwards take the generation set here.
    if (auto runtime = runtimeFor(sessionID)) {
        runtime->sessionGeneration = generation;
        runtime->mode = mode;
        runtime->frozenPolicy = std::move(policy);
        runtime->capturedFocus = std::move(focus);
        if (compose)
            archiveComposeTrace(*runtime);
    }
}

// Timers.

void InteractionCoordinator::cancelTimer(std::optional<async::ScopedTaskId> &timer)
{
    // Clearing the id makes a second cancel harmless, so both the schedulers and the cancel
    // effects can call this freely.
    if (timer)
        m_timers.cancel(*timer);
    timer.reset();
}

void InteractionCoordinator::scheduleHoldThreshold(std::uint64_t sessionID, std::uint64_t delayMs)
{
    // There is one hold timer at a time; a new session's threshold replaces the old.
    cancelTimer(m_holdTask);
    // The weak reference lets the coordinator go while the timer sleeps. The clock is held by
    // address and has to outlive the sleep.
    m_holdTask = m_timers.start([weak = weak_from_this(), sessionID, delayMs,
                                 clock = &m_clock](async::CancellationToken token) -> QCoro::Task<> {
        if (weak.expired())
            co_return;
        const auto slept = co_await async::sleepFor(std::chrono::milliseconds(delayMs), token, *clock);
        if (slept == async::SleepOutcome::Cancelled)
            co_return;
        // Locked after the sleep, not before, so the wait itself owns nothing.
        if (auto self = weak.lock())
            self->holdThresholdFired(sessionID);
    });
}

void InteractionCoordinator::holdThresholdFired(std::uint64_t sessionID)
{
    // A release the listener has already seen decides first: the timer's
    // event queues behind its report.
    if (!m_bridge->hotkeyReportsPending()) {
        dispatch(he::HoldThresholdElapsed{sessionID, nowMs()});
        return;
    }
    // The queued call dispatches without asking about pending reports again, so a threshold is put
    // off at most once. It takes the time anew, and the reducer sees the moment of dispatch.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), sessionID] {
            if (auto self = weak.lock())
                self->dispatch(he::HoldThresholdElapsed{sessionID, self->nowMs()});
        },
        Qt::QueuedConnection);
}

void InteractionCoordinator::completePendingRelease(std::uint64_t sessionID)
{
    const auto &state = m_store.state();
    // Covers a key that came up before the recording was running: the phase is recording, but the
    // key is no longer down. In any other state there is no release to make up for.
    if (state.sessionID != sessionID || state.phase.kind != Kind::recording || state.hotkeyIsDown)
        return;
    // The original release time is used when the state has one, so the time spent starting up does
    // not count as holding.
    dispatch(he::HotkeyUp{state.lastHotkeyUpAtMs.value_or(nowMs())});
}

void InteractionCoordinator::scheduleWatchdog(std::uint64_t sessionID, std::uint64_t delayMs)
{
    cancelTimer(m_watchdogTask);
    // An unlimited bound stands as the largest count; keep the sleep in range.
    const auto bounded = std::min<std::uint64_t>(delayMs, std::uint64_t{1} << 40);
    m_watchdogTask = m_timers.start([weak = weak_from_this(), sessionID, bounded,
                                     clock = &m_clock](async::CancellationToken token) -> QCoro::Task<> {
        if (weak.expired())
            co_return;
        const auto slept = co_await async::sleepFor(std::chrono::milliseconds(bounded), token, *clock);
        if (slept == async::SleepOutcome::Cancelled)
            co_return;
        // The event carries its session id, so the reducer can tell a timeout of an earlier
        // session from one of its own.
        if (auto self = weak.lock())
            self->dispatch(he::Timeout{sessionID, self->nowMs()});
    });
}

// Session tasks and runtimes.

std::shared_ptr<ActiveSessionRuntime> InteractionCoordinator::runtimeFor(std::uint64_t sessionID,
                                                                         std::optional<std::uint64_t> generation) const
{
    if (!m_currentRuntime || m_currentRuntime->sessionID() != sessionID)
        return nullptr;
    // Without a generation the session id is enough. With one, work begun under an earlier
    // generation of the same session finds nothing.
    if (generation && m_currentRuntime->sessionGeneration != *generation)
        return nullptr;
    return m_currentRuntime;
}

void InteractionCoordinator::scheduleSessionTask(ActiveSessionTaskKind kind, std::uint64_t sessionID,
                                                 SessionOperation operation)
{
    auto runtime = runtimeFor(sessionID);
    if (!runtime)
        return;
    // The task is registered under its kind and the runtime's present generation. A start and a
    // stop are different kinds, so they occupy separate places.
    runtime->replaceTask(kind, runtime->sessionGeneration,
                         [weak = weak_from_this(), sessionID, operation](async::CancellationToken token) -> QCoro::Task<> {
                             // This strong reference lasts through the wait below and keeps the
                             // coordinator alive until the operation ends.
                             auto self = weak.lock();
                             if (!self || token.isCancelled())
                                 co_return;
                             co_await ((*self).*operation)(sessionID, token);
                         });
}

void InteractionCoordinator::activateRuntime(std::uint64_t sessionID, std::uint64_t generation,
                                             app::InteractionMode mode, app::FrozenSessionPolicy frozenPolicy,
                                             std::optional<app::CapturedFocus> capturedFocus)
{
    const bool compose = mode == app::InteractionMode::compose;
    // The same session keeps its runtime and its tasks; just mode, policy and focus are replaced.
    // The generation argument is not used here, and beginInteraction sets it later.
    if (auto runtime = runtimeFor(sessionID)) {
        // A push-to-talk session that turns into compose starts with an empty trace.
        if (runtime->mode != app::InteractionMode::compose && compose) {
            runtime->composeTrace = {};
            m_composeTraceArchive.insert_or_assign(sessionID, runtime->composeTrace);
        }
        runtime->mode = mode;
        runtime->frozenPolicy = std::move(frozenPolicy);
        runtime->capturedFocus = std::move(capturedFocus);
        if (compose)
            archiveComposeTrace(*runtime);
        return;
    }
    // A different session takes over, so tasks of the old one are stopped before its runtime is
    // let go.
    if (m_currentRuntime)
        m_currentRuntime->cancelAllTasks();
    m_currentRuntime = ActiveSessionRuntime::make(sessionID, generation, mode, std::move(frozenPolicy),
                                                  std::move(capturedFocus), m_clock);
    if (compose)
        archiveComposeTrace(*m_currentRuntime);
    // A new runtime has no transcript and no cue, and the store must agree. These calls run inside
    // the effect loop of an outer dispatch, which works on its own copies.
    dispatch(he::SetHasRecoverableTranscript{false});
    dispatch(he::SetCueState{app::InteractionCueState::empty()});
}

void InteractionCoordinator::tearDownRuntime(std::uint64_t sessionID)
{
    // A session that ends, whatever ended it (a failed recognition while the
    // key is still held included), takes its microphone with it, once the
    // effects of this step have run.
    m_captureReleasePending = sessionID;
    // Everything kept per session id goes with the session, or the maps would grow with each use
    // of the hotkey.
    m_pendingPoliciesBySessionID.erase(sessionID);
    m_composeTraceArchive.erase(sessionID);
    m_composeGenerationBySessionID.erase(sessionID);
    m_emittedComposeSummaries.erase(sessionID);
    m_emittedComposeFailureBuckets.erase(sessionID);
    if (auto runtime = runtimeFor(sessionID)) {
        // The runtime is detached before its tasks are cancelled, so code that runs during the
        // cancellation no longer finds it as current. The local pointer keeps it alive until then.
        m_currentRuntime.reset();
        runtime->cancelAllTasks();
    }
}

// Reports.

void InteractionCoordinator::inferenceCompleted()
{
    dispatch(he::InferenceCompleted{nowMs()});
}

void InteractionCoordinator::setSessionProgress(app::SessionProgress progress)
{
    if (m_currentRuntime) {
        m_currentRuntime->progress = progress;
        // The stages none and connected leave the first-audio watchdog running; a later stage ends
        // it.
        if (progress.stage != app::SessionProgress::Stage::none &&
            progress.stage != app::SessionProgress::Stage::connected)
            m_currentRuntime->cancelTask(ActiveSessionTaskKind::firstAudioWatchdog);
    }
    // The store takes the progress even when no runtime exists to hold a copy.
    dispatch(he::SetSessionProgress{progress});
}

void InteractionCoordinator::setRecoverableTranscript(std::optional<SessionRecoveredTranscript> transcript,
                                                      std::uint64_t sessionID)
{
    // A result that arrives for an earlier session is dropped, so it cannot mark the present one
    // as recoverable.
    auto runtime = runtimeFor(sessionID);
    if (!runtime)
        return;
    const bool present = transcript.has_value();
    // The transcript itself stays on the runtime, and the store learns just whether there is one.
    runtime->recoverableTranscript = std::move(transcript);
    dispatch(he::SetHasRecoverableTranscript{present});
}

void InteractionCoordinator::clearRecoverableTranscript(std::optional<std::uint64_t> sessionID)
{
    if (!sessionID)
        return;
    auto runtime = runtimeFor(*sessionID);
    if (!runtime)
        return;
    // Runtime and store are cleared together, as snapshots read the flag from the store.
    runtime->recoverableTranscript.reset();
    dispatch(he::SetHasRecoverableTranscript{false});
}

void InteractionCoordinator::cancelTask(ActiveSessionTaskKind kind)
{
    if (m_currentRuntime)
        m_currentRuntime->cancelTask(kind);
}

InteractionCoordinator::RuntimeSnapshot InteractionCoordinator::runtimeSnapshot() const
{
    const auto &s = m_store.state();
    // Session values are copied from the store and the task list from the runtime, so the list is
    // empty between sessions.
    return RuntimeSnapshot{s.phase,
                           s.phase.structuralPhase(),
                           s.sessionID,
                           s.hotkeyIsDown,
                           s.mode,
                           s.captureOwner,
                           s.captureInput,
                           s.sessionProgress,
                           s.hasRecoverableTranscript,
                           m_currentRuntime ? m_currentRuntime->activeTaskKinds() : std::vector<std::string>{}};
}

bool InteractionCoordinator::canContinueSession(const SessionContinuationToken &token) const
{
    // The runtime must match in both id and generation, and the store must not have gone idle, for
    // work that was waiting to go on.
    return runtimeFor(token.sessionID, token.generation) != nullptr && m_store.state().phase.kind != Kind::idle;
}

void InteractionCoordinator::finishSession(const SessionContinuationToken &token)
{
    // A second finish with the same token stops here once the first has torn the runtime down.
    if (!canContinueSession(token))
        return;
    // The dispatch below can drop the member, so a local reference holds the runtime to the end.
    auto runtime = m_currentRuntime;
    const bool compose = runtime->mode == app::InteractionMode::compose;
    // The outcome has to be noted before the dispatch, which emits the compose summary.
    if (compose)
        noteFinishOutcome(*runtime);
    // The last flag is false because the finish event is dispatched right here.
    m_bridge->finishInteraction(token.sessionID, compose, false);
    dispatch(he::InteractionFinished{token.sessionID});
}

// Operations of the dictation model.

void InteractionCoordinator::setCaptureOwner(app::CaptureOwner owner)
{
    dispatch(he::SetCaptureOwner{owner});
}

void InteractionCoordinator::updateCueState(app::InteractionCueState cueState, std::uint64_t sessionID)
{
    auto runtime = runtimeFor(sessionID);
    if (!runtime)
        return;
    // The runtime and the store hold the same cue; a report for another session changes neither.
    runtime->cueState = cueState;
    dispatch(he::SetCueState{cueState});
}

void InteractionCoordinator::notifyInteractionFinished(std::uint64_t sessionID)
{
    // Done before the dispatch, whose own call comes just when the id matches the store's session.
    // For a matching id both calls are reached.
    emitComposeSummaryIfNeeded(sessionID);
    dispatch(he::InteractionFinished{sessionID});
}

void InteractionCoordinator::cancelAll(const std::string &reason)
{
    dispatch(he::CancelAll{reason});
}

void InteractionCoordinator::setConfig(Store::Config config)
{
    // Both copies must change together: onDown builds the policy snapshot from this one, and the
    // reducer works with the one in the store.
    m_config = config;
    m_store.setConfig(config);
}

void InteractionCoordinator::appWillResignActive()
{
    // dispatch treats this like a cancel: the session is torn down if the reducer answers with
    // idle, and otherwise it goes on.
    dispatch(he::AppWillResignActive{});
}

} // namespace quillo::interaction
