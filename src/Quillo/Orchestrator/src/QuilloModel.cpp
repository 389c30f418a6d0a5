// The model's state, its initialisation and the start-up hooks it runs.
#include "quillo/orchestrator/QuilloModel.h"

#include "QuilloModelLegacyEffectBridge.h"

#include <QtGlobal>

#include <string_view>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/async/Clock.h"
#include "quillo/async/MainThread.h"
#include "quillo/bridge/Ascii.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/core/Logger.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/hud/InteractionHUDCoordinator.h"
#include "quillo/interaction/InteractionBoundary.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/models/OnDeviceSupport.h"

namespace quillo::orchestrator {

namespace {

// Turns a service pointer that has to be set into a reference. Q_ASSERT checks it only in builds
// with assertions enabled, so callers must not pass null.
template <class T>
T &required(T *service)
{
    Q_ASSERT(service);
    return *service;
}

// Matches in any ASCII letter case and anywhere in the text, so "TaskCancelledError" counts. The
// bare word "cancel" does not, because only the three longer forms are searched for.
bool containsCancelWord(std::string_view domain)
{
    const auto lower = ascii::lowered(domain);
    for (std::string_view word : {"cancellation", "cancelled", "canceled"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::uint64_t QuilloModel::ClockWallTime::nowMs() const
{
    // The cast drops fractions of a millisecond: 1.9996 s gives 1999.
    const auto since = m_clock.wallNow().time_since_epoch();
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::shared_ptr<QuilloModel> QuilloModel::make(AppEnvironment environment, Options options)
{
    // Read first, so that nothing is taken from options once it has been moved.
    const bool observe = options.startObservers;
    std::shared_ptr<QuilloModel> model(new QuilloModel(std::move(environment), std::move(options)));
    // Runs after construction because the start-up hooks take weakSelf(), and a weak pointer to
    // the model can be locked only once a shared pointer owns it.
    model->initialize(observe);
    return model;
}

// The services are taken from m_env because the environment parameter has already been moved from
// by then. This relies on m_env being declared ahead of the members that read it, since members
// are initialised in declaration order; the same holds for m_clock and m_wallTime, which later
// members receive. Without a clock in the environment the shared system clock is used.
QuilloModel::QuilloModel(AppEnvironment environment, Options options)
    : m_env(std::move(environment)),
      m_clock(m_env.clock ? *m_env.clock : async::SystemClock::shared()),
      m_logger(required(m_env.logger)),
      m_settings(required(m_env.settings)),
      m_providerStore(required(m_env.providerStore)),
      m_hud(required(m_env.hud)),
      m_recorder(required(m_env.recorder)),
      m_interactionReliabilityStore(required(m_env.reliabilityStore)),
      m_hotwordStore(required(options.hotwordStore)),
      m_composeModeStore(required(options.composeModeStore)),
      m_recentHistoryStore(options.recentHistoryStore),
      m_mlxCompatibilityProvider(options.mlxCompatibilityProvider ? std::move(options.mlxCompatibilityProvider)
                                                                  : MLXCompatibilityProvider(models::currentMLXCompatibility)),
      m_runAutoFallbackSwitchTask(options.runAutoFallbackSwitchTask),
      m_wallTime(m_clock),
      m_interactionFlightRecorder(m_wallTime, kFlightRecorderCapacity),
      m_transcriptionLifecycleDomain(m_clock)
{
    m_itnNormalize = std::move(options.itnNormalize);
    m_itnHasAssets = std::move(options.itnHasAssets);
}

QuilloModel::~QuilloModel()
{
    // Callbacks handed to longer-lived services stop reaching the model.
    m_recorder.setEventObserver({});
    // The members are still alive here; they are destroyed only after this body ends.
    m_tasks.cancelAll();
}

// Recorder events and the start lines are set up in either case; observe decides only about the
// remaining observers.
void QuilloModel::initialize(bool observe)
{
    configureRecorderEventObservation();
    writeStartLines();
    if (observe)
        startObservers();
}

void QuilloModel::startObservers()
{
    if (m_observersStarted)
        return;
    // Set before the steps below, so that a call made from within one of them also returns early
    // and nothing is started twice.
    m_observersStarted = true;
    startControlServerObservation();
    startComposeModeObservation();
    configurePanelHUD();
    ensureStartupCoordinator();
    startStartupCoordinator();
    ensureBuiltinWarmupCoordinator();
    startBuiltinWarmupCoordinator();
    startProviderLifecycleObservation();
    startCloudTokenObservation();
    // Error reporting hands the previous run's crash over on a posted turn of
    // the main loop, which comes before this hop (the loop runs posts in order).
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        // The model is locked only after the hop, so the waiting task does not keep it alive, and
        // a model destroyed in the meantime shows no prompt.
        co_await async::resumeOnMainThread();
        if (auto model = weak.lock())
            model->maybeShowPreviousCrashPrompt();
    });
}

// Absent values are skipped, so the log receives between one line and five.
void QuilloModel::writeStartLines()
{
    m_logger.log("App starting…");
    const auto &bundle = m_env.bundle;
    if (bundle.identifier)
        m_logger.log("Bundle: " + *bundle.identifier);
    if (bundle.shortVersion)
        m_logger.log("Version: " + *bundle.shortVersion);
    if (bundle.executablePath)
        m_logger.log("Executable: " + *bundle.executablePath);
    if (const auto path = m_logger.logFilePath())
        m_logger.log("Log file: " + *path);
}

// The text is kept in a member so that a reference can be returned; value_or alone would yield a
// temporary. The first call fixes the result, with "?" standing for an unknown version.
const std::string &QuilloModel::appVersion() const
{
    if (!m_appVersion)
        m_appVersion = m_env.bundle.shortVersion.value_or("?");
    return *m_appVersion;
}

const Uuid &QuilloModel::defaultComposeProviderId()
{
    // The parse result is dereferenced unchecked, so the literal must remain a well-formed UUID.
    static const Uuid id = *Uuid::parse("00000000-0000-0000-0000-00000000C001");
    return id;
}

// Emits only on a real change: setting "a" twice signals once, and clearing an already empty value
// signals nothing. The new text is stored before the signal, so directly connected slots read it.
void QuilloModel::setLastTranscription(std::optional<std::string> text)
{
    if (text == m_lastTranscription)
        return;
    m_lastTranscription = std::move(text);
    Q_EMIT lastTranscriptionChanged();
}

bool QuilloModel::isCancellationLike(const ErrorValue &error)
{
    if (const auto *inference = std::get_if<InferenceError>(&error))
        return inference->isCancelled();
    if (const auto *network = std::get_if<QNetworkReply::NetworkError>(&error))
        return *network == QNetworkReply::OperationCanceledError;
    // The two kinds above have returned, so the error must hold async::Error here; std::get throws
    // for anything else.
    const auto &uniform = std::get<async::Error>(error);
    if (uniform.isCancellation())
        return true;
    // Errors not marked as cancellations still count if both the code and the domain fit. Code 1
    // with the domain "TaskCancelledError" passes, while code 2 with the same domain does not.
    return uniform.code == 1 && containsCancelWord(uniform.domain);
}

// Observation slots.

void QuilloModel::replaceSettingsObservationTask(std::optional<HeldTask> task)
{
    startup::replaceHeldTask(m_startupAndObservationDomain.observationState.settingsObservationTask, std::move(task));
}

void QuilloModel::replaceComposeModeObservationTask(std::optional<HeldTask> task)
{
    startup::replaceHeldTask(m_startupAndObservationDomain.observationState.composeModeObservationTask,
                             std::move(task));
}

void QuilloModel::replaceCloudTokenObservationTask(std::optional<HeldTask> task)
{
    startup::replaceHeldTask(m_startupAndObservationDomain.observationState.cloudTokenObservationTask,
                             std::move(task));
}

void QuilloModel::replaceProviderLifecycleObservationTask(std::optional<ProviderLifecycleObservationTask> task)
{
    auto &slot = m_transcriptionLifecycleDomain.providerLifecycleState().observationTask;
    // The old task is told to cancel before its handle is overwritten. Passing an empty optional
    // therefore stops the observation and clears the slot.
    if (slot)
        slot->cancel.cancel();
    slot = std::move(task);
}

void QuilloModel::replaceStartupReadyTask(std::optional<HeldTask> task)
{
    startup::replaceHeldTask(m_startupAndObservationDomain.startupState.startupReadyTask, std::move(task));
}

// Coordinators and the HUD facade.

interaction::InteractionCoordinator &QuilloModel::ensureInteractionCoordinator()
{
    // Built on first use, with the hold threshold read from the settings at that moment; later
    // calls return the same coordinator without reading it again.
    if (!m_interactionCoordinator)
        m_interactionCoordinator = interaction::InteractionCoordinator::make(
            makeInteractionBoundary(), m_recorder, interactionCoordinatorConfig(m_settings.holdThresholdMs()), m_clock);
    return *m_interactionCoordinator;
}

std::shared_ptr<interaction::InteractionBoundary> QuilloModel::makeInteractionBoundary()
{
    // The model owns its port; once it is gone the bridge answers neutrally.
    if (!m_legacyEffectBridge)
        m_legacyEffectBridge = std::make_shared<QuilloModelLegacyEffectBridge>(weakSelf());
    // Each call wraps the same bridge in a new boundary. The bridge is given only a weak pointer,
    // because a strong one would form a cycle with the model that owns it.
    return std::make_shared<interaction::InteractionBoundaryBridge>(m_legacyEffectBridge);
}

hud::InteractionHUDCoordinator &QuilloModel::interactionHUD()
{
    if (!m_interactionHUD)
        m_interactionHUD = std::make_unique<hud::InteractionHUDCoordinator>(m_hud);
    return *m_interactionHUD;
}

// Start-up hooks.

void QuilloModel::configureRecorderEventObservation()
{
    // Events may come from the audio threads; they are handled on the main thread.
    m_recorder.setEventObserver([weak = weakSelf()](const audio::AudioRecordingEvent &event) {
        if (!async::isMainThread()) {
            // The event is captured by value, since the reference may no longer be valid when the
            // posted call runs. The weak pointer is locked there too, so this path never holds the
            // model on the calling thread.
            async::postToMainThread([weak, event] {
                if (auto model = weak.lock())
                    model->handleRecorderEvent(event);
            });
            return;
        }
        if (auto model = weak.lock())
            model->handleRecorderEvent(event);
    });
}

void QuilloModel::handleRecorderEvent(const audio::AudioRecordingEvent &event)
{
    if (const auto *started = std::get_if<audio::CaptureStarted>(&event)) {
        m_logger.log(recorderCaptureStartedLog(started->snapshot, started->mode));
        return;
    }
    // Any event that is not a start is taken to be an interruption; a third kind in the variant
    // would make std::get throw here.
    const auto &interrupted = std::get<audio::CaptureInterrupted>(event);
    // Logged first, so this line precedes whatever the handling itself writes.
    m_logger.log(recorderCaptureInterruptedLog(interrupted.reason, interrupted.previousSnapshot,
                                               interrupted.newDefaultSnapshot));
    handleRecorderCaptureInterrupted(interrupted.reason, interrupted.previousSnapshot, interrupted.newDefaultSnapshot);
}

void QuilloModel::startComposeModeObservation()
{
    HeldTask held;
    // The weak pointer is a parameter, not a capture, because parameters are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda. QCoro starts tasks
    // eagerly and nothing here suspends, so the work is done before the task is stored below.
    held.task = [](std::weak_ptr<QuilloModel> weak) -> QCoro::Task<> {
        if (auto model = weak.lock()) {
            model->observeComposeModeStore();
            model->syncComposeModeHUDConfiguration();
        }
        co_return;
    }(weakSelf());
    replaceComposeModeObservationTask(std::move(held));
}

} // namespace quillo::orchestrator
