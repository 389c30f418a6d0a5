// Snapshots of the interaction state at every transition of the model's
// bookkeeping: checked against the invariants, recorded on the tape and in the
// flight recorder, logged when tracing or when something is wrong.
#include "quillo/orchestrator/QuilloModel.h"

#include <set>

#include "quillo/app/InteractionInvariantChecker.h"
#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// Processing phases count as capture here, although recording may be over: the HUD still shows a
// session at work. Kinds not listed fall to false, so a new phase that belongs to a session has to
// be added by hand.
bool isHUDCapturePhase(const hud::DynamicIslandPhase &phase)
{
    using Kind = hud::DynamicIslandPhase::Kind;
    switch (phase.kind()) {
    case Kind::Transcribing:
    case Kind::Listening:
    case Kind::Composing:
    case Kind::Processing:
    case Kind::ComposeProcessing: return true;
    default: return false;
    }
}

// Not the opposite of isHUDCapturePhase. An error report, for example, is neither a capture phase
// nor idle.
bool isHUDIdleSafe(const hud::DynamicIslandPhase &phase)
{
    using Kind = hud::DynamicIslandPhase::Kind;
    return phase.kind() == Kind::Hidden || phase.kind() == Kind::Mini;
}

// The set is sorted and free of duplicates, so the same reasons give the same text in whatever
// order they were found: "b" and "a" give "a,b".
std::string joined(const std::set<std::string> &reasons)
{
    std::string text;
    for (const auto &reason : reasons) {
        if (!text.empty())
            text += ',';
        text += reason;
    }
    return text;
}

} // namespace

// Builds the trace from the active session and its frozen policy. It is empty without a session,
// without a policy or when the policy names no provider, so callers can ask for a prefix at any
// time.
core::InferenceTrace QuilloModel::interactionTrace() const
{
    const auto &sessionState = m_interactionDomain.sessionState;
    const auto pushToTalk = sessionState.activePushToTalkSessionID();
    const auto compose = sessionState.activeComposeSessionID();
    // Push-to-talk wins if both ids are set. The flag passed to makeId below follows the same
    // choice: it is true only when the push-to-talk id is zero.
    const auto sessionID = pushToTalk != 0 ? pushToTalk : compose;
    if (sessionID == 0)
        return {};
    const auto policy = sessionState.frozenSessionPolicy(sessionID);
    if (!policy || policy->providerIdentifier.empty())
        return {};
    return core::InferenceTrace(core::InferenceTraceContext{
        core::InferenceTraceContext::makeId(pushToTalk == 0, sessionID, sessionState.currentInteractionGeneration()),
        policy->providerIdentifier});
}

std::string QuilloModel::hotkeyPhaseName(const app::PushToTalkPhase &phase)
{
    return phase.text();
}

// Reads the state without changing it. The coordinator, a streaming recorder and the HUD panel may
// each be absent; their fields then keep the defaults of the snapshot.
app::InteractionRuntimeSnapshot QuilloModel::captureInteractionSnapshot() const
{
    app::InteractionRuntimeSnapshot snapshot;
    if (m_interactionCoordinator) {
        const auto hotkey = m_interactionCoordinator->runtimeSnapshot();
        snapshot.hotkeyPhase = hotkeyPhaseName(hotkey.phase);
        // The session being finished keeps its capture phase until the
        // coordinator hears of the finish, right after.
        snapshot.hotkeyIsCapturePhase =
            hotkey.phase.isCapturePhase() && !(m_finishingSessionID != 0 && hotkey.sessionID == m_finishingSessionID);
        snapshot.hotkeySessionID = hotkey.sessionID;
        snapshot.hotkeyIsDown = hotkey.hotkeyIsDown;
        if (const auto &runtime = m_interactionCoordinator->currentRuntime())
            snapshot.activeTaskKinds = runtime->activeTaskKinds();
    }
    const auto &sessionState = m_interactionDomain.sessionState;
    snapshot.pushToTalkSessionID = sessionState.activePushToTalkSessionID();
    snapshot.composeSessionID = sessionState.activeComposeSessionID();
    snapshot.generation = sessionState.currentInteractionGeneration();
    snapshot.recorderIsRecording = m_recorder.isRecording();
    // Streaming is an extra ability of some recorders, so it is looked up by a cast and not asked
    // of the plain recorder interface.
    if (const auto *streaming = dynamic_cast<const audio::AudioStreamingRecording *>(&m_recorder))
        snapshot.recorderIsStreaming = streaming->isStreaming();
    if (const auto *panel = dynamic_cast<const hud::HUDPanelController *>(&m_hud)) {
        const auto hud = panel->runtimeSnapshot();
        snapshot.hudPhase = hud.phase.name().toStdString();
        // A processing phase whose return to the pill is scheduled ends by itself.
        snapshot.hudIsCapturePhase = isHUDCapturePhase(hud.phase) && !hud.isProcessingEnding;
        snapshot.hudComposeSessionActive = hud.isComposeSessionActive;
        snapshot.hudTranscribingComposeContext = hud.isTranscribingComposeContext;
        snapshot.hudTranscribingPendingRewrite = hud.isTranscribingPendingRewrite;
        snapshot.hudIsIdleSafe = isHUDIdleSafe(hud.phase);
    }
    return snapshot;
}

// Takes the snapshot, collects what is wrong with it and hands one line to the tape, the flight
// recorder and, if needed, the log. A reason given by the caller joins the violated invariants,
// and one of either kind is enough to treat the event as an anomaly.
void QuilloModel::logInteractionSnapshot(const std::string &tag, const std::optional<std::string> &anomaly)
{
    auto snapshot = captureInteractionSnapshot();
    std::set<std::string> reasons;
    for (const auto violation : app::InteractionInvariantChecker::violations(snapshot))
        reasons.emplace(app::rawValue(violation));
    if (anomaly && !anomaly->empty())
        reasons.insert(*anomaly);
    // Absent, not empty, when nothing is wrong: the branches below test for presence alone.
    const std::optional<std::string> anomalyText = reasons.empty() ? std::nullopt : std::optional(joined(reasons));

    // Must come before the next line, which moves the snapshot away.
    const auto serialized = snapshot.serialized();
    const auto event = m_interactionReliabilityStore.tape().record(tag, anomalyText, std::move(snapshot));
    // The id given by the tape appears in the snapshot line, the anomaly line and the breadcrumb,
    // so the three can be matched.
    const auto rid = std::to_string(event.id);
    const auto line = "interaction.snapshot rid=" + rid + " tag=" + tag + " anomaly=" + anomalyText.value_or("none") +
                      " " + serialized;
    // Recorded even when nothing is logged. A later dump can then show the ordinary transitions
    // that led to an anomaly, and this line is in place before the dump below.
    m_interactionFlightRecorder.record(line);

    const auto prefix = interactionTrace().prefix("TRACE");
    // An ordinary snapshot reaches the log only with debug tracing on; an anomaly is logged
    // regardless of that setting.
    if (m_settings.debugTraceEnabled() || anomalyText)
        m_logger.log(prefix + line);
    if (!anomalyText)
        return;

    m_logger.log(prefix + "INTERACTION_ANOMALY rid=" + rid + " reason=" + *anomalyText);
    // Two reasons in one snapshot add one to two separate counters but leave a single breadcrumb
    // with the joined text.
    if (auto *reporting = m_env.errorReporting) {
        // The client drops metrics and breadcrumbs while reporting is off.
        for (const auto &reason : reasons)
            reporting->metricCount("quillo.interaction.anomaly.count", 1, {{"reason", reason}});
        reporting->addBreadcrumb("info", "interaction", "anomaly rid=" + rid + " reason=" + *anomalyText);
    }
    m_interactionFlightRecorder.dump(*anomalyText, [this](const std::string &dumpLine) { m_logger.log(dumpLine); });
}

} // namespace quillo::orchestrator
