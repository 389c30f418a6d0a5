/*
 * Loads the selected built-in speech model before it is needed and keeps it in memory with a
 * periodic keep-alive. After start(), selection changes pass through scheduleIfNeeded(), which
 * starts a background load for a new selection key and a heartbeat beside it. Callers about to use
 * the model await ensureReadyForUse() or its current-selection form. Both routes meet in
 * sharedWarmup(), where m_inFlight lets a second request for the same model wait on the load
 * already running. The coroutines hold a QPointer to the coordinator and test it after
 * suspensions, because they can outlive it.
 */
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"

#include "quillo/async/Sleep.h"
#include "quillo/bridge/NumberFormat.h"
#include "quillo/core/Logger.h"
#include "quillo/startup/WarmupErrorDescription.h"

namespace quillo::startup {

using Self = QPointer<BuiltinModelWarmupCoordinator>;

BuiltinModelWarmupCoordinator::BuiltinModelWarmupCoordinator(Dependencies deps, async::Clock &clock,
                                                             async::Duration heartbeatInterval, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_clock(clock), m_heartbeatInterval(heartbeatInterval)
{
}

// Cancels only the background load and the heartbeat. A load started through ensureReady() runs on
// its caller's token, so it may finish after the coordinator is gone.
BuiltinModelWarmupCoordinator::~BuiltinModelWarmupCoordinator()
{
    settings::disconnectAll(m_observation);
    stopBackgroundWarmup();
    stopHeartbeat();
}

void BuiltinModelWarmupCoordinator::log(const std::string &line)
{
    if (m_deps.logger)
        m_deps.logger->log(line);
}

// The first check and the connections wait for a later turn of the event loop. Calling start()
// twice in one turn queues generations 1 and 2; the first finds the counter at 2 and returns, so
// only the last call takes effect.
void BuiltinModelWarmupCoordinator::start()
{
    settings::disconnectAll(m_observation);
    const auto generation = ++m_startGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_startGeneration)
                return;
            scheduleIfNeeded(m_deps.resolveSelection());
            observe();
        },
        Qt::QueuedConnection);
}

void BuiltinModelWarmupCoordinator::observe()
{
    settings::disconnectAll(m_observation);
    // Each change queues its own check, so the selection is resolved after the signal's sender has
    // returned. Several changes in one turn give several checks, and scheduleIfNeeded() ignores
    // those whose key is unchanged.
    m_observation = settings::connectChanges(m_deps.observed, this, [this] {
        Self self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->scheduleIfNeeded(self->m_deps.resolveSelection());
            },
            Qt::QueuedConnection);
    });
}

void BuiltinModelWarmupCoordinator::stopBackgroundWarmup()
{
    if (m_backgroundWarmup)
        m_backgroundWarmup->cancel();
    m_backgroundWarmup.reset();
    m_backgroundRunning = false;
}

void BuiltinModelWarmupCoordinator::stopHeartbeat()
{
    if (m_heartbeat)
        m_heartbeat->cancel();
    m_heartbeat.reset();
    m_heartbeatSelectionKey.reset();
}

// Takes the result of resolving the selection, where none means there is no built-in model to keep
// loaded. For the keys A, A, B, A it starts a background load at the first, third and fourth call.
void BuiltinModelWarmupCoordinator::scheduleIfNeeded(const std::optional<Selection> &selection)
{
    if (!selection) {
        stopBackgroundWarmup();
        // Forgetting the key lets the same selection warm up again if it comes back after a spell
        // with none.
        m_lastBackgroundSelectionKey.reset();
        stopHeartbeat();
        return;
    }
    // Once per key, whether or not the model is loaded already.
    if (m_lastBackgroundSelectionKey != selection->key) {
        // The key is stored before the load has any result, so a failed background load is not
        // tried again while the key stays the same.
        m_lastBackgroundSelectionKey = selection->key;
        stopBackgroundWarmup();
        m_backgroundWarmup.emplace();
        m_backgroundRunning = true;
        // Identifies this run, so that a replaced run which finishes late cannot clear
        // m_backgroundRunning for its successor.
        const auto generation = ++m_backgroundGeneration;
        // The task owns itself; the source above is how it is stopped.
        [[maybe_unused]] auto running = backgroundWarmup(Self(this), *selection, m_backgroundWarmup->token(), generation);
    }
    restartHeartbeatIfNeeded(selection);
}

// Cancellation is only logged, while other errors go to onWarmupFailure. The joined flag lives in
// this frame, which stays alive while sharedWarmup() writes to it.
QCoro::Task<> BuiltinModelWarmupCoordinator::backgroundWarmup(Self self, Selection selection,
                                                              async::CancellationToken token, std::uint64_t generation)
{
    if (!self)
        co_return;
    bool joined = false;
    auto running = self->sharedWarmup(selection, WarmupSource::background, token, &joined);
    auto outcome = co_await std::move(running);
    if (!self)
        co_return;
    if (generation == self->m_backgroundGeneration)
        self->m_backgroundRunning = false;
    // A load the background only joined is reported by the one who started it.
    if (outcome || joined)
        co_return;
    if (outcome.error().isCancelled()) {
        self->log("Warmup: canceled (model=" + selection.modelId + ")");
        co_return;
    }
    if (auto failure = self->m_deps.onWarmupFailure)
        failure(selection.modelId, outcome.error(), WarmupSource::background);
}

// Performs the actual load and reports start and success. Failures are only returned:
// backgroundWarmup() and ensureReady() report them, each with its own source.
QCoro::Task<Result<void, InferenceError>> BuiltinModelWarmupCoordinator::runWarmup(Self self, Selection selection,
                                                                                    WarmupSource source,
                                                                                    async::CancellationToken token)
{
    if (!self)
        co_return tl::unexpected(InferenceError::cancelled());
    if (auto startCallback = self->m_deps.onWarmupStart)
        startCallback(selection.modelId, source);
    // A copy in this frame: the load outlives the coordinator if it must.
    auto prewarm = self->m_deps.prewarm;
    if (!prewarm)
        co_return tl::unexpected(
            InferenceError::providerUnavailable("Built-in speech recognition provider is unavailable."));
    auto loaded = co_await prewarm(selection.provider, selection.modelId, token);
    if (!loaded)
        co_return tl::unexpected(loaded.error());
    // With the coordinator gone, even a finished load is answered as cancelled and no success is
    // reported.
    if (!self)
        co_return tl::unexpected(InferenceError::cancelled());
    if (auto success = self->m_deps.onWarmupSuccess)
        success(selection.modelId, source);
    co_return Result<void, InferenceError>{};
}

QCoro::Task<Result<BuiltinModelWarmupCoordinator::EnsureResult, InferenceError>>
BuiltinModelWarmupCoordinator::ensureReadyForUseCurrentSelection(WarmupSource source, async::CancellationToken token)
{
    auto selection = m_deps.resolveSelection ? m_deps.resolveSelection() : std::nullopt;
    // With no selection there is nothing to load, so the caller may go ahead at once.
    if (!selection)
        co_return EnsureResult::ready;
    auto ensuring = ensureReady(std::move(*selection), source, token);
    co_return co_await std::move(ensuring);
}

QCoro::Task<Result<BuiltinModelWarmupCoordinator::EnsureResult, InferenceError>>
BuiltinModelWarmupCoordinator::ensureReadyForUse(std::string modelId, WarmupSource source,
                                                 async::CancellationToken token)
{
    auto selection = m_deps.resolveSelection ? m_deps.resolveSelection() : std::nullopt;
    if (!selection)
        co_return EnsureResult::ready;
    // The requested model under the selected provider configuration and key.
    selection->modelId = std::move(modelId);
    auto ensuring = ensureReady(std::move(*selection), source, token);
    co_return co_await std::move(ensuring);
}

QCoro::Task<Result<BuiltinModelWarmupCoordinator::EnsureResult, InferenceError>>
BuiltinModelWarmupCoordinator::ensureReady(Selection selection, WarmupSource source, async::CancellationToken token)
{
    // Nothing below touches `this` after a suspension except through `self`.
    Self self(this);
    // The copy keeps the callable alive across the suspension. Without such a check the model
    // counts as not warmed and the load is requested.
    auto isWarmed = m_deps.isWarmed;
    const bool warmed = isWarmed ? co_await isWarmed(selection.provider, selection.modelId) : false;
    if (!self)
        co_return tl::unexpected(InferenceError::cancelled());
    if (warmed) {
        self->restartHeartbeatIfNeeded(selection);
        co_return EnsureResult::ready;
    }
    // A load of the same model in flight (the background one, or another
    // caller's) is joined, never cancelled from here.
    auto running = self->sharedWarmup(selection, source, token);
    auto outcome = co_await std::move(running);
    // The load's result still reaches the caller here, but the failure callback and the heartbeat
    // need the coordinator and are skipped.
    if (!self)
        co_return outcome ? Result<EnsureResult, InferenceError>(EnsureResult::warmedUp)
                          : Result<EnsureResult, InferenceError>(tl::unexpected(outcome.error()));
    if (!outcome) {
        if (auto failure = self->m_deps.onWarmupFailure)
            failure(selection.modelId, outcome.error(), source);
        co_return tl::unexpected(outcome.error());
    }
    self->restartHeartbeatIfNeeded(selection);
    co_return EnsureResult::warmedUp;
}

QCoro::Task<Result<void, InferenceError>>
BuiltinModelWarmupCoordinator::sharedWarmup(Selection selection, WarmupSource source, async::CancellationToken token,
                                            bool *joined)
{
    Self self(this);
    // The model id is compared as well as the key, because ensureReadyForUse() can ask for another
    // model under the same key. A finished run is never joined; it stays stored until the next
    // load replaces it.
    if (m_inFlight && m_inFlight->key == selection.key && m_inFlight->modelId == selection.modelId &&
        !m_inFlight->run.isDone()) {
        if (joined)
            *joined = true;
        // Foreground and manual requests get their own start and success callbacks even when they
        // join, since runWarmup() reports only under the source that began the load.
        const bool seen = source == WarmupSource::foreground || source == WarmupSource::manual;
        if (seen && m_deps.onWarmupStart)
            m_deps.onWarmupStart(selection.modelId, source);
        // This copy of the shared task keeps the awaited run even if m_inFlight is replaced
        // meanwhile. The joiner's own token does not interrupt the wait; it is read only
        // afterwards.
        auto inFlight = m_inFlight->run;
        auto outcome = co_await inFlight;
        // The load was stopped for the one who started it, not for this
        // caller: it loads again, on its own.
        const bool stoppedForItsOwner = !outcome && outcome.error().isCancelled() && !token.isCancelled();
        if (!self || !stoppedForItsOwner) {
            if (outcome && seen && self && self->m_deps.onWarmupSuccess)
                self->m_deps.onWarmupSuccess(selection.modelId, source);
            co_return outcome;
        }
        if (joined)
            *joined = false;
    }
    async::SharedTask<Result<void, InferenceError>> run(runWarmup(self, selection, source, token));
    if (self)
        self->m_inFlight = InFlight{selection.key, selection.modelId, run};
    auto outcome = co_await run;
    co_return outcome;
}

void BuiltinModelWarmupCoordinator::restartHeartbeatIfNeeded(const std::optional<Selection> &selection)
{
    if (!selection) {
        stopHeartbeat();
        return;
    }
    // A heartbeat already running for this key keeps its rhythm; restarting it on each use would
    // push the next keep-alive back every time.
    if (m_heartbeat && m_heartbeatSelectionKey == selection->key)
        return;
    stopHeartbeat();
    m_heartbeatSelectionKey = selection->key;
    m_heartbeat.emplace();
    [[maybe_unused]] auto running = heartbeat(Self(this), *selection, m_heartbeat->token());
}

// Sleeps first, so the first keep-alive comes one full interval after the start. The selection is
// resolved anew on each beat, and the model pinged is the one selected then, not the one captured
// at the start.
QCoro::Task<> BuiltinModelWarmupCoordinator::heartbeat(Self self, Selection selection, async::CancellationToken token)
{
    while (self && !token.isCancelled()) {
        auto &clock = self->m_clock;
        const auto slept = co_await async::sleepFor(self->m_heartbeatInterval, token, clock);
        if (slept == async::SleepOutcome::Cancelled || !self || token.isCancelled())
            co_return;
        auto current = self->m_deps.resolveSelection ? self->m_deps.resolveSelection() : std::nullopt;
        if (!current || current->key != selection.key) {
            // The token was not cancelled after the sleep, so the stored heartbeat is still this
            // one; clearing it lets a later selection start another.
            self->stopHeartbeat();
            co_return;
        }
        auto isWarmed = self->m_deps.isWarmed;
        const bool warmed = isWarmed ? co_await isWarmed(current->provider, current->modelId) : false;
        if (!self || token.isCancelled())
            co_return;
        // The heartbeat never loads a model that was evicted.
        if (!warmed)
            continue;
        auto keepAlive = self->m_deps.keepAlive;
        if (!keepAlive)
            continue;
        const auto before = self->m_clock.now();
        auto kept = co_await keepAlive(current->provider, current->modelId, token);
        if (!self || token.isCancelled())
            co_return;
        if (kept) {
            const auto elapsed = std::chrono::duration<double>(self->m_clock.now() - before).count();
            self->log("Warmup heartbeat: keepAlive model=" + current->modelId + " elapsed=" + formatFixed(elapsed, 3) +
                      " seconds");
        } else if (kept.error().isCancelled()) {
            co_return;
        } else {
            // Such a failure does not end the loop: the next beat checks and tries again.
            self->log("Warmup heartbeat failed model=" + current->modelId + ": " + warmupErrorDescription(kept.error()));
        }
    }
}

} // namespace quillo::startup
