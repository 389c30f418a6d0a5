// The interaction coordinator's creation, the global hotkey listener, the
// application activation observers and the model's reaction to a phase change
// of the push-to-talk state machine.
#include "quillo/orchestrator/QuilloModel.h"

#include <QGuiApplication>

#include <cstdio>

#include "quillo/app/StartupPermissionPresentation.h"
#include "quillo/async/MainThread.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/interaction/ListenerHotkey.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/platform/X11ModifierHoldEventTap.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/startup/StartupCoordinator.h"

namespace quillo::orchestrator {

namespace {

// The reason of a disabled phase as a double-quoted text with quotes,
// backslashes and control characters escaped.
std::string quotedEscaped(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters below. As unsigned values the bytes of a UTF-8 "é", 0xC3 0xA9, go through
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", unsigned(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string phaseChangeTag(const app::PushToTalkPhase &phase)
{
    std::string tag = "hotkey.phase_changed:";
    // The disabled phase is the one whose reason is logged, as in
    // hotkey.phase_changed:disabled(reason: "x"); other phases give their name alone.
    if (phase.kind == app::PushToTalkPhase::Kind::disabled)
        return tag + "disabled(reason: " + quotedEscaped(phase.reason) + ")";
    return tag + QuilloModel::hotkeyPhaseName(phase);
}

// Has the shape of HotkeyEventTapFactory, so startHotkeyListener can use it when no other factory
// was set.
std::unique_ptr<platform::ModifierHoldEventTap> makeX11Tap(platform::ModifierHoldHotkey hotkey, core::Logger &logger,
                                                           platform::ModifierHoldEventTap::Callback onDown,
                                                           platform::ModifierHoldEventTap::Callback onUp)
{
    return std::make_unique<platform::X11ModifierHoldEventTap>(std::move(hotkey), logger, std::move(onDown),
                                                               std::move(onUp));
}

} // namespace

app::PushToTalkHotkeyConfig QuilloModel::interactionCoordinatorConfig(std::int64_t holdThresholdMs)
{
    app::PushToTalkHotkeyConfig config;
    // Clamped while still signed: -1 becomes 0, whereas converting it directly to an unsigned type
    // would give an enormous threshold.
    config.holdThresholdMs = std::uint64_t(std::max<std::int64_t>(holdThresholdMs, 0));
    config.watchdogMs = 12000;
    // Compose gets no ordinary watchdog time, just the safety limit of 1800000 ms on the next
    // line, which is 30 minutes.
    config.composeWatchdogMs = std::nullopt;
    config.composeSafetyWatchdogMs = 1800000;
    config.watchdogIdleExtensionMs = 8000;
    config.idleThresholdMs = 300000;
    return config;
}

void QuilloModel::refreshHotkeyListener()
{
    auto &permissions = *m_env.permissionClient;
    const bool microphone = permissions.isMicrophoneAuthorized();
    const bool accessibility = permissions.hasAccessibilityPermission(false);
    const bool inputMonitoring = permissions.hasInputMonitoringPermission();
    const auto missing =
        app::StartupPermissionPresentation::missingPermissions(microphone, accessibility, inputMonitoring);
    // One missing permission, or a startup that has not finished its bootstrap, is enough to take
    // the listener down.
    if (!missing.empty() || !m_startupAndObservationDomain.startupState.initialStartupBootstrapCompleted) {
        // The interaction is cancelled before the tap goes, because without the tap no key release
        // would arrive to end it.
        cancelActiveInteractionForHotkeyListenerChange("hotkey-listener-deactivated");
        stopAndClearHotkeyListenerState();
        return;
    }
    auto hotkey = interaction::listenerHotkey(m_settings.hotkeyConfig());
    // A listener already running for this hotkey is left alone, so refreshing on each activation
    // does not interrupt a key being held.
    if (m_interactionDomain.hotkeyRuntimeState.isHotkeyListenerRunning(hotkey))
        return;
    cancelActiveInteractionForHotkeyListenerChange("hotkey-listener-restarted");
    startHotkeyListener(std::move(hotkey));
}

void QuilloModel::cancelActiveInteractionForHotkeyListenerChange(const std::string &reason)
{
    if (!m_interactionCoordinator)
        return;
    const auto kind = m_interactionCoordinator->runtimeSnapshot().phase.kind;
    // An idle or disabled coordinator has no interaction to end, so neither the snapshot nor the
    // cancel is needed.
    if (kind == app::PushToTalkPhase::Kind::idle || kind == app::PushToTalkPhase::Kind::disabled)
        return;
    // Logged before the cancel, while the interaction being ended is still visible in the
    // snapshot.
    logInteractionSnapshot("hotkey.listener_change reason=" + reason, "listener_change_forced_cancel");
    m_interactionCoordinator->cancelAll(reason);
}

void QuilloModel::startHotkeyListener(platform::ModifierHoldHotkey hotkey)
{
    // The conditional produces a temporary function object whose life the reference extends, so
    // this call keeps its own copy even if the member is replaced.
    const auto &factory = m_hotkeyEventTapFactory ? m_hotkeyEventTapFactory : HotkeyEventTapFactory(makeX11Tap);
    // The tap keeps these callbacks, so they hold the model weakly. An event that finds no model
    // or no coordinator is dropped; a key press does not create the coordinator.
    auto onDown = [weak = weakSelf()](std::optional<std::uint64_t> eventTimeMs) {
        if (auto model = weak.lock(); model && model->m_interactionCoordinator)
            model->m_interactionCoordinator->onDown(false, eventTimeMs);
    };
    auto onUp = [weak = weakSelf()](std::optional<std::uint64_t> eventTimeMs) {
        if (auto model = weak.lock(); model && model->m_interactionCoordinator)
            model->m_interactionCoordinator->onUp(eventTimeMs);
    };
    auto tap = factory(hotkey, m_logger, std::move(onDown), std::move(onUp));
    // The hotkey is stored with the tap, which is what lets refreshHotkeyListener recognise an
    // unchanged one. It is moved only here, after the factory has used it.
    m_interactionDomain.hotkeyRuntimeState.startHotkeyListener(std::move(tap), std::move(hotkey));
}

bool QuilloModel::hotkeyReportsPending()
{
    auto *tap = m_interactionDomain.hotkeyRuntimeState.modifierHoldTap();
    // Without a tap nothing can be pending, so the answer is false.
    return tap && tap->pollPendingReports();
}

void QuilloModel::stopAndClearHotkeyListenerState()
{
    m_interactionDomain.hotkeyRuntimeState.clear();
}

void QuilloModel::setHotkeyEventTapFactory(HotkeyEventTapFactory factory)
{
    // Used from the next startHotkeyListener on; a tap already running is not replaced.
    m_hotkeyEventTapFactory = std::move(factory);
}

void QuilloModel::startAppLifecycleObserversIfNeeded()
{
    auto &started = m_startupAndObservationDomain.observationState.appLifecycleObserversStarted;
    if (started)
        return;
    // Set before the application check, so a process without a window system does not try again on
    // later calls.
    started = true;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return; // no window system: the application never becomes active
    // Gives the first notification a real state to be compared with.
    m_applicationState = QGuiApplication::applicationState();
    // Never disconnected: the model outlives every notification it handles.
    connect(application, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { handleApplicationStateChanged(state); });
}

void QuilloModel::handleApplicationStateChanged(Qt::ApplicationState state)
{
    const bool wasActive = m_applicationState == Qt::ApplicationActive;
    m_applicationState = state;
    const bool isActive = state == Qt::ApplicationActive;
    // Only crossing the active boundary matters: going from inactive to hidden leaves both values
    // false and ends here.
    if (wasActive == isActive)
        return;
    m_logger.log(isActive ? "App: became active" : "App: resigned active");
    if (!isActive) {
        // The reaction runs as a task that first moves to the main thread, and the model is looked
        // up only after that step because it may have gone.
        m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
            co_await async::resumeOnMainThread();
            if (auto model = weak.lock(); model && model->m_interactionCoordinator)
                model->m_interactionCoordinator->appWillResignActive();
        });
        return;
    }
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        co_await async::resumeOnMainThread();
        auto model = weak.lock();
        if (!model)
            co_return;
        // Permissions are read afresh here, so one granted while another application was in front
        // can bring the listener up without a restart.
        model->refreshHotkeyListener();
        if (auto &startup = model->m_startupAndObservationDomain.startupState.startupCoordinator)
            startup->evaluate();
    });
}

void QuilloModel::handleHotkeyPhaseChanged(const app::PushToTalkPhase &phase)
{
    // The coordinator reports the change before it runs the step's effects
    // (the begin that makes the session, the stop): the snapshot waits for
    // them, or it would find a capture phase without its session.
    QMetaObject::invokeMethod(
        this,
        [weak = weakSelf(), tag = phaseChangeTag(phase)] {
            // The tag was built before queuing, so it describes the phase at the moment of the
            // change, while the snapshot shows the state once the effects have run.
            if (auto model = weak.lock())
                model->logInteractionSnapshot(tag);
        },
        Qt::QueuedConnection);
    if (phase.kind != app::PushToTalkPhase::Kind::composing)
        return;
    setHUDComposeSessionActive(true);
    const auto provider = makeInferenceProvider();
    // No provider gives an empty identifier, which matches neither realtime name and leads to the
    // ordinary composing view.
    const auto identifier = provider ? provider->identifier() : std::string();
    // The subtitle card needs both the setting and one of the two realtime providers. Otherwise
    // the composing view opens without a level source; presentComposeRecordingHUD supplies one for
    // recording.
    if (m_settings.streamingSubtitleHUDEnabled() &&
        (identifier == "realtime-dashscope" || identifier == "realtime-volcengine"))
        m_hud.showTranscribing(QStringLiteral("Listening..."), std::nullopt);
    else
        m_hud.showComposing(false, {});
}

} // namespace quillo::orchestrator
